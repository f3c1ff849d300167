#pragma once
// Reading a tool's files back after they were written: pure decisions over the texts the tools keep. The surfaces
// service reads the files and asks these; nothing here throws, and anything unexpected reads as "not there".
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

}  // namespace jev::ReadBack
