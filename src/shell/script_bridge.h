#pragma once
// The receiver of the messages that pages post to the handler "jev" and of the links they follow. A message is
// obeyed only from the main frame of a trusted page (the rule in app/route_table.h, checked here once); its body
// must be an object with a text "action", which the route table dispatches. The bridge holds no rows: each owner
// adds its own. Pages hear back through PageAnswer (app/page_answer.h).
#include <string>
#include <vector>

#include "app/route_table.h"

namespace jev {

class ShellCore;

class ScriptBridge {
public:
    static constexpr const char* kHandlerName = "jev";

    explicit ScriptBridge(ShellCore& host) : host_(host) {}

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

    // The runtime's API port as .env writes it, read afresh for every message; "8111" when .env has none.
    std::string apiPort() const;

private:
    // The one trust check of page messages and page links; a refusal is logged.
    bool admitted(const ScriptMessage& from, const char* what) const;

    ShellCore& host_;
    RouteTable routes_;
};

}  // namespace jev
