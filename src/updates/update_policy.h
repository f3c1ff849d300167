#pragma once
// The update policy's pure decisions about guidance receipts, the Claude app's entry and the reconnect words: free
// functions over values, so the surfaces upkeep and the update driver share one reading of a receipt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev::UpdatePolicy {

// The receipt (may be null or of another type) has string "version" == version, string "persona" == persona and
// string "status" == "complete".
bool guidanceReceiptComplete(const nlohmann::json* receipt, const std::string& version, const std::string& persona);
// Complete, or "version" and "persona" match and "status" is "unconfirmed".
bool guidanceReceiptSettled(const nlohmann::json* receipt, const std::string& version, const std::string& persona);
// A Claude app reach raw value as a receipt status: "connected" and "not-installed" give "complete"; "blocked"
// gives "failed" when the operator started the work (inContext) and "unconfirmed" in the background; every other
// value gives "failed".
std::string claudeAppEntryStatus(const std::string& reach, bool inContext);
// One name alone; two joined by " and "; more: all but the last joined by ", ", then `lastJoin` and the last.
std::string spokenList(const std::vector<std::string>& names, const char* lastJoin = " and ");
// "Reconnect <names> after the update"; none for an empty list.
std::optional<std::string> unfinishedGuidanceTitle(const std::vector<std::string>& names);
// "<name> updated and needs to reconnect to <names>. Click to open Connected tools and finish it there."; none
// for an empty list.
std::optional<std::string> unfinishedGuidanceTooltip(const std::string& jevName, const std::vector<std::string>& names);
// The operator's words for a reconnect that failed with `detail` (see the .cpp for the order of the tests).
std::string reconnectFailureWords(const std::string& detail, const std::string& jevName,
                                  const std::optional<std::string>& app);

// ---- Version strings (1.4.2, 1.4.2-beta.1, 2.0+7) ----
enum class VersionOrder { ascending, same, descending };
// The numbers of a version: trimmed of white space and newlines, cut at the first "-" or "+" (empty pieces
// dropped, so leading signs are skipped), split at every "."; each piece a non-empty run of ASCII digits that fits
// a signed 64-bit integer. None for anything else ("1.2a", "1..2", "").
std::optional<std::vector<std::int64_t>> versionParts(std::string_view text);
// Position by position, a missing one counting as 0; none when either has no parts. So 1.2 == 1.2.0 and 1.10 > 1.9.
std::optional<VersionOrder> compareVersions(std::string_view a, std::string_view b);
// The same by the rules above; when they cannot order the two, the strings trimmed of spaces and tabs are equal.
bool sameVersion(std::string_view a, std::string_view b);
// The skipped version while the version installed at the skip (plain string equality) is still installed.
std::optional<std::string> standingSkip(const std::optional<std::string>& skipped,
                                        const std::optional<std::string>& skippedWhileOn, const std::string& installed);

}  // namespace jev::UpdatePolicy
