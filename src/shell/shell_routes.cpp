/*
 * Fills the route table with the rows that turn a page's messages into calls on the window, ask
 * and runtime services. The handlers hold references to the host and the shell, so both must
 * outlive the rows. The window rows need only the ShellApi face, while the full set passes the
 * whole shell on to the page utilities and the links.
 */
#include "shell/shell_routes.h"

#include <nlohmann/json.hpp>

#include "app/features/ask_api.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/page_values.h"
#include "app/route_table.h"
#include "shell/link_routes.h"
#include "shell/page_utilities.h"
#include "shell/shell.h"
#include "shell/shell_hosts.h"

namespace jev {

void addWindowRoutes(RouteTable& table, ShellRoutesHost& host, ShellApi& shell) {
    const auto trusted = RouteTrust::trustedPage;
    table.add({"openWebSettings", trusted, [&shell](const PageCall& call) { shell.openWebSettings(page::text(call.body, "item")); }});
    table.add({"dockIcon", trusted, [&shell](const PageCall& call) { shell.answerDockIcon(page::optionalFlag(call.body, "show")); }});
    table.add({"openAtLogin", trusted,
               [&shell](const PageCall& call) { shell.answerOpenAtLogin(page::optionalFlag(call.body, "open")); }});
    table.add({"askAnywhereShortcut", trusted, [&host](const PageCall& call) { host.ask().shortcutMessage(call.body); }});
    table.add({"lanternView", trusted, [&host, &shell](const PageCall& call) {
                   const std::string view = page::text(call.body, "view");
                   // An empty view stops here, since it would otherwise differ from "dreaming" and
                   // count as leaving that screen.
                   if (view.empty()) return;
                   const JevState state = host.runtime().status().jevState;
                   // While importing or dreaming, a move to "memories" is noted as leaving the
                   // dream screen, and a move to "dreaming" is not. In other states the view is
                   // only remembered.
                   if ((state == JevState::importing || state == JevState::dreaming) && view != "dreaming")
                       host.runtime().noteLeftDreamScreen();
                   shell.rememberLanternView(view);
               }});
    table.add({"lanternSection", trusted,
               [&shell](const PageCall& call) { shell.rememberLanternSection(page::optionalText(call.body, "section")); }});
    table.add({"lanternLastViews", trusted,
               [&shell](const PageCall& call) { shell.rememberLanternLastViews(page::optionalText(call.body, "views")); }});
    // This row and the next open a fixed view and read nothing from the message.
    table.add({"openDreamProgress", trusted, [&shell](const PageCall&) { shell.showCompactWindow("dreaming", std::nullopt); }});
    table.add({"feedback", trusted, [&shell](const PageCall&) { shell.showCompactWindow("feedback", std::nullopt); }});
}

void addShellRoutes(RouteTable& table, ShellRoutesHost& host, Shell& shell) {
    addWindowRoutes(table, host, shell);
    addPageUtilityRoutes(table, host, shell);
    addShellLinks(table, host, shell);
}

}  // namespace jev
