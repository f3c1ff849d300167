/*
 * Builds the texts and addresses behind the shell's links and adds a row for each link to the
 * route table. The handlers read the host and shell when a link is followed, not when the row is
 * added. Except for "compact", the rows go through one helper that gives them the trusted-page
 * rule.
 */
#include "shell/link_routes.h"

#include <nlohmann/json.hpp>

#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/settings.h"
#include "platform/clipboard.h"
#include "platform/platform.h"
#include "platform/workspace.h"
#include "shell/navigation_trust.h"
#include "app/page_values.h"
#include "app/route_table.h"
#include "shell/shell.h"
#include "shell/shell_hosts.h"
#include "surfaces/tool_names.h"

namespace jev {

std::optional<std::string> mcpConfigText(const std::string& assistantName, const std::string& mcpURL,
                                         const std::optional<std::string>& token) {
    if (!token) return std::nullopt;
    // The doubled braces matter: a list holding one key and value pair becomes a JSON object,
    // while the bare pair would become an array of two strings.
    Json server = {{"type", "http"}, {"url", mcpURL}, {"headers", {{"Authorization", "Bearer " + *token}}}};
    Json config = {{"mcpServers", {{slugify(assistantName), server}}}};
    return config.dump(2);
}

// `note` goes into a single-quoted script string as it stands, so the caller must have escaped
// quotes and backslashes. The page's function gets the bare note, and a truthy answer from it ends
// the script; only the fallback element gets "Copied. " in front.
std::string copyNoteScript(bool copied, const std::string& note) {
    return std::string("(function(ok,said){if(window.jevUseWithCopied&&window.jevUseWithCopied(ok,said))return;"
                       "var n=document.getElementById('mcpCopyNote')||document.getElementById('useWithCopyNote');") +
           "if(n)n.textContent=(ok?'Copied. ':'')+said;})(" + (copied ? "true" : "false") + ",'" + note + "');";
}

std::optional<std::string> siteAddress() {
    const std::string address = "https://" + productSiteHost() + "/";
    if (!splitURL(address)) return std::nullopt;
    return address;
}

std::optional<std::string> termsAddress(const std::optional<std::string>& fragment) {
    std::string address = "https://" + productSiteHost() + "/terms/";
    // Other fragments are ignored and open the plain terms page, so no text from the link enters
    // the address.
    if (fragment && *fragment == "telemetry") address += "#telemetry";
    if (!splitURL(address)) return std::nullopt;
    return address;
}

namespace {

// The two notes of "copy-mcp", written for a single-quoted script string.
constexpr const char* kCopiedNote = "Paste them into your tool\\'s MCP settings.";
constexpr const char* kNotYetNote = "The connection details will be ready in a moment.";

std::string link(const char* host) { return std::string(kLinkScheme) + "://" + host; }

}  // namespace

// The handlers keep references to `host` and `shell`, so both must outlive the rows in the table.
void addShellLinks(RouteTable& table, ShellRoutesHost& host, Shell& shell) {
    auto add = [&](const char* name, RouteHandler handler) {
        table.add({link(name), RouteTrust::trustedPageLink, std::move(handler)});
    };

    add("copy-password", [&shell](const PageCall&) { shell.statusItem().copyTemporaryPassword(); });
    add("copy-mcp", [&host, &shell](const PageCall&) {
        const auto text = mcpConfigText(host.displayName(), host.runtime().mcpURL(), host.mcpToken());
        // Without a token, the clipboard and the status stay untouched, but the page is still
        // told, with the not-yet note and a false flag.
        if (text) {
            // The details carry the tool's bearer key: offered as a secret, kept from clipboard managers.
            host.platform().clipboard->setText(*text, true);
            shell.setStatus("Connection details copied");
        }
        shell.evaluateInPage(copyNoteScript(text.has_value(), text ? kCopiedNote : kNotYetNote));
    });

    // Windows and outside pages.
    add("close", [&host, &shell](const PageCall&) {
        host.enterResidentMode();
        shell.hideMainWindow();
    });
    // The runtime's full web UI.
    add("open-jev", [&shell](const PageCall&) { shell.compact().loadJevUI(""); });
    add("browser", [&shell](const PageCall&) { shell.openFullView(); });
    add("site", [&host](const PageCall&) {
        // When the address does not parse, the link does nothing.
        if (auto address = siteAddress()) host.platform().workspace->openURL(*address);
    });
    add("terms", [&host](const PageCall& call) {
        if (auto address = termsAddress(page::optionalText(call.body, "fragment")))
            host.platform().workspace->openURL(*address);
    });

    // Links from outside: the compact window on the view the path names (every "/" dropped), or the remembered
    // one when the path names none.
    table.add({link("compact"), RouteTrust::openedLink, [&host, &shell](const PageCall& call) {
                   // A link that does not parse is treated like one with an empty path and ends at
                   // the remembered view.
                   const auto parts = splitURL(page::text(call.body, "url"));
                   std::string view;
                   // A path of "/health" gives "health", and "/a/b" gives "ab". The name is not
                   // cleaned here, and a dialog view named in the path is not swapped for the
                   // default.
                   for (char c : parts ? parts->path : std::string())
                       if (c != '/') view += c;
                   if (view.empty()) view = shell.lastViewToRestore(host.defaults());
                   // The compact window is the fallback, shown only when routeToWindowOwner
                   // returns false for the view.
                   if (!shell.routeToWindowOwner(view)) shell.showCompactWindow(view, std::nullopt);
               }});
}

}  // namespace jev
