#pragma once
// The capture service's surroundings: the shell's wording of a pause start.
#include <memory>

#include "history/capture.h"

namespace jev {

class Shell;

// `shell`: the product's shell the wiring built, none when a test put its own in its place.
std::unique_ptr<CaptureApi> makeWiredCapture(JevDomoApp& app, Shell* shell);

}  // namespace jev
