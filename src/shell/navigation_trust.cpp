/*
 * Splits addresses and applies the rules that decide where a navigation goes and which chrome
 * houses it. splitURL, built on GLib's parser, feeds the origin, trust and chrome rules, while
 * schemeAsWritten reads the scheme without a full parse. decideNavigation runs its tests in a
 * fixed order, and the first that matches returns the verdict: held port, download, empty address,
 * command link, trusted address, web address, refusal. The functions keep no state between calls,
 * so a verdict depends on the arguments alone.
 */
#include "shell/navigation_trust.h"

#include <glib.h>

#include "app/text.h"
#include "app/url_text.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The path of a file address or folder with "." and ".." resolved and without a trailing "/".
std::string standardised(const fs::path& path) {
    // Works on the text alone, without looking at the disk: "/a/b/../c/" becomes "/a/c/" and the
    // loop then drops the last slash. A lone "/" is kept, so the root does not turn into an empty
    // text.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool fileIsInside(const std::string& url, const std::optional<fs::path>& bundleRoot) {
    if (!bundleRoot) return false;
    const auto parts = splitURL(url);
    if (!parts) return false;
    // splitURL has already decoded the path, so "%2e%2e" is resolved here like a plain "..".
    const std::string path = standardised(parts->path);
    const std::string root = standardised(*bundleRoot);
    if (path == root) return true;
    // A sibling folder whose name merely starts with the bundle folder's name is not inside it.
    const std::string prefix = root.back() == '/' ? root : root + "/";
    return startsWith(path, prefix);
}

bool hasQueryItemNamed(const std::optional<std::string>& query, const std::string& name) {
    if (!query) return false;
    std::size_t start = 0;
    // The "<=" lets an empty last item be looked at and still ends: in "a=1&b" the items start at
    // 0 and 4, then start becomes 6, past the size of 5.
    while (start <= query->size()) {
        std::size_t end = query->find('&', start);
        if (end == std::string::npos) end = query->size();
        const std::string item = query->substr(start, end - start);
        const std::string rawName = item.substr(0, item.find('='));
        // Names are decoded only after the split at "&", so an escaped "&" inside a name does not
        // cut it. A name that will not decode is compared as it stands.
        if (percentDecode(rawName).value_or(rawName) == name) return true;
        start = end + 1;
    }
    return false;
}

bool isUIPath(const std::string& url) {
    const auto parts = splitURL(url);
    // A plain prefix test: "/uiextra" counts as well.
    return parts && startsWith(parts->path, "/ui");
}

}  // namespace

// The text before the first colon counts only if it starts with a letter and goes on with letters,
// digits, "+", "-" or ".", so a relative path such as "/a:b" has no scheme.
std::string schemeAsWritten(const std::string& url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return "";
    if (!g_ascii_isalpha(url[0])) return "";
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = url[i];
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return "";
    }
    return url.substr(0, colon);
}

std::optional<URLParts> splitURL(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED),
                            nullptr);
    if (!uri) return std::nullopt;
    URLParts parts;
    // GLib reports the scheme in lower case, so the original spelling is taken from the text.
    parts.scheme = schemeAsWritten(url);
    if (const char* host = g_uri_get_host(uri)) parts.host = host;
    parts.port = g_uri_get_port(uri);
    const std::string rawPath = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
    if (const char* query = g_uri_get_query(uri)) parts.query = query;
    if (const char* fragment = g_uri_get_fragment(uri)) parts.fragment = fragment;
    // The parts hold their own copies by now; the texts GLib returned belong to uri and go with
    // it.
    g_uri_unref(uri);
    // A path whose escapes do not decode is no address.
    auto path = percentDecode(rawPath);
    if (!path) return std::nullopt;
    parts.path = *path;
    return parts;
}

SecurityOrigin originOfURL(const std::string& url) {
    SecurityOrigin origin;
    const auto parts = splitURL(url);
    if (!parts) return origin;
    // Lower-cased before the port is chosen, so "HTTPS" with no written port still gives 443.
    origin.protocol = toLowerAscii(parts->scheme);
    origin.host = parts->host.value_or("");
    origin.port = parts->port >= 0                 ? parts->port
                  : origin.protocol == "http"  ? 80
                  : origin.protocol == "https" ? 443
                                               : 0;
    return origin;
}

