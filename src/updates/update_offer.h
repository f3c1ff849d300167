#pragma once
// What an offered application update may ask of the operator: whether it may be skipped (a security floor, or a
// second skip in a row, may not), the alert the application shows in place of the engine's prompt when it may not,
// and the skip record in the defaults that remembers one skip while the version it was made on stays installed.
#include <optional>
#include <string>
#include <vector>

#include "platform/updater.h"

namespace jev {

class Defaults;

// The item property that holds the version of a critical update's floor (its version attribute, when given).
inline constexpr const char* kCriticalUpdateProperty = "criticalUpdate";

namespace UpdatePolicy {

struct SkipAnswer {
    enum class Kind { afterASkip, securityFloor, allowed };
    Kind kind = Kind::allowed;
    std::string version;  // the skipped version, or the floor; empty for allowed
    bool operator==(const SkipAnswer&) const = default;
};

// "afterASkip(skipped: 1.5.0)", "securityFloor(floor: 1.4.0)", "allowed": the log's description.
std::string describe(const SkipAnswer& answer);

// The floor below which the installed version lacks a security fix: the critical element's version when it is
// not empty (untrimmed), else the offered version itself for an item marked critical, else none.
std::optional<std::string> securityFloor(const AppcastItem& item);

// The decision: a floor that is not blank, unless installed is the same as or later than it or offered is earlier
// than it (an unreadable comparison counts as neither), gives securityFloor with the trimmed floor; otherwise a
// standing skip of another version than the offered one gives afterASkip; otherwise allowed.
SkipAnswer skipAnswer(const std::string& installed, const std::string& offered,
                      const std::optional<std::string>& floor, const std::optional<std::string>& standingSkip);

// The application's own alert for an update that may not be skipped.
struct UpdateFoundAlert {
    std::string message;      // "Jev <display version> is ready to install"
    std::string informative;  // the reason, then an empty line and up to six bulleted note lines
    std::vector<std::string> buttons;  // "Install update" (the default), "Remind me later"
    bool operator==(const UpdateFoundAlert&) const = default;
};
inline constexpr std::size_t kAlertNoteLines = 6;
UpdateFoundAlert updateFoundAlert(const AppcastItem& item, const SkipAnswer& answer);

}  // namespace UpdatePolicy

// The one skip the operator made in the engine's prompt, in the defaults jevSkippedUpdateVersion and
// jevSkippedUpdateWhileOn.
namespace UpdateSkipRecord {
inline constexpr const char* kSkippedKey = "jevSkippedUpdateVersion";
inline constexpr const char* kWhileOnKey = "jevSkippedUpdateWhileOn";
// The skipped version while the version it was skipped on is still installed.
std::optional<std::string> standing(const Defaults& defaults, const std::string& installed);
void remember(Defaults& defaults, const std::string& skipped, const std::string& installed);
// Removes a skip that no longer stands (another version was installed since), with a log line.
void forgetIfSpent(Defaults& defaults, const std::string& installed);
}  // namespace UpdateSkipRecord

}  // namespace jev
