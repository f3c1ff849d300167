#pragma once
// The receiver of the messages that pages post to the handler "jev", and the answer channel back to them.
// A message is obeyed only from the main frame of a trusted page (route_table.h); its body must be an object
// with a text "action", which the route table dispatches. Pages hear back through their own window.jev...
// functions, called only when the page defines them, with arguments made by jsonForScript.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "shell/route_table.h"

namespace jev {

class JevDomoApp;

class ScriptBridge {
public:
    static constexpr const char* kHandlerName = "jev";

    explicit ScriptBridge(JevDomoApp& app) : app_(app) {}

    RouteTable& routes() { return routes_; }
    const RouteTable& routes() const { return routes_; }

    // Main thread: one message posted by a page.
    void receive(const ScriptMessage& message);

    // "window.<function> && window.<function>(<argument>);" run in the main window's page, without waiting;
    // nothing when there is no page.
    void answer(std::string_view function, const Json& argument);
    // The same statement with the argument expression written by the caller (serialiser-made JSON only).
    void answerWithExpression(std::string_view function, const std::string& expression);

    // The runtime's API port as .env writes it, read afresh for every message; "8111" when .env has none.
    std::string apiPort() const;

private:
    JevDomoApp& app_;
    RouteTable routes_;
};

}  // namespace jev
