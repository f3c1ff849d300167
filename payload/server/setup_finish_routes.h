#pragma once
// What the end of set-up asks of the runtime: POST /knowledge-areas {label} (an area kept once per label, letter
// case ignored) and GET /presence/live (the tools' sessions seen in the last ten minutes, as facets
// {surface, callsign, last_seen_at}). Presence is fed by every MCP call made with a live key: a tool's key as
// its tool, the application's own key as "jev-domo"; "jev-web" is the web UI's name.
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "routes.h"

namespace jev::runtime {

struct ApiKeyRow;

inline constexpr const char* kAppPresenceSurface = "jev-domo";
inline constexpr const char* kWebPresenceSurface = "jev-web";
// How long a session counts as live after its last call.
inline constexpr int kPresenceLiveSeconds = 10 * 60;

void addSetupFinishRoutes(std::vector<Api::Route>& routes, Store& store);
// An MCP call presented this live key: its session is seen now.
void noteMcpPresence(Store& store, const ApiKeyRow& key);
// POST /__test__/presence: {"clear": true} forgets every session seen; {"facets": [{surface, callsign,
// age_seconds?}]} records sessions seen that many seconds ago (0 when absent), so that facets of any name and
// age can be answered. Answers {"facets": [...]} as GET /presence/live would. Throws std::invalid_argument,
// changing nothing, for anything else.
nlohmann::json applyPresenceTestSwitch(Store& store, const nlohmann::json& body);

}  // namespace jev::runtime
