#pragma once
// The application's own links, jevdomo://<host>: each host is a row of the bridge's one route table, named by
// the link ("jevdomo://start"), run only for a link that the main frame of a trusted page followed. The rows call
// the service that owns the step (set-up, restore, runtime); a host without a row does nothing. Links the
// desktop hands over (the command line, a second launch) have rows of their own: "jevdomo://compact".
#include <functional>
#include <optional>
#include <string>

namespace jev {

class JevDomoApp;
class Shell;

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

// Adds every link row. `mcpURL` answers the runtime's MCP address (its service owns the port).
void addLinkRoutes(JevDomoApp& app, Shell& shell, std::function<std::string()> mcpURL);

}  // namespace jev
