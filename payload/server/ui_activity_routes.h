#pragma once
// The web UI's own data for its activity and data sources views, answered to the pages' sign-in (a session cookie
// or the UI token):
//   GET /ui/api/activity  {events: [{kind, surface, at, count, label}] newest first,
//                          sources: [{surface, held, read}], reading: {phase, running, done, total, pending}}
#include <vector>

#include "routes.h"

namespace jev::runtime {

void addActivityUiRoutes(std::vector<Api::Route>& routes, Auth& auth, Store& store);

}  // namespace jev::runtime
