#pragma once
// The capture service's surroundings: the shell's wording of a pause start.
#include <memory>

#include "history/capture.h"

namespace jev {

std::unique_ptr<CaptureApi> makeWiredCapture(JevDomoApp& app);

}  // namespace jev
