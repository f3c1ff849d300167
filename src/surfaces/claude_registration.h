#pragma once
// Where our server is registered in Claude Code's ~/.claude.json (at user scope and in each project), how to take
// it out, and what is left to tell the operator after Claude was switched off. Pure functions over the parsed
// document; entries that `owns` rejects are never touched.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev::ClaudeRegistration {

using Json = nlohmann::json;
// Whether an entry (absent: a null pointer) is this application's own.
using Owns = std::function<bool(const Json*)>;

// "user" when the top-level "mcpServers" holds our entry under the name, then "project <path>" for each project
// that does, in ascending path order.
std::vector<std::string> locations(const Json& root, const std::string& name, const Owns& owns);

// The root without our entries under the name. A top-level map left empty goes; a project's stays, empty.
Json removingOwn(Json root, const std::string& name, const Owns& owns);

// The sentence naming where Claude is still connected, or none when nothing is left.
std::optional<std::string> offGap(const std::vector<std::string>& claudeCodeLeft, bool cliStillLists,
                                  bool desktopLeft);

// The application name used in texts about protected data: "the Claude app", "VS Code", "AnythingLLM".
std::optional<std::string> protectedAppName(std::string_view surface);

}  // namespace jev::ClaudeRegistration
