/*
 * Answers two session-only GET routes, one with memories as points in space and one with the last
 * use of each surface. The galaxy handler chooses between a generated set and the store's rows,
 * and both builders pass their nodes through the same placement function, so an id gets the same
 * position in each answer. No state is kept between requests, but the handlers hold the store by
 * reference, so it must outlive the routes.
 */
#include "galaxy_routes.h"

#include <httplib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "http_common.h"
#include "store.h"

namespace jev::runtime {

namespace {

using Json = nlohmann::json;

// A point on a sphere shell from a number (the same number always lands in the same place).
Json positioned(Json node, std::uint64_t seed) {
    // Each next() carries h forward, so the three draws below differ. Their order is part of the
    // result: swapping them would move the points.
    std::uint64_t h = seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    auto next = [&h] {
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return static_cast<double>(h % 1000000) / 1000000.0;
    };
    const double theta = next() * 6.283185307179586;
    // The arc cosine of an even draw from -1 to 1 spreads points evenly over the sphere, while an
    // evenly drawn angle would crowd them at the poles. A draw of 0.5 gives acos(0), the equator.
    const double phi = std::acos(2 * next() - 1);
    const double r = 40 + next() * 60;
    node["x"] = r * std::sin(phi) * std::cos(theta);
    node["y"] = r * std::sin(phi) * std::sin(theta);
    node["z"] = r * std::cos(phi);
    return node;
}

Json generatedGalaxy(long count) {
    static const char* categories[] = {"decisions", "patterns", "ux", "research", "feedback", "people"};
    Json nodes = Json::array();
    for (long i = 1; i <= count; ++i) {
        // Values depend on i alone, so a count gives the same galaxy each time. With count 200,
        // ids 1, 51, 101 and 151 are core.
        Json node{{"id", i},
                  {"tier", i % 50 == 1 ? "core" : "recall"},
                  {"importance", static_cast<double>(i % 100) / 100.0},
                  {"content_length", 100 + i % 900},
                  {"original_timestamp", "2026-01-01T00:00:00Z"},
                  {"concept_id", nullptr},
                  {"category", categories[i % 6]},
                  {"tags", Json::array({"generated"})},
                  {"title", "Memory " + std::to_string(i)}};
        nodes.push_back(positioned(std::move(node), static_cast<std::uint64_t>(i)));
    }
    Json edges = Json::array();
    // The remainder plus 1 keeps both ends within ids 1 to count: with count 10 and i = 3 the edge
    // runs from 4 to 8. A lone node gets no edges, as they could only lead to itself.
    for (long i = 1; i <= count * 3 && count > 1; ++i)
        edges.push_back(Json{{"from_id", 1 + i % count},
                             {"to_id", 1 + (i * 7919) % count},
                             {"edge_type", "related"},
                             {"weight", static_cast<double>(i % 10) / 10.0}});
    return Json{{"nodes", std::move(nodes)}, {"explicit_edges", std::move(edges)}, {"counts", {{"memories", count}}}};
}

Json storedGalaxy(Store& store) {
    Json nodes = Json::array();
    for (const auto& g : store.glimmersAfter(0, kGalaxyStoredLimit)) {
        Json node{{"id", g.id},
                  {"tier", g.tier},
                  {"importance", g.importance},
                  {"content_length", static_cast<std::int64_t>(g.title.size())},
                  {"original_timestamp", g.createdAt},
                  {"concept_id", nullptr},
                  {"category", g.category},
                  {"tags", Json::array()},
                  {"title", g.title}};
        nodes.push_back(positioned(std::move(node), static_cast<std::uint64_t>(g.id)));
    }
    // Taken before nodes is moved from in the next statement. It counts the rows of this answer,
    // not those in the store.
    const auto count = nodes.size();
    return Json{{"nodes", std::move(nodes)}, {"explicit_edges", Json::array()}, {"counts", {{"memories", count}}}};
}

}  // namespace

void addGalaxyRoutes(std::vector<Api::Route>& routes, Store& store) {
    routes.push_back({"GET", "/memories/galaxy", Api::Access::Session,
                      [&store](const httplib::Request&, httplib::Response& res, const Api::Caller&) {
                          if (const char* size = std::getenv("JEV_RUNTIME_TEST_GALAXY"); size && *size) {
                              const long count = std::strtol(size, nullptr, 10);
                              // strtol gives 0 for text that does not start with a number, so such
                              // a value, like one above 200000, falls through to the stored
                              // galaxy.
                              if (count > 0 && count <= 200000) return sendJson(res, 200, generatedGalaxy(count));
                          }
                          sendJson(res, 200, storedGalaxy(store));
                      }});
    routes.push_back({"GET", "/knowledge/chat-surfaces", Api::Access::Session,
                      [&store](const httplib::Request&, httplib::Response& res, const Api::Caller&) {
                          Json surfaces = Json::array();
                          std::map<std::string, bool> seen;
                          for (const auto& row : store.presenceSince("")) {  // latest first
                              // The first row of a surface holds its latest use, so its later rows
                              // are skipped.
                              if (seen[row.surface]) continue;
                              seen[row.surface] = true;
                              surfaces.push_back(Json{{"surface", row.surface}, {"last_used_at", row.lastSeenAt}});
                          }
                          sendJson(res, 200, Json{{"surfaces", std::move(surfaces)}});
                      }});
}

}  // namespace jev::runtime
