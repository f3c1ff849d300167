#pragma once
// Chat-session imports with the held cursor of appended transcripts, and the capture pause.
#include <cstddef>
#include <vector>

#include "http_listener.h"
#include "routes.h"

namespace jev::runtime {

// Whole transcripts and their tails may be large: these two routes take bodies up to 1 GiB.
inline constexpr std::size_t kMaxImportBodyBytes = std::size_t{1} << 30;
std::vector<ListenerLimits::LargeBody> captureLargeBodies();

void addCaptureRoutes(std::vector<Api::Route>& routes, Store& store);

}  // namespace jev::runtime
