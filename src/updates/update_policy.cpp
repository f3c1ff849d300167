/*
 * Reads guidance receipts, words the reconnect notices and compares version strings, keeping no
 * state between calls. Both receipt tests go through receiptIs, and the notices share spokenList
 * for their names. The version functions form a chain: sameVersion asks compareVersions, which
 * asks versionParts, and an empty result passed up that chain means the order is unknown, not that
 * the versions are equal.
 */
#include "updates/update_policy.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "app/platform_words.h"
#include "app/text.h"

namespace jev::UpdatePolicy {

namespace {

// The type is tested before get_ref, which throws when the value is not a string. A missing key or
// a number is simply no match.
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
    // Two names ignore `lastJoin`; it counts from three on and must bring its own spaces. With ",
    // and " three names read "A, B, and C".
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
    // The tests below look for lower-case words in the lowered text, and the first match wins: a
    // detail with both "token" and "permission" gets the key wording. Without `app` a permission
    // detail falls through and is normally quoted at the end.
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
    // The quoted text comes from `detail` and not from `lower`, so the operator sees its own
    // capitals.
    const std::string trimmed = trimWhitespaceAndNewlines(detail);
    if (!trimmed.empty()) return jevName + " could not reconnect here: " + trimmed;
    return jevName + " could not reconnect here. Choose Reconnect to try again.";
}

std::optional<std::vector<std::int64_t>> versionParts(std::string_view text) {
    const std::string trimmed = trimWhitespaceAndNewlines(text);
    // The first non-empty piece between "-" and "+" signs.
    std::string first;
    // A sign at the current position gives an empty piece and is stepped over. For "-1.4.2-beta"
    // the first round moves `at` to 1, and the second takes "1.4.2" and stops.
    for (std::size_t at = 0; at <= trimmed.size();) {
        const std::size_t end = std::min(trimmed.find_first_of("-+", at), trimmed.size());
        if (end > at) {
            first = trimmed.substr(at, end - at);
            break;
        }
        at = end + 1;
    }
    std::vector<std::int64_t> parts;
    std::size_t at = 0;
    while (true) {
        const std::size_t dot = first.find('.', at);
        const std::string piece = first.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        // Covers a text with no piece at all as well as a dot at the start or end: "1.2." leaves
        // an empty piece after its last dot.
        if (piece.empty()) return std::nullopt;
        std::int64_t value = 0;
        for (const char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            const int digit = c - '0';
            // Tested before the multiplication, since signed overflow is undefined. The largest
            // value, ending in 807, still passes; with a last digit of 8 the bound drops by one
            // and the number is refused.
            if (value > (INT64_MAX - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        parts.push_back(value);
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    return parts;
}

std::optional<VersionOrder> compareVersions(std::string_view a, std::string_view b) {
    const auto left = versionParts(a);
    const auto right = versionParts(b);
    if (!left || !right) return std::nullopt;
    const std::size_t n = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < n; ++i) {
        // For 1.2 against 1.2.1 the third position compares 0 with 1, giving ascending.
        // versionParts has cut any suffix, so 1.4.2-beta.1 and 1.4.2 come out the same.
        const std::int64_t x = i < left->size() ? (*left)[i] : 0;
        const std::int64_t y = i < right->size() ? (*right)[i] : 0;
        if (x != y) return x < y ? VersionOrder::ascending : VersionOrder::descending;
    }
    return VersionOrder::same;
}

bool sameVersion(std::string_view a, std::string_view b) {
    // The text comparison is reached only when at least one side is unreadable: "nightly" equals
    // "nightly ", while "1.2a" and "1.2" differ.
    if (const auto order = compareVersions(a, b)) return *order == VersionOrder::same;
    return trimSpacesAndTabs(a) == trimSpacesAndTabs(b);
}

std::optional<std::string> standingSkip(const std::optional<std::string>& skipped,
                                        const std::optional<std::string>& skippedWhileOn, const std::string& installed) {
    // Exact text is stricter than sameVersion: a skip made on "1.4" ends when "1.4.0" is
    // installed. An empty skipped version counts as no skip.
    if (skipped && !skipped->empty() && skippedWhileOn && *skippedWhileOn == installed) return skipped;
    return std::nullopt;
}

}  // namespace jev::UpdatePolicy
