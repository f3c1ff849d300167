/*
 * Answers three read-only questions about tool keys as JSON. The two builders are pure functions
 * over a list of key rows, while addKeyRoutes wires them to HTTP. Their handlers ask the store for
 * its keys on each request and keep no result between requests; the verify handler asks the Auth
 * object instead.
 */
#include "key_routes.h"

#include <httplib.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "auth.h"
#include "http_common.h"

namespace jev::runtime {

using Json = nlohmann::json;

namespace KeyRoutes {

// One unrevoked key is enough, whatever else was revoked; a surface with no keys gives false, not
// an error.
Json actor(const std::vector<ApiKeyRow>& keys, const std::string& surface) {
    const bool live = std::any_of(keys.begin(), keys.end(),
                                  [&](const ApiKeyRow& k) { return k.surface == surface && !k.revokedAt; });
    return {{"has_key", live}};
}

Json surfaces(const std::vector<ApiKeyRow>& keys) {
    struct Row {
        std::string surface;
        std::string kind;
        bool live = false;
        std::optional<std::string> revokedAt;
    };
    std::vector<Row> rows;
    for (const auto& key : keys) {
        auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.surface == key.surface; });
        // insert may move the rows, so the iterator it returns replaces the old one.
        if (row == rows.end()) row = rows.insert(rows.end(), Row{key.surface, key.kind, false, std::nullopt});
        row->kind = key.kind;  // keys come oldest first: the last one seen is the latest
        if (!key.revokedAt)
            row->live = true;
        else if (!row->revokedAt || *key.revokedAt > *row->revokedAt)
            row->revokedAt = key.revokedAt;  // ISO 8601 UTC texts sort by time
    }
    // An explicit array, so that no keys gives [] rather than null.
    Json agents = Json::array();
    for (const auto& row : rows) {
        Json agent = {{"surface", row.surface}, {"kind", row.kind}, {"has_key", row.live}};
        // One revoked and one live key give has_key true and no revoked_at, although the row holds
        // the time.
        if (!row.live && row.revokedAt) agent["revoked_at"] = *row.revokedAt;
        agents.push_back(std::move(agent));
    }
    return {{"agents", std::move(agents)}};
}

}  // namespace KeyRoutes

// The handlers keep references to store and auth, so both must outlive the routes.
void addKeyRoutes(std::vector<Api::Route>& routes, Store& store, Auth& auth) {
    using httplib::Request;
    using httplib::Response;
    constexpr const char* kActorsPrefix = "/actors/";
    routes.push_back({"GET", "/actors/*", Api::Access::Session, [&store](const Request& req, Response& res, const Api::Caller&) {
                          // "/actors/abc" gives "abc"; substr throws on a path shorter than the
                          // prefix, so pattern and prefix must change together.
                          const std::string surface = req.path.substr(std::char_traits<char>::length(kActorsPrefix));
                          sendJson(res, 200, KeyRoutes::actor(store.allKeys(), surface));
                      }});
    // The caller is the session; the bearer is only what is asked about, so a missing, unknown or revoked key is
    // an answer ({"valid": false}), never a refusal.
    routes.push_back({"GET", "/keys/verify", Api::Access::Session, [&auth](const Request& req, Response& res, const Api::Caller&) {
                          const auto bearer = Auth::bearerOf(req.get_header_value("Authorization"));
                          const bool valid = bearer && !bearer->empty() && auth.verifyKey(*bearer).has_value();
                          sendJson(res, 200, {{"valid", valid}});
                      }});
    routes.push_back({"GET", "/keys/surfaces", Api::Access::Session, [&store](const Request&, Response& res, const Api::Caller&) {
                          sendJson(res, 200, KeyRoutes::surfaces(store.allKeys()));
                      }});
}

}  // namespace jev::runtime
