#pragma once
// The application's own links, jevdomo://<host>: each host is a row of the bridge's one route table, named by
// the link ("jevdomo://close"), run only for a link that the main frame of a trusted page followed; a host
// without a row does nothing. Each owner adds its own links (set-up's in setup/setup_links.cpp, the runtime's in
// runtime/runtime_routes.cpp); these are the shell's: the windows, the web site, the copies to the clipboard, and
// "jevdomo://compact", the one link the desktop hands over (the command line, a second launch).
#include <optional>
#include <string>

namespace jev {

class RouteTable;
class Shell;
class ShellRoutesHost;

// The connection details a tool pastes into its MCP settings: {"mcpServers": {<slug>: {"type": "http", "url":
// <mcpURL>, "headers": {"Authorization": "Bearer <token>"}}}} pretty-printed, keys sorted; the slug is made from
// the assistant's name. None without a token.
std::optional<std::string> mcpConfigText(const std::string& assistantName, const std::string& mcpURL,
                                         const std::optional<std::string>& token);
// The script that tells the page whether the details were copied: the page's window.jevUseWithCopied when it
// takes the answer, else the note element "mcpCopyNote" or "useWithCopyNote".
std::string copyNoteScript(bool copied, const std::string& note);

// The web site's pages opened by "site" and "terms" (fragment: the link's fragment); none when the address does
// not parse.
std::optional<std::string> siteAddress();
std::optional<std::string> termsAddress(const std::optional<std::string>& fragment);

// Adds the shell's link rows.
void addShellLinks(RouteTable& table, ShellRoutesHost& host, Shell& shell);

}  // namespace jev