bool BridgePolicy::isRuntimeAddress(const std::string& url, const std::string& apiPort) {
    if (toLowerAscii(schemeAsWritten(url)) != "http") return false;  // https is not the runtime's UI
    const auto parts = splitURL(url);
    if (!parts || !parts->host) return false;
    // The host is compared as written: another spelling of loopback is another origin.
    if (*parts->host != "127.0.0.1" && *parts->host != "localhost") return false;
    // Compared as text: a written port 8080 matches "8080" but not "08080", and an address with no
    // port matches only "80".
    return std::to_string(parts->port >= 0 ? parts->port : 80) == apiPort;
}

bool BridgePolicy::navigationIsTrusted(const std::string& url, const std::string& apiPort,
                                       const std::optional<fs::path>& bundleRoot) {
    const std::string scheme = toLowerAscii(schemeAsWritten(url));
    if (scheme == "about" || scheme == "blob") return true;
    if (scheme == "file") return fileIsInside(url, bundleRoot);
    return isRuntimeAddress(url, apiPort);
}

WindowChrome LanternHousing::chrome(const std::string& url) {
    const auto parts = splitURL(url);
    if (!parts) return WindowChrome::classic;
    if (parts->path == "/ui/static/dreaming.html") return WindowChrome::lantern;
    if (hasQueryItemNamed(parts->query, "compact")) return WindowChrome::lantern;
    return WindowChrome::classic;
}

bool operatorStarted(const NavigationAction& action) {
    // An unknown frame counts as the main one here, while the chrome switch in decideNavigation
    // takes unknown as not main; chromeForResponse can settle the chrome later from the response.
    return action.isUserGesture && action.isMainFrame.value_or(true);
}

NavigationVerdict decideNavigation(const NavigationAction& action, const std::string& apiPort,
                                   const std::optional<fs::path>& bundleRoot, std::optional<uid_t> runtimePortHeldBy) {
    NavigationVerdict verdict;
    if (runtimePortHeldBy && BridgePolicy::isRuntimeAddress(action.uri, apiPort)) {
        // Neither loaded nor downloaded; the address is not logged: it may carry the UI token.
        verdict.decision = NavigationDecision::cancel;
        verdict.portHeld = true;
        verdict.logLine = "[nav] did not load the runtime's page: port " + apiPort + " is held by another user (uid " +
                          std::to_string(*runtimePortHeldBy) + ")";
        return verdict;
    }
    if (action.isDownload) {
        verdict.decision = NavigationDecision::download;
        return verdict;
    }
    // Refusal is the starting point from here on; the trusted branch alone changes it to allow.
    verdict.decision = NavigationDecision::cancel;
    if (action.uri.empty()) {
        verdict.logLine = "[nav] refused a navigation with no URL";
        return verdict;
    }
    const std::string scheme = schemeAsWritten(action.uri);
    if (scheme == "jevdomo") {
        verdict.followLink = true;
        return verdict;
    }
    if (BridgePolicy::navigationIsTrusted(action.uri, apiPort, bundleRoot)) {
        verdict.decision = NavigationDecision::allow;
        // Only a load known to fill the main frame changes the chrome; a new window or a frame never does.
        if (action.isMainFrame.value_or(false) && !action.isNewWindow && isUIPath(action.uri))
            verdict.chrome = LanternHousing::chrome(action.uri);
        return verdict;
    }
    // The runtime's own pages have already returned, so an http address that gets this far is some
    // other page. Loopback over https also lands here and goes to the browser on a click.
    const std::string lower = toLowerAscii(scheme);
    if (lower == "http" || lower == "https") {
        if (operatorStarted(action))
            verdict.openInBrowser = true;
        else
            verdict.logLine = "[nav] kept a navigation the operator did not start out of the browser: " + action.uri;
        return verdict;
    }
    verdict.logLine = "[nav] refused a navigation to " + action.uri;
    return verdict;
}

std::optional<WindowChrome> chromeForResponse(const NavigationResponse& response, const std::string& apiPort,
                                              const std::optional<fs::path>& bundleRoot) {
    if (!response.isMainFrame || !BridgePolicy::navigationIsTrusted(response.uri, apiPort, bundleRoot) ||
        !isUIPath(response.uri))
        return std::nullopt;
    return LanternHousing::chrome(response.uri);
}

}  // namespace jev
