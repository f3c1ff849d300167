#include "shell/script_bridge.h"

#include <nlohmann/json.hpp>

#include "app/port_owner.h"
#include "platform/log.h"
#include "shell/navigation_trust.h"
#include "shell/shell_hosts.h"

namespace jev {

std::string ScriptBridge::apiPort() const { return host_.envValue("JEV_DOMO_API_PORT").value_or("8111"); }

bool ScriptBridge::admitted(const ScriptMessage& from, const char* what) const {
    const std::string port = apiPort();
    // Who holds the port is asked for the runtime's pages only, afresh for every message.
    const std::optional<uid_t> heldBy = isRuntimeOrigin(from.origin, port) ? runtimePortHeldBy(port) : std::nullopt;
    if (frameIsTrusted(from, port, heldBy)) return true;
    logLine(untrustedFrameLine(from, what, heldBy));
    return false;
}

void ScriptBridge::receive(const ScriptMessage& message) {
    if (message.handler != kHandlerName) return;
    if (!admitted(message, "a message")) return;
    // A malformed body, or one without a text action, is dropped without a word.
    const Json body = Json::parse(message.bodyJson, nullptr, false);
    if (!body.is_object()) return;
    auto action = body.find("action");
    if (action == body.end() || !action->is_string()) return;
    const std::string name = action->get<std::string>();
    routes_.dispatch(PageCall{name, body});
}

namespace {

// The host of a link as a log line may show it: printable ASCII other than the space, nothing else.
std::string loggableHost(const std::string& host) {
    std::string out;
    for (char c : host)
        if (c > ' ' && c < 0x7f) out += c;
    return out;
}

Json linkBody(const std::string& url, const URLParts& parts) {
    Json body = Json::object();
    body["url"] = url;
    body["host"] = parts.host.value_or("");
    if (parts.fragment) body["fragment"] = *parts.fragment;
    return body;
}

}  // namespace

void ScriptBridge::followLink(const std::string& url, const ScriptMessage& from) {
    const auto parts = splitURL(url);
    if (!parts || parts->scheme != kLinkScheme) return;
    if (!admitted(from, "a link")) return;
    const std::string name = std::string(kLinkScheme) + "://" + parts->host.value_or("");
    routes_.dispatch(PageCall{name, linkBody(url, *parts), RouteTrust::trustedPageLink});
}

void ScriptBridge::openLinks(const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        const auto parts = splitURL(url);
        if (!parts || parts->scheme != kLinkScheme) continue;
        const std::string name = std::string(kLinkScheme) + "://" + parts->host.value_or("");
        // A host without a row is ignored without a word; the line names only the host, never the path or
        // query (a link may carry a token).
        if (routes_.find(name) && routes_.find(name)->trust == RouteTrust::openedLink)
            logLine("[open-jev] opened " + std::string(kLinkScheme) + "://" + loggableHost(parts->host.value_or("")));
        routes_.dispatch(PageCall{name, linkBody(url, *parts), RouteTrust::openedLink});
    }
}

}  // namespace jev
