#pragma once
// Codex's MCP server as a managed block of TOML lines between two comment markers: the application never parses
// the operator's TOML, it only replaces its own block, so every comment and table of the operator's stays.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// The dotted key of a table header line: `[mcp_servers."night owl".env]  # note` gives mcp_servers, night owl,
// env. None for a line that is no table header, for an array-of-tables header ("[[...]]") and for a key it cannot
// read (bare keys, basic strings with their common escapes and literal strings are read).
std::optional<std::vector<std::string>> tableKey(std::string_view line);

// Codex's own `codex mcp add` puts a new server's table right after the last [mcp_servers.*] table of the file,
// and when that is ours, between our marker lines (before the end line, which is a comment TOML carries along with
// whatever follows). Replacing or removing our block would then take the operator's server with it. This moves
// every table between the marker lines of one of our blocks (a name among `markers`, or a block without our
// prefix or without a name: the ones the splice treats as ours) that is not the table of one of our server names or
// one of its sub-tables out of the block: together with the comment lines right above it, byte for byte, after the
// end line, each after one blank line, in their order. Our lines stay where they are. Another install's block is
// left alone. Answers the text unchanged when there is nothing to move, and when the markers do not pair up (the
// splice then refuses with its own sentence).
std::string releasingForeignTables(std::string_view text, const std::set<std::string>& markers);
// The configuration healed before any change of our block: the operator's tables moved out of it
// (releasingForeignTables), then server tables of ours left outside a block whose start line was lost removed.
std::string healed(std::string_view text, const std::set<std::string>& markers);

}  // namespace jev::CodexToml
