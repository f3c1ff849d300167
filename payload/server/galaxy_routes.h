#pragma once
// The memory galaxy and the tools' recent use, for the application's update sky.
//   GET /memories/galaxy[?include_knn=0&render_limit=N&stale_ok=1]
//     {"nodes": [{"id", "tier", "x", "y", "z", "importance", "content_length", "original_timestamp",
//                 "concept_id", "category", "tags", "title"}],
//      "explicit_edges": [{"from_id", "to_id", "edge_type", "weight"}], "counts": {"memories": n}}
//     Positions are stable per memory (from its id). With JEV_RUNTIME_TEST_GALAXY=<n> set when the server
//     starts (a test switch), the answer is a generated galaxy of n nodes (every 50th core) and 3n edges.
//   GET /knowledge/chat-surfaces
//     {"surfaces": [{"surface", "last_used_at"}]}: each tool whose sessions were seen, the latest first.
#include <vector>

#include "routes.h"

namespace jev::runtime {

inline constexpr int kGalaxyStoredLimit = 1500;

void addGalaxyRoutes(std::vector<Api::Route>& routes, Store& store);

}  // namespace jev::runtime
