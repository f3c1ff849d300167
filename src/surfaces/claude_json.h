#pragma once
// Our MCP entry in the two JSON files of the Claude programs: Claude Code's ~/.claude.json (written directly only
// when no `claude` command line is found, or for its HTTP form, which holds the key) and the Claude desktop app's
// claude_desktop_config.json. Every other key and every other program's server stays as read; the files are read,
// refused and written through the tool configuration reader and writer (pretty, sorted keys, atomic, 0600).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "surfaces/claude_desktop_reach.h"
#include "surfaces/tool_config_files.h"

namespace jev::ClaudeJson {

namespace fs = std::filesystem;

// The stdio entry of both files: {"command": launcher, "args": []}.
Json stdioEntry(const fs::path& launcher);
// Claude Code's HTTP entry: {"type": "http", "url": MCP endpoint, "headers": {"Authorization": "Bearer <key>"}}.
Json httpEntry(const std::string& mcpURL, const std::string& token);

// "Claude Code already has an MCP server named <S> that does not belong to this Jev": the refusal of both ways of
// registering with Claude Code.
std::string foreignClaudeCodeEntry(const std::string& serverName);
// "Claude already has another connection named <S>. Choose a different name for this Jev before connecting it."
std::string foreignDesktopEntry(const std::string& serverName);

// Puts `entry` under the server name in ~/.claude.json: the folder is created, the file read (its refusals passed
// on, nothing written), an entry of another program under the name refused, our entries under older names
// removed, and the file written.
void writeClaudeCodeEntry(const fs::path& url, const std::string& serverName, const Json& entry,
                          const OwnServerFacts& facts);

// The direct registration: writes the launcher with the key (`writeLauncher`) and puts the stdio entry under the
// server name; when the launcher cannot be written, logs why and puts the HTTP entry with the key instead.
// A foreign entry under the name is refused before the launcher is touched.
void writeClaudeJSONManagedServer(const fs::path& url, const std::string& token, const std::string& serverName,
                                  const OwnServerFacts& facts,
                                  const std::function<fs::path(const std::string& token)>& writeLauncher);

// True when the file holds only white space (false when it is absent, unreadable or has content).
bool configBlank(const fs::path& file);

// Puts the stdio entry under the server name in the Claude app's file: a blank file starts from an empty object;
// a foreign entry under the name is refused and nothing is written; our entries under older names go. After a
// successful write the time is noted in `memory`.
void writeClaudeDesktopServer(const fs::path& file, const fs::path& launcher, const std::string& serverName,
                              const OwnServerFacts& facts, ClaudeDesktopReach::Memory& memory);

// The file's "mcpServers" holds the name with an entry of ours (any read problem: false).
bool registrationPresent(const fs::path& file, const std::string& serverName, const OwnServerFacts& facts);

}  // namespace jev::ClaudeJson
