/*
 * Turns an appcast item and the stored skip into a decision, and that decision into the text of an
 * alert. The item's floor and the standing skip feed skipAnswer, whose result picks the first line
 * of the alert. The skip record is two defaults keys, written together and removed together. Each
 * read judges them against the installed version, so a stale pair already counts as no skip before
 * forgetIfSpent clears it.
 */
#include "updates/update_offer.h"

#include "app/log.h"
#include "app/text.h"
#include "platform/defaults.h"
#include "updates/release_notes.h"
#include "updates/update_policy.h"

namespace jev {

namespace UpdatePolicy {

std::string describe(const SkipAnswer& answer) {
    switch (answer.kind) {
        case SkipAnswer::Kind::afterASkip: return "afterASkip(skipped: " + answer.version + ")";
        case SkipAnswer::Kind::securityFloor: return "securityFloor(floor: " + answer.version + ")";
        case SkipAnswer::Kind::allowed: break;
    }
    return "allowed";
}

std::optional<std::string> securityFloor(const AppcastItem& item) {
    const auto it = item.properties.find(kCriticalUpdateProperty);
    if (it != item.properties.end() && !it->second.empty()) return it->second;
    if (item.isCritical) return item.displayVersion;
    return std::nullopt;
}

SkipAnswer skipAnswer(const std::string& installed, const std::string& offered,
                      const std::optional<std::string>& floor, const std::optional<std::string>& standing) {
    // The floor is tested before the skip, so an update that meets both cases gives the security
    // reason. With 1.3 installed, 1.5 offered and a floor of 1.4.0, installed is earlier and
    // offered is not, which gives securityFloor with 1.4.0.
    if (floor) {
        const std::string trimmed = trimWhitespaceAndNewlines(*floor);
        if (!trimmed.empty()) {
            const auto installedVsFloor = compareVersions(installed, trimmed);
            const auto offeredVsFloor = compareVersions(offered, trimmed);
            // A comparison without a result leaves its flag false, so a floor that cannot be read
            // as a version still forbids the skip.
            const bool installedHasIt = installedVsFloor && *installedVsFloor != VersionOrder::ascending;
            const bool offeredLacksIt = offeredVsFloor && *offeredVsFloor == VersionOrder::ascending;
            if (!installedHasIt && !offeredLacksIt) return {SkipAnswer::Kind::securityFloor, trimmed};
        }
    }
    // The comparison is by number, so a skipped 1.5 offered again as 1.5.0 is the same update and
    // may be skipped again.
    if (standing && !sameVersion(*standing, offered)) return {SkipAnswer::Kind::afterASkip, *standing};
    return {};
}

UpdateFoundAlert updateFoundAlert(const AppcastItem& item, const SkipAnswer& answer) {
    std::vector<std::string> lines;
    // Any answer but securityFloor gets the second wording, allowed included, so call this only
    // for an update that may not be skipped.
    lines.push_back(answer.kind == SkipAnswer::Kind::securityFloor
                        ? "This update carries a security fix, so it cannot be skipped."
                        : "You skipped the last update, so this one installs next.");
    const std::vector<std::string> notes =
        releaseNoteLines(plainTextFromHTMLFragment(item.itemDescription.value_or("")));
    if (!notes.empty()) {
        // The empty element becomes the blank line between reason and notes once the lines are
        // joined.
        lines.emplace_back();
        for (std::size_t i = 0; i < notes.size() && i < kAlertNoteLines; ++i) lines.push_back("\u2022 " + notes[i]);
    }
    UpdateFoundAlert alert;
    alert.message = "Jev " + item.displayVersion + " is ready to install";
    for (std::size_t i = 0; i < lines.size(); ++i) alert.informative += (i ? "\n" : "") + lines[i];
    alert.buttons = {"Install update", "Remind me later"};
    return alert;
}

}  // namespace UpdatePolicy

namespace UpdateSkipRecord {

std::optional<std::string> standing(const Defaults& defaults, const std::string& installed) {
    return UpdatePolicy::standingSkip(defaults.string(kSkippedKey), defaults.string(kWhileOnKey), installed);
}

void remember(Defaults& defaults, const std::string& skipped, const std::string& installed) {
    defaults.setString(kSkippedKey, skipped);
    defaults.setString(kWhileOnKey, installed);
    logLine("[update] operator skipped " + skipped + " while on " + installed);
}

void forgetIfSpent(Defaults& defaults, const std::string& installed) {
    // A skipped version without its partner key does not stand either, so half a record is removed
    // too.
    if (!defaults.string(kSkippedKey) || standing(defaults, installed)) return;
    defaults.remove(kSkippedKey);
    defaults.remove(kWhileOnKey);
    logLine("[update] an update installed since the last skip; the skip is spent");
}

}  // namespace UpdateSkipRecord

}  // namespace jev
