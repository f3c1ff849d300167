#pragma once
// The Telepathy preference of one tool: PUT /presence/telepathy/preferences/surfaces/<surface> {"enabled": bool},
// kept in the store and answered by GET /presence/telepathy/preferences/surfaces.
#include <string>
#include <vector>

#include "routes.h"

namespace jev::runtime {

class Store;

// A tool id as the application sends it: 1 to 64 characters of letters, digits, '-', '_' and '.'.
bool isSurfaceId(const std::string& id);

void addPresenceRoutes(std::vector<Api::Route>& routes, Store& store);

}  // namespace jev::runtime
