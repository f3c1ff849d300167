#pragma once
// The memory's glimmers: the newest memories as small rows for the application's animated skies, with a cursor
// to ask only for what came after.
//   GET /glimmers[?since=<id>][&limit=<n>]   {"rows": [...], "next_since": <id>}
// Rows are the memories whose id is above `since` (0 when missing), the newest `limit` of them (1 to 1500,
// default 1500), oldest first; each {"id", "title", "tier", "category", "importance", "source", "created_at"}.
// "next_since" is the highest id handed out, or `since` itself when there was nothing new.
#include <vector>

#include "routes.h"

namespace jev::runtime {

inline constexpr int kGlimmerLimit = 1500;

void addGlimmerRoutes(std::vector<Api::Route>& routes, Store& store);

}  // namespace jev::runtime
