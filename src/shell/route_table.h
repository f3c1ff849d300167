#pragma once
// The one table of page actions: each row is {name, trust, handler}. Subsystems add their rows in the wiring;
// a name can be taken once. Names no row has are offered to the fallbacks in the order they were added.
//
// The trust rule lives here too, as a pure decision: a message counts only when it comes from the main frame of
// a trusted page, the application's own pages (no scheme or file) or the runtime's web UI on the loopback
// interface at its API port.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <vector>

#include "platform/web_view.h"

namespace jev {

using Json = nlohmann::json;

// Who may run a row. Every page action needs the main frame of a trusted page; the links' router adds the
// kinds it needs when it comes.
enum class RouteTrust { trustedPage };

// One message of a page, as a row receives it: the action name, the whole body (a JSON object) and where it
// came from.
struct PageCall {
    const std::string& action;
    const Json& body;
    const ScriptMessage& message;
};

using RouteHandler = std::function<void(const PageCall&)>;

struct Route {
    std::string name;
    RouteTrust trust = RouteTrust::trustedPage;
    RouteHandler handler;
};

// Offered an action no row has; answers whether it handled it.
using RouteFallback = std::function<bool(const std::string& action, const Json& body)>;

class RouteTable {
public:
    // Adds the row; a name already taken is refused with a "[bridge]" log line and false.
    bool add(Route route);
    // Adds rows that share one handler (the handler reads the action name when it must).
    bool add(const std::vector<std::string>& names, RouteTrust trust, const RouteHandler& handler);
    void addFallback(RouteFallback fallback);

    // Runs the row whose name equals the action exactly (case-sensitively); without one, the fallbacks in
    // order until one handles it. Answers whether a row or a fallback took it.
    bool dispatch(const PageCall& call) const;

    const Route* find(const std::string& name) const;
    std::vector<std::string> names() const;

private:
    std::vector<Route> routes_;
    std::vector<RouteFallback> fallbacks_;
};

// The trust rule. `apiPort` is the runtime's API port as .env writes it ("8111" when it has none).
bool frameIsTrusted(const ScriptMessage& message, const std::string& apiPort);
// The log line of a refused message.
std::string untrustedFrameLine(const ScriptMessage& message);

}  // namespace jev
