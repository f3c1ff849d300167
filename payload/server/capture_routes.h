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

// A calendar window (a year of events) may pass 1 MiB: POST /calendar/ingest takes bodies up to 64 MiB.
inline constexpr std::size_t kMaxCalendarBodyBytes = std::size_t{64} << 20;
// Every route of the API that takes more than the listener's default body: the capture imports and the calendar.
std::vector<ListenerLimits::LargeBody> apiLargeBodies();

}  // namespace jev::runtime
