#include "agent_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

#include "auth.h"
#include "http_common.h"
#include "store.h"
#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;
using httplib::Request;
using httplib::Response;

namespace {

constexpr std::size_t kMaxSurfaceBytes = 64;
constexpr std::size_t kMaxLabelBytes = 200;
constexpr std::size_t kMaxTokenBytes = 256;

// A body that cannot be taken: answered 422 with its sentence, nothing changed.
struct BadBody : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A tool's id as the application names it: letters, digits, '.', '-' and '_', not starting with '.' or '-'.
bool isToolId(std::string_view s) {
    if (s.empty() || s.size() > kMaxSurfaceBytes || s.front() == '.' || s.front() == '-') return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The tool id of "/agents/<surface>/<action>".
std::string surfaceOfPath(const std::string& path) {
    constexpr std::string_view prefix = "/agents/";
    const std::size_t end = path.find('/', prefix.size());
    return path.substr(prefix.size(), end - prefix.size());
}

std::optional<std::string> optionalString(const Json& body, const char* key, std::size_t maxBytes) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw BadBody(std::string(key) + " must be a text.");
    const auto& value = it->get_ref<const std::string&>();
    if (value.size() > maxBytes) throw BadBody(std::string(key) + " is too long.");
    if (!isUtf8(value)) throw BadBody(std::string(key) + " must be UTF-8.");
    return value;
}

void onlyKeys(const Json& body, std::initializer_list<const char*> allowed) {
    for (auto it = body.begin(); it != body.end(); ++it) {
        bool known = false;
        for (const char* key : allowed) known = known || it.key() == key;
        if (!known) throw BadBody("Unknown field: " + it.key() + ".");
    }
}

// The tool of the path, which the body's "surface" (when given) must name too. The application's own key is
// not a tool's: it can be neither provisioned nor revoked here.
std::string checkedSurface(const Request& req, const Json& body) {
    const std::string surface = surfaceOfPath(req.path);
    if (!isToolId(surface)) throw BadBody("surface must be letters, digits, '.', '-' or '_'.");
    if (surface == kOwnerSurface) throw BadBody("The application's own key is not a tool's key.");
    const auto named = optionalString(body, "surface", kMaxSurfaceBytes);
    if (named && *named != surface) throw BadBody("surface does not match the path.");
    return surface;
}

// The body read and checked by `take`; a bad body is answered 4xx and `take` is not called further.
template <class Take>
void withBody(const Request& req, Response& res, Take take) {
    Json body;
    if (!readObject(req, res, body)) return;
    try {
        take(body);
    } catch (const BadBody& bad) {
        sendError(res, 422, bad.what());
    }
}

}  // namespace

bool matchesInnerIdSegments(std::string_view pattern, std::string_view path) {
    if (pattern.find("/*/") == std::string_view::npos) return false;
    while (!pattern.empty() || !path.empty()) {
        if (pattern.empty() || path.empty() || pattern.front() != '/' || path.front() != '/') return false;
        pattern.remove_prefix(1);
        path.remove_prefix(1);
        const std::size_t p = pattern.find('/');
        const std::size_t q = path.find('/');
        const std::string_view want = pattern.substr(0, p);
        const std::string_view got = path.substr(0, q);
        if (want == "*" ? got.empty() : want != got) return false;
        pattern.remove_prefix(p == std::string_view::npos ? pattern.size() : p);
        path.remove_prefix(q == std::string_view::npos ? path.size() : q);
    }
    return true;
}

void addAgentRoutes(std::vector<Api::Route>& routes, Store& store, Auth& auth) {
    // {surface, scope, label, current_token?}: a current token that is a live key of this tool is kept and
    // answered back; otherwise a new key is issued (older keys stay live until the tool is revoked).
    routes.push_back({"POST", "/agents/*/provision", Api::Access::Session,
                      [&auth](const Request& req, Response& res, const Api::Caller& caller) {
                          withBody(req, res, [&](const Json& body) {
                              onlyKeys(body, {"surface", "scope", "label", "current_token"});
                              const std::string surface = checkedSurface(req, body);
                              const std::string scope = optionalString(body, "scope", 32).value_or("all");
                              if (scope != "all") throw BadBody("scope must be \"all\".");
                              const std::string label = optionalString(body, "label", kMaxLabelBytes).value_or("");
                              const auto current = optionalString(body, "current_token", kMaxTokenBytes);
                              if (current) {
                                  const auto held = auth.verifyKey(*current);
                                  if (held && held->surface == surface && held->kind == "api") {
                                      sendJson(res, 200, Json{{"kept_key", true}, {"raw_token", *current},
                                                              {"surface", surface}});
                                      return;
                                  }
                              }
                              IssuedKey issued = auth.issueKey(caller.accountId, surface, "api", "full", scope, label);
                              logLine("issued a key (api) for " + surface);
                              sendJson(res, 200, Json{{"kept_key", false}, {"raw_token", issued.raw},
                                                      {"surface", surface}});
                          });
                      }});
    // {surface}: every live key of the tool is revoked; answered 200 also when there was none.
    routes.push_back({"POST", "/agents/*/revoke-surface", Api::Access::Session,
                      [&store](const Request& req, Response& res, const Api::Caller&) {
                          withBody(req, res, [&](const Json& body) {
                              onlyKeys(body, {"surface"});
                              const std::string surface = checkedSurface(req, body);
                              const int revoked = store.revokeSurfaceKeys(surface, isoNow());
                              if (revoked > 0) logLine("revoked " + std::to_string(revoked) + " key(s) of " + surface);
                              sendJson(res, 200, Json{{"surface", surface}, {"revoked", revoked}});
                          });
                      }});
}

}  // namespace jev::runtime
