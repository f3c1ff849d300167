/*
 * Serves the memories view: a page of memories or the hits of a search, one memory in full, and
 * the forgetting of one. The routes are registered as open, so each handler checks the sign-in
 * before it reads the request or the store. Ids in the path and numbers in the query pass through
 * one strict parser, which keeps malformed and zero ids from reaching the store.
 */
#include "ui_memory_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "http_common.h"
#include "memory_json.h"
#include "memory_search.h"
#include "memory_titles.h"
#include "store.h"
#include "ui_routes.h"
#include "util.h"

namespace jev::runtime {

namespace {

using Json = nlohmann::json;
using httplib::Request;
using httplib::Response;

constexpr int kPage = 30;
constexpr int kMaxPage = 100;

// A memory's id: 1 to 18 digits, above zero.
std::optional<std::int64_t> idOf(const std::string& text) {
    // Eighteen digits stay below the 64-bit limit, so stoll cannot overflow, and the digits-only
    // test rules out signs and blanks. "007" gives 7.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const std::int64_t id = std::stoll(text);
    return id > 0 ? std::optional(id) : std::nullopt;
}

// Takes what follows the last slash: "/ui/api/memories/42" gives 42, and a path ending in a slash
// gives no id.
std::optional<std::int64_t> memoryIdOfPath(const Request& req) { return idOf(req.path.substr(req.path.rfind('/') + 1)); }

// A whole number from 1 to `most` in the query, else `fallback`.
int countParam(const Request& req, const char* name, int fallback, int most) {
    if (!req.has_param(name)) return fallback;
    const auto value = idOf(req.get_param_value(name));
    // Compared before the cast to int, so nothing is cut off. A value out of range is not clamped:
    // with the list's limits, 100 stays 100 but 101 becomes 30.
    return value && *value <= most ? static_cast<int>(*value) : fallback;
}

void list(Store& store, const Request& req, Response& res) {
    const int limit = countParam(req, "limit", kPage, kMaxPage);
    const std::string query = req.has_param("q") ? req.get_param_value("q") : "";
    // A query of blanks alone counts as none and gets the plain list.
    if (query.find_first_not_of(" \t\r\n") != std::string::npos) {
        Json rows = Json::array();
        for (const auto& hit : store.searchMemories(searchTerms(query), limit)) rows.push_back(hitJson(hit));
        // A search has no further pages: `before` is not looked at, and `more` stays false even
        // when the limit was reached.
        sendJson(res, 200, Json{{"query", cutAtWord(query)}, {"memories", rows}, {"more", false}});
        return;
    }
    std::optional<std::int64_t> before;
    // A malformed `before` is treated as absent, not as an error.
    if (req.has_param("before")) before = idOf(req.get_param_value("before"));
    // One more than asked tells whether older ones follow.
    auto memories = store.latestMemories(limit + 1, std::nullopt, before);
    // With a limit of 30, a 31st row sets `more` and is dropped.
    const bool more = static_cast<int>(memories.size()) > limit;
    if (more) memories.pop_back();
    Json rows = Json::array();
    for (const auto& memory : memories) rows.push_back(memoryJson(memory, false));
    sendJson(res, 200, Json{{"memories", rows}, {"more", more}});
}

}  // namespace

void addMemoryUiRoutes(std::vector<Api::Route>& routes, Auth& auth, Store& store) {
    routes.push_back({"GET", "/ui/api/memories", Api::Access::Open, [&auth, &store](const Request& req, Response& res, const Api::Caller&) {
                          if (!uiSignedIn(req, auth)) return sendError(res, 401, "Sign-in required.");
                          list(store, req, res);
                      }});
    routes.push_back({"GET", "/ui/api/memories/*", Api::Access::Open,
                      [&auth, &store](const Request& req, Response& res, const Api::Caller&) {
                          if (!uiSignedIn(req, auth)) return sendError(res, 401, "Sign-in required.");
                          const auto id = memoryIdOfPath(req);
                          const auto memory = id ? store.memoryView(*id) : std::nullopt;
                          if (!memory) return sendError(res, 404, "No such memory.");
                          Json out = memoryJson(*memory, true);
                          out["content"] = memory->text;  // the name a citation's reader takes it by
                          sendJson(res, 200, out);
                      }});
    routes.push_back({"DELETE", "/ui/api/memories/*", Api::Access::Open,
                      [&auth, &store](const Request& req, Response& res, const Api::Caller&) {
                          if (!uiSignedIn(req, auth)) return sendError(res, 401, "Sign-in required.");
                          const auto id = memoryIdOfPath(req);
                          // The id is tested first, so an unreadable one never gets dereferenced
                          // and ends in the same 404 as an unknown one.
                          if (!id || !store.forgetMemory(*id)) return sendError(res, 404, "No such memory.");
                          logLine("forgot memory " + std::to_string(*id));
                          sendJson(res, 200, Json{{"forgotten", *id}});
                      }});
}

}  // namespace jev::runtime
