#pragma once
// DeepSeek Harness reads a YAML patch file (a list of operations); the application's MCP client is one "insert"
// operation kept as a managed block between two comment markers. The rest of the file is never parsed.
#include <string>
#include <string_view>
#include <optional>
#include <set>
#include <utility>

namespace jev::DshPatch {

// "jev-domo-" + the server name.
std::string blockName(const std::string& serverName);
// The start and end lines: "# JEV DOMO MANAGED START <block name>" and its end line.
std::pair<std::string, std::string> markers(const std::string& serverName);
// The server name with every character that is not a letter, a number, "-" or "_" as "-", cut to its first 32
// characters.
std::string clientId(const std::string& serverName);
// The text in single quotes, each single quote inside doubled.
std::string quoted(std::string_view text);
// The start line, the insert operation declaring the MCP client, the end line (no line feed after it).
std::string block(const std::string& serverName, const std::string& endpoint, const std::string& key);
// True when the whole text, trimmed of white space and newlines, is an empty YAML list ("[]" or "[ ]"): a file
// the harness created empty, which the block then replaces. A "[]" anywhere else is the operator's YAML.
bool isEmptyList(std::string_view text);
// The patch file's text ("" for a missing file) with the block for the server name in it: a text that is only the
// empty list becomes the block and a line feed; any other takes the splice (ManagedGuidance::withManagedText),
// which also folds the block of a former server name (`retiredMarkers`) into this one. Marker trouble throws
// SetupRequestFailure.
std::string withBlock(const std::string& text, const std::string& serverName, const std::string& endpoint,
                      const std::string& key, const std::set<std::string>& retiredMarkers);
// The text between the first start line and the first end line after it; none when either is missing.
std::optional<std::string> managedBlock(std::string_view text, const std::string& serverName);

}  // namespace jev::DshPatch
