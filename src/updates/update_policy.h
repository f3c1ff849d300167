#pragma once
// The update policy's pure decisions about guidance receipts, the Claude app's entry and the reconnect words: free
// functions over values, so the surfaces upkeep and the update driver share one reading of a receipt.
#include <optional>
#include <string>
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

}  // namespace jev::UpdatePolicy
