#pragma once
// What may load inside the application's web view, and what happens to everything else. Every navigation a page
// starts (a link, a form, a script's assignment of location, a frame load) is decided here, as pure rules over
// the address and what the engine says of the action:
//  - the application's own links (scheme "jevdomo") never load: they are commands for the link router;
//  - trusted addresses load: the application's own pages under the bundle's resource folder, blank and blob
//    documents, and the runtime's web UI on the loopback interface at its API port, but only while no program
//    of another user listens on that port (its address carries the UI token, and the page would drive the bridge);
//  - other web addresses go to the operator's browser, but only when the operator started the navigation (a
//    click, or a new-window request from a click): a page's script or a frame load never opens the browser;
//  - anything else (mailto, data, ...) is refused with a log line.
// A trusted main-frame load under "/ui" also says which chrome houses it.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/web_view.h"
#include "platform/windows.h"

namespace jev {

// An address split into its parts. `scheme` is as written (not lower-cased); the path is percent-decoded.
struct URLParts {
    std::string scheme;
    std::optional<std::string> host;  // as written; none when the address has no authority
    int port = -1;                    // -1: none written
    std::string path;
    std::optional<std::string> query;     // still percent-encoded
    std::optional<std::string> fragment;  // still percent-encoded
};
// None for a text that is not an absolute address.
std::optional<URLParts> splitURL(const std::string& url);
// The scheme as written before the first ":" (empty when there is no valid scheme).
std::string schemeAsWritten(const std::string& url);
// Where a page at `url` comes from, as the bridge's trust rule reads it (protocol lower-cased, host as written,
// the effective port: the written one, else 80 for http and 443 for https, else 0).
SecurityOrigin originOfURL(const std::string& url);

namespace BridgePolicy {
// The runtime's web UI: plain http to host "127.0.0.1" or "localhost" (as written) at the API port (as .env writes
// it; a port that is not a number matches no address).
bool isRuntimeAddress(const std::string& url, const std::string& apiPort);
// Whether the address may load inside the web view. `apiPort` is the runtime's API port as .env writes it;
// `bundleRoot` the bundle's resource folder (none: no file address is trusted).
bool navigationIsTrusted(const std::string& url, const std::string& apiPort,
                         const std::optional<std::filesystem::path>& bundleRoot);
}  // namespace BridgePolicy

namespace LanternHousing {
// The chrome that houses a page of the runtime's UI: the lantern for the dreaming page and for any address with
// a query item named "compact" (whatever its value), the classic chrome otherwise.
WindowChrome chrome(const std::string& url);
}  // namespace LanternHousing

// What to do with one navigation action: the answer for the engine, then at most one thing to do after it.
struct NavigationVerdict {
    NavigationDecision decision = NavigationDecision::cancel;
    bool followLink = false;     // hand the address to the link router
    bool openInBrowser = false;  // the operator's browser shows the address
    std::optional<WindowChrome> chrome;  // switch the main window's chrome (only when it exists)
    bool portHeld = false;       // a runtime page refused: show the page that says another user's program holds the port
    std::string logLine;         // empty: nothing to log
};

// The operator started it: a click (or a new-window request from one), never a script on its own or a frame
// that is known not to be the main one.
bool operatorStarted(const NavigationAction& action);

// `runtimePortHeldBy`: the user of another user's program that listens on the API port, none when no other does
// (asked only for the runtime's addresses).
NavigationVerdict decideNavigation(const NavigationAction& action, const std::string& apiPort,
                                   const std::optional<std::filesystem::path>& bundleRoot,
                                   std::optional<uid_t> runtimePortHeldBy);

// The chrome for a main-frame response, for engines that do not say which frame a navigation targets: a trusted
// main-frame response under "/ui" gets the chrome its address asks for. None otherwise.
std::optional<WindowChrome> chromeForResponse(const NavigationResponse& response, const std::string& apiPort,
                                              const std::optional<std::filesystem::path>& bundleRoot);

}  // namespace jev
