#pragma once
// The tools' keys: POST /agents/<surface>/provision hands a tool the key it is to use (the one it already holds
// when that is still a live key of the tool, else a new one), and POST /agents/<surface>/revoke-surface revokes
// every live key of the tool. Both need the session cookie; keys are kept only as salted digests.
#include <string_view>
#include <vector>

#include "routes.h"

namespace jev::runtime {

void addAgentRoutes(std::vector<Api::Route>& routes, Store& store, Auth& auth);

// Whether a route path whose segments may be "*" (one non-empty segment each, e.g. "/agents/*/provision")
// matches a request path. Only paths with a "*" before their last segment are judged here.
bool matchesInnerIdSegments(std::string_view pattern, std::string_view path);

}  // namespace jev::runtime
