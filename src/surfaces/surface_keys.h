#pragma once
// The key a connected tool already holds for the runtime's MCP endpoint: in the Authorization header of its MCP
// entry, in its Codex server table, or in its DeepSeek Harness block. Reconnecting reuses it while the runtime
// still accepts it. Every reader is read-only and stateless; text that cannot be read holds nothing.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace jev::SurfaceKeys {

// The common rule: a text value, trimmed of spaces and tabs, with a leading "Bearer " (any case) dropped and the
// rest trimmed again; a non-empty rest is the key. Anything else gives none.
std::optional<std::string> bearer(const nlohmann::json& value);
std::optional<std::string> bearer(std::string_view value);

// A JSON tool file's text: the entry `entryName` under "mcpServers", "servers" or "mcp" (in that order), its
// "headers" then "http_headers" Authorization.
std::optional<std::string> fromJSON(std::string_view text, const std::string& entryName);
// Codex's config.toml text: the Authorization inside our "[mcp_servers.<name>]" table (plain or quoted header).
std::optional<std::string> fromCodexTOML(std::string_view text, const std::string& serverName);
// The text of our DeepSeek Harness block: its first "Authorization:" line.
std::optional<std::string> fromDSHBlock(std::string_view block);

}  // namespace jev::SurfaceKeys
