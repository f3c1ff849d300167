#pragma once
// The one table of page actions and links: each row is {name, trust, handler}. Each subsystem adds its own rows
// (its addRoutes, called by the wiring); a name can be taken once, and a name no row has is dropped: every page
// action is a row.
//
// The trust rule lives here too, as a pure decision over what a page message carries: a message counts only when
// it comes from the main frame of a trusted page, the application's own pages (no scheme or file) or the
// runtime's web UI on the loopback interface at its API port while no program of another user listens there.
// The shell's bridge applies it once, before any dispatch.
#include <sys/types.h>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_view.h"

namespace jev {

using Json = nlohmann::json;

// Who may run a row, which is also the road a call came by: a row runs only for calls of its own kind.
// Page messages and page links are obeyed only from the main frame of a trusted page (the bridge checks that
// once, before any dispatch); links the desktop hands over come from no page.
enum class RouteTrust {
    trustedPage,      // a message the page posted to the handler "jev"; rows named by the action
    trustedPageLink,  // a jevdomo:// link the page followed; rows named "jevdomo://<host>"
    openedLink,       // a jevdomo:// link from outside (command line, a second launch); rows "jevdomo://<host>"
};

// One call, as a row receives it: the action name, the whole body (a JSON object; for a link: "url", "host" and
// "fragment" when it has one) and the road it came by. The page it came from was found trusted before.
struct PageCall {
    const std::string& action;
    const Json& body;
    RouteTrust via = RouteTrust::trustedPage;
};

using RouteHandler = std::function<void(const PageCall&)>;

struct Route {
    std::string name;
    RouteTrust trust = RouteTrust::trustedPage;
    RouteHandler handler;
};

// The scheme of the application's own links.
inline constexpr const char* kLinkScheme = "jevdomo";

class RouteTable {
public:
    // Adds the row; a name already taken is refused with a "[bridge]" log line and false.
    bool add(Route route);
    // Adds rows that share one handler (the handler reads the action name when it must).
    bool add(const std::vector<std::string>& names, RouteTrust trust, const RouteHandler& handler);

    // Runs the row whose name equals the action exactly (case-sensitively) and whose trust is the road the call
    // came by. Answers whether a row took it.
    bool dispatch(const PageCall& call) const;

    const Route* find(const std::string& name) const;
    std::vector<std::string> names() const;

private:
    std::vector<Route> routes_;
};

// The origin of the runtime's web UI: http, host "127.0.0.1" or "localhost" as given, at `apiPort`.
bool isRuntimeOrigin(const SecurityOrigin& origin, const std::string& apiPort);
// The trust rule. `apiPort` is the runtime's API port as .env writes it ("8111" when it has none);
// `runtimePortHeldBy` the user of another user's program that listens on that port, none when no other does.
bool frameIsTrusted(const ScriptMessage& message, const std::string& apiPort, std::optional<uid_t> runtimePortHeldBy);
// The log line of a refused call; `what` names it ("a message", "a link"); `runtimePortHeldBy` as above.
std::string untrustedFrameLine(const ScriptMessage& message, const char* what = "a message",
                               std::optional<uid_t> runtimePortHeldBy = std::nullopt);

}  // namespace jev
