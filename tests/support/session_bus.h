#pragma once
// A session bus of this test process's own (a GTestDBus daemon, started once and ended with the process): the test
// and every program it starts see it as the session bus. Tests run in parallel, and the program is one instance per
// session bus: on a shared bus a second test's program would hand over to the first test's. DISPLAY is kept.
#include <chrono>
#include <string>

#include "support/progress_wait.h"

namespace jev::test {

void usePrivateSessionBus();

// Waits until a process owns `name` on the session bus (a program's single-instance name, say).
bool waitForBusName(const std::string& name, std::chrono::seconds limit = jev::test::kNoProgressLimit);

}  // namespace jev::test
