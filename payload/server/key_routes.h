#pragma once
// What the runtime tells the application about its keys, read-only: whether a tool has a live key
// (GET /actors/<surface>), whether a key is live (GET /keys/verify, the bearer being only the subject of the
// question) and one row per tool that was ever given a key (GET /keys/surfaces). All three need the session cookie.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "routes.h"
#include "store.h"

namespace jev::runtime {

class Auth;

namespace KeyRoutes {

// {"has_key": a key of the surface has no revocation}.
nlohmann::json actor(const std::vector<ApiKeyRow>& keys, const std::string& surface);
// {"agents": [...]}: one row per surface in the order its first key was made: "surface", "kind" (its latest
// key's), "has_key", and "revoked_at" (the latest revocation) only when no key of it is live.
nlohmann::json surfaces(const std::vector<ApiKeyRow>& keys);

}  // namespace KeyRoutes

void addKeyRoutes(std::vector<Api::Route>& routes, Store& store, Auth& auth);

}  // namespace jev::runtime
