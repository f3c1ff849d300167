#pragma once
// Codex's MCP server as a managed block of TOML lines between two comment markers: the application never parses
// the operator's TOML, it only replaces its own block, so every comment and table of the operator's stays.
#include <set>
#include <string>
#include <string_view>

namespace jev::CodexToml {

// "jev-domo-" + the server name.
std::string blockName(const std::string& serverName);
// Backslashes doubled, then double quotes escaped, then line feeds as "\n": the text fit between double quotes.
std::string quoted(std::string_view text);
// The start line, the "[mcp_servers."<name>"]" table with its url and Authorization header, and the end line
// (no line feed after it).
std::string block(const std::string& serverName, const std::string& endpoint, const std::string& key);
// The names of our blocks in the Codex configuration: the current server name's, the one recorded for
// "codex" when there is one, and every retired marker.
std::set<std::string> configMarkers(const std::string& serverName, const std::string* recordedName,
                                    const std::set<std::string>& retiredMarkers);

}  // namespace jev::CodexToml
