#pragma once
// Reading a tool's files back after they were written: pure decisions over the texts the tools keep. The surfaces
// service reads the files and asks these; nothing here throws, and anything unexpected reads as "not there".
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "surfaces/tool_config_files.h"

namespace jev::ReadBack {

// A JSON tool file's text holds our entry under `serverName` in "mcpServers", "servers" or "mcp" (the first map
// that is an object and holds an own entry under the name decides). Empty or white text, invalid JSON or a root
// that is not an object: false.
bool jsonHasOwnServer(std::string_view text, const std::string& serverName, const OwnServerFacts& facts);

// The hooks settings `root` carries every expected group: for each event of `expected` (event -> our groups),
// "hooks" is a non-empty object holding an array of objects under the event whose commands include all of the
// expected groups' commands. The operator's own groups may stand beside ours.
bool hooksReadBack(const nlohmann::json& root, const nlohmann::json& expected);

// The output of `claude mcp get <name>` shows our server: the MCP port on 127.0.0.1 or localhost, the launcher
// path or the runtime's MCP container.
bool cliOutputListsOwn(std::string_view output, const std::string& mcpPort, const OwnServerFacts& facts);

// What Claude Code's own check of the server says in a `claude mcp get <name>` listing: the text after the first
// "Status:" (for example "✘ Failed to connect"), followed by " (" + the text after "Issue:" + ")" when the listing
// has that line; none without a status line. The listing names one server, so its first status is that server's.
std::optional<std::string> cliStatus(std::string_view output);
// The status says Claude Code could not reach the server ("Failed to connect"). Any other status (connected, not
// checked in a folder Claude Code does not trust, asking for a sign-in) is no failure of ours.
bool cliStatusFailed(std::string_view status);

}  // namespace jev::ReadBack
