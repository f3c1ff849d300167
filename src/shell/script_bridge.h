#pragma once
// The receiver of the messages that pages post to the handler "jev", and the answer channel back to them.
// A message is obeyed only from the main frame of a trusted page (route_table.h); its body must be an object
// with a text "action", which the route table dispatches. Pages hear back through their own window.jev...
// functions, called only when the page defines them, with arguments made by jsonForScript.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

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
    // Main thread: a jevdomo:// link that a page followed (the navigation is already cancelled). `from` is the
    // page that carried it, as receive() gets a message: the link runs the row "jevdomo://<host>" only when that
    // page is trusted and the link came from its main frame. A host without a row does nothing.
    void followLink(const std::string& url, const ScriptMessage& from);
    // Main thread: links the desktop handed over (the command line, a second launch). Each one whose scheme is
    // exactly "jevdomo" and whose host has an outside row runs that row, logged by its host ("[open-jev] opened
    // jevdomo://<host>", never its path or query); everything else is ignored without a word.
    void openLinks(const std::vector<std::string>& urls);

    // "window.<function> && window.<function>(<argument>);" run in the main window's page, without waiting;
    // nothing when there is no page.
    void answer(std::string_view function, const Json& argument);
    // The same statement with the argument expression written by the caller (serialiser-made JSON only).
    void answerWithExpression(std::string_view function, const std::string& expression);

    // The runtime's API port as .env writes it, read afresh for every message; "8111" when .env has none.
    std::string apiPort() const;

private:
    // The one trust check of page messages and page links; a refusal is logged.
    bool admitted(const ScriptMessage& from, const char* what) const;

    JevDomoApp& app_;
    RouteTable routes_;
};

}  // namespace jev
