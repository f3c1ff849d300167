/*
 * Registers a PUT route, with session access, that stores one on/off preference per surface. The
 * surface id comes from the end of the path and the value from the JSON body; both are checked
 * before the store is written, so a refused request changes nothing.
 */
#include "presence_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "http_common.h"
#include "store.h"

namespace jev::runtime {

using Json = nlohmann::json;

namespace {
constexpr const char* kPreferencePrefix = "/presence/telepathy/preferences/surfaces/";
}

// Slashes are not allowed, so a path with further segments after the id is refused, as is an empty
// id.
bool isSurfaceId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (unsigned char ch : id) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                        ch == '-' || ch == '_' || ch == '.';
        if (!ok) return false;
    }
    return true;
}

void addPresenceRoutes(std::vector<Api::Route>& routes, Store& store) {
    routes.push_back({"PUT", std::string(kPreferencePrefix) + "*", Api::Access::Session,
                      [&store](const httplib::Request& req, httplib::Response& res, const Api::Caller&) {
                          // The route's pattern is this same prefix plus a wildcard, so what
                          // follows the prefix is the id.
                          const std::string surface = req.path.substr(std::string(kPreferencePrefix).size());
                          if (!isSurfaceId(surface)) {
                              sendError(res, 422, "Unknown surface id.");
                              return;
                          }
                          Json body;
                          // On false the handler ends without an answer of its own; past this
                          // point the body can be searched by key.
                          if (!readObject(req, res, body)) return;
                          auto enabled = body.find("enabled");
                          // Only a JSON boolean passes: 1 and "true" are refused.
                          if (enabled == body.end() || !enabled->is_boolean()) {
                              sendError(res, 422, "\"enabled\" must be true or false.");
                              return;
                          }
                          store.setTelepathyPreference(surface, enabled->get<bool>());
                          sendJson(res, 200, {{"surface", surface}, {"enabled", enabled->get<bool>()}});
                      }});
}

}  // namespace jev::runtime
