/*
 * Keeps the rows in the order they were added and decides which page messages count. Adding goes
 * through find, so a name stands for one row and dispatch needs only the first match. dispatch
 * compares the road of a call with the row's but does not look at the page's origin, so
 * frameIsTrusted has to be asked before it.
 */
#include "app/route_table.h"

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "platform/log.h"

namespace jev {

bool RouteTable::add(Route route) {
    if (find(route.name)) {
        logLine("[bridge] refused a second route named " + route.name);
        return false;
    }
    routes_.push_back(std::move(route));
    return true;
}

bool RouteTable::add(const std::vector<std::string>& names, RouteTrust trust, const RouteHandler& handler) {
    bool all = true;
    // add stands left of && so that it runs for every name, even after a refusal. With a, b and c
    // where b is taken, a and c are added and the answer is false.
    for (const auto& name : names) all = add(Route{name, trust, handler}) && all;
    return all;
}

// The pointer leads into routes_, and a later add may move the rows, so do not keep it across one.
const Route* RouteTable::find(const std::string& name) const {
    for (const auto& r : routes_)
        if (r.name == name) return &r;
    return nullptr;
}

std::vector<std::string> RouteTable::names() const {
    std::vector<std::string> out;
    for (const auto& r : routes_) out.push_back(r.name);
    return out;
}

bool RouteTable::dispatch(const PageCall& call) const {
    // A known name called by another road is not run and answers false, just like an unknown name.
    if (const Route* route = find(call.action); route && route->trust == call.via) {
        // A row with an empty handler still takes the call.
        if (route->handler) route->handler(call);
        return true;
    }
    return false;
}

// The port is compared as text: 8111 matches "8111" but not "08111".
bool isRuntimeOrigin(const SecurityOrigin& origin, const std::string& apiPort) {
    // The host is compared as given: another spelling of loopback is another origin.
    return toLowerAscii(origin.protocol) == "http" && (origin.host == "127.0.0.1" || origin.host == "localhost") &&
           std::to_string(origin.port) == apiPort;
}

bool frameIsTrusted(const ScriptMessage& message, const std::string& apiPort, std::optional<uid_t> runtimePortHeldBy) {
    if (!message.isMainFrame) return false;
    const std::string protocol = toLowerAscii(message.origin.protocol);
    // The application's own pages pass before the port is considered, so another user's program on
    // it does not shut them out.
    if (protocol.empty() || protocol == "file") return true;
    // While another user's program holds the port, a page of that origin may be that program's.
    return isRuntimeOrigin(message.origin, apiPort) && !runtimePortHeldBy;
}

std::string untrustedFrameLine(const ScriptMessage& message, const char* what, std::optional<uid_t> runtimePortHeldBy) {
    return std::string("[bridge] refused ") + what + " from an untrusted frame (mainFrame=" +
           (message.isMainFrame ? "true" : "false") + " origin=" + message.origin.protocol + "://" +
           message.origin.host + ":" + std::to_string(message.origin.port) + ")" +
           (runtimePortHeldBy ? ": the port is held by another user (uid " + std::to_string(*runtimePortHeldBy) + ")"
                              : std::string());
}

}  // namespace jev
