#pragma once
// Moving this installation's Claude Code registration from project scope to user scope: the decisions over the
// parsed ~/.claude.json, kept pure so that every case is a row of a table. The service's steps (the backup, the
// guarded write, `claude mcp`) are in surfaces_launch.cpp.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace jev::ClaudeScopeMigration {

using Json = nlohmann::json;
// Whether an entry (any JSON value) is this installation's server.
using Owns = std::function<bool(const Json& entry)>;

// The user-scope entry under our server name is ours and starts the launcher, and no project holds an entry of
// ours under any of `names`: nothing to do.
bool alreadyDone(const Json& root, const std::string& name, const std::set<std::string>& names, const Owns& owns);

// `root` with our entries removed from every project's "mcpServers", looked for only under `names` (our current,
// recorded and retired server names) and only where `owns` accepts them; `changed` gets the paths of the
// projects that lost one, in the order of their paths.
Json stripProjectEntries(const Json& root, const std::set<std::string>& names, const Owns& owns,
                         std::vector<std::string>& changed);

// What the user scope holds under our server name.
enum class UserEntry { absent, stdio, httpOurs, httpForeign };
UserEntry userEntry(const Json& root, const std::string& name, const Owns& owns);

// The paths as a bracketed list of quoted strings: ["/a", "/b"].
std::string bracketedList(const std::vector<std::string>& paths);

}  // namespace jev::ClaudeScopeMigration
