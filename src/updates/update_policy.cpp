#include "updates/update_policy.h"

#include <nlohmann/json.hpp>

#include "app/platform_words.h"
#include "app/text.h"

namespace jev::UpdatePolicy {

namespace {

bool stringEquals(const nlohmann::json& object, const char* key, const std::string& want) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

// A receipt for this version and persona with the given status.
bool receiptIs(const nlohmann::json* receipt, const std::string& version, const std::string& persona,
               const std::string& status) {
    return receipt && receipt->is_object() && stringEquals(*receipt, "version", version) &&
           stringEquals(*receipt, "persona", persona) && stringEquals(*receipt, "status", status);
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

bool guidanceReceiptComplete(const nlohmann::json* receipt, const std::string& version, const std::string& persona) {
    return receiptIs(receipt, version, persona, "complete");
}

bool guidanceReceiptSettled(const nlohmann::json* receipt, const std::string& version, const std::string& persona) {
    return guidanceReceiptComplete(receipt, version, persona) || receiptIs(receipt, version, persona, "unconfirmed");
}

std::string claudeAppEntryStatus(const std::string& reach, bool inContext) {
    if (reach == "connected" || reach == "not-installed") return "complete";
    if (reach == "blocked") return inContext ? "failed" : "unconfirmed";
    return "failed";
}

std::string spokenList(const std::vector<std::string>& names, const char* lastJoin) {
    if (names.empty()) return "";
    if (names.size() == 1) return names.front();
    if (names.size() == 2) return names[0] + " and " + names[1];
    std::string text;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) text += (i ? ", " : "") + names[i];
    return text + lastJoin + names.back();
}

std::optional<std::string> unfinishedGuidanceTitle(const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    return "Reconnect " + spokenList(names) + " after the update";
}

std::optional<std::string> unfinishedGuidanceTooltip(const std::string& jevName, const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    return jevName + " updated and needs to reconnect to " + spokenList(names) + ". " +
           "Click to open Connected tools and finish it there.";
}

std::string reconnectFailureWords(const std::string& detail, const std::string& jevName,
                                  const std::optional<std::string>& app) {
    const std::string lower = toLowerUnicode(detail);
    if (contains(lower, "token"))
        return jevName + " could not find its key for this tool. Turn it off and on again to reconnect.";
    // "macos": the word of this refusal in the details that earlier builds stored in the receipts.
    if (app && (contains(lower, "permission") || contains(lower, "not permitted") || contains(lower, "macos")))
        return PlatformWords::kFilePermissionsAtStart + " did not let " + jevName + " use " + *app +
               "'s settings. Check that its settings file belongs to you and that you can change it, then choose "
               "Reconnect again.";
    if (contains(lower, "entry in the claude app"))
        return jevName + " could not add itself to the Claude app's settings. Quit Claude, then choose Reconnect again.";
    const std::string trimmed = trimWhitespaceAndNewlines(detail);
    if (!trimmed.empty()) return jevName + " could not reconnect here: " + trimmed;
    return jevName + " could not reconnect here. Choose Reconnect to try again.";
}

}  // namespace jev::UpdatePolicy
