#pragma once
// The built jevdomo binary as a child of a test: in its own process group, with HOME, the support folder, the
// XDG folders and the bundled resources all below a test folder, on the test process's own session bus
// (support/session_bus.h), and its stdout and stderr in one log file.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace jev::test {

class TempDir;

struct AppProcess {
    pid_t pid = -1;
    std::filesystem::path log;
};

// Starts jevdomo with `args`, logging to <dir>/<name>.log. Without `keepDisplay` it sees no X11 or Wayland display.
// `env` is set in the child last (DISPLAY of a desktop of the test's own, say).
AppProcess launchApp(const TempDir& dir, const std::string& name, bool keepDisplay,
                     std::vector<std::string> args = {},
                     const std::vector<std::pair<std::string, std::string>>& env = {});

// The exit status (128 + the signal when one ended it), or -1 when it did not end within `limit`; then the
// whole process group is killed.
int waitAppExit(pid_t pid, std::chrono::seconds limit);

}  // namespace jev::test
