#pragma once
// Web-chat exports (ChatGPT, Claude) handed over by the application with its own key: the upload, stored as a
// file of the runtime's, and the run that reads it.
#include <cstddef>
#include <vector>

#include "http_listener.h"
#include "routes.h"

namespace jev::runtime {

class TestControl;

// The largest export file taken; the request may carry this much plus its multipart framing (413 above).
inline constexpr std::size_t kMaxExportFileBytes = std::size_t{256} << 20;
inline constexpr std::size_t kExportFramingBytes = std::size_t{64} << 10;
ListenerLimits::LargeBody exportLargeBody();

// POST /chat/import-export (the application's key) and GET /chat/import-export/<run id>. `control` is null unless
// the test switch is on; then it may script the runs or make the runtime busy.
void addExportRoutes(std::vector<Api::Route>& routes, Store& store, TestControl* control);

}  // namespace jev::runtime
