#pragma once
// The web UI's memory data, to the same sign-in as its pages (a live session cookie, or the UI token as "uit"):
//   GET    /ui/api/memories[?q=<text>][&limit=n][&before=<id>]   the newest memories (a page of them, older ones
//          before <id>), or with q the memories and conversations that match it, best first
//   GET    /ui/api/memories/<id>                                  one memory whole, with the conversation it came from
//   DELETE /ui/api/memories/<id>                                  forgets it
#include <vector>

#include "routes.h"

namespace jev::runtime {

void addMemoryUiRoutes(std::vector<Api::Route>& routes, Auth& auth, Store& store);

}  // namespace jev::runtime
