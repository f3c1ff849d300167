#pragma once
// Keeping one copy of the application's guidance, healing a TOML file whose block lost its start line, and the
// groups of hook commands that the application keeps in tools' hook settings files.
//
// The application's block names change when the assistant is renamed, and a tool may rewrite its own file, so a
// file can hold the guidance under a current and several retired names, or a stray end line with the server
// tables it used to enclose. Everything here is pure (text or decoded JSON in, new values out); the callers read
// and write the files. Start and end words, block names and removingOurs are in managed_text.h.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "fileguard/managed_text.h"

namespace jev::GuidanceDedup {

using Json = nlohmann::json;

// Holds the place of the single block among the kept lines while consolidating: NUL, "JEV-GUIDANCE-BLOCK", NUL.
inline constexpr std::string_view blockPlaceholder{"\0JEV-GUIDANCE-BLOCK\0", 20};

// The two hook scripts recognised by name.
inline constexpr std::string_view recallScript = "jev-recall-first.sh";
inline constexpr std::string_view onboardScript = "jev-onboard-inject.sh";

inline constexpr const char* kConsolidateIncomplete =
    "Cannot safely update a managed instruction block because its markers are incomplete. Jev left the file "
    "unchanged.";
inline constexpr const char* kConsolidateEndBeforeStart =
    "Cannot safely update a managed instruction block because its end marker precedes its start marker. Jev left "
    "the file unchanged.";
inline constexpr const char* kConsolidateUnclosed =
    "Cannot safely update a managed instruction block because a managed block is incomplete. Jev left the file "
    "unchanged.";

// Writes `block` (with its marker lines; trimmed of white space) once: in place of the first of the
// application's blocks, whatever its name among `marker` and `retiredMarkers` (or missing, or without the
// "jev-domo-" prefix); every later copy goes together with one adjoining blank line. Other installs' blocks and
// all other text stay where they are. With no block of the application, the block is appended after one blank
// line to the trimmed text. Throws ManagedText::Unsafe with kConsolidateIncomplete (start and end words
// unbalanced), kConsolidateEndBeforeStart (an end word outside any block) or kConsolidateUnclosed.
std::string consolidatedBlock(std::string_view original, std::string_view marker,
                              const std::set<std::string>& retiredMarkers, std::string_view block);

// Heals a TOML file in which an end line "... MANAGED END <name>" with one of `markers` stands outside any block
// (its start line was removed): the stray end line goes, and so does every "[mcp_servers.<server>]" table of
// that server (sub-tables included) with the lines under it, except comment lines; the next other table ends
// the removal. Answers `original` unchanged when nothing was stranded, "" when nothing is left. Never fails.
std::string healingStrandedTOML(std::string_view original, const std::set<std::string>& markers);

// True when the line, trimmed of spaces and tabs, is a TOML table header ("[a.b]" or "[[a]]", with an
// optional trailing comment).
bool isTomlTableHeader(std::string_view line);

// The commands of one hook group: the "command" strings of its "hooks" list when that is a list of objects (the
// group's own "command" is then ignored), else its own "command" string; empty for anything else.
std::vector<std::string> commands(const Json& group);
// True when one of the group's commands contains the hooks folder path (an empty path matches nothing).
bool isOurs(const Json& group, std::string_view hooksDirPath);
// True when one of the group's commands contains "jev-recall-first.sh".
bool isRecall(const Json& group);

// One event's groups after installing ours (both arrays; anything else counts as no groups): the operator's own
// groups stay, in order, ahead of ours; our previous groups are replaced; a recall group that names the hooks
// folder but was wrapped by the operator stays at its place (only the first), and then ours bring no recall
// group of their own.
Json mergedGroups(const Json& existing, const Json& ours, std::string_view hooksDirPath);

// The server names that the application's hook commands carry (the quoted word after the onboarding or the
// recall script), over every event of the decoded "hooks" object.
std::set<std::string> serverNamesInHooks(const Json& hooks, std::string_view hooksDirPath);

}  // namespace jev::GuidanceDedup
