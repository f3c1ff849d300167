#pragma once
// Holds the machine awake (idle sleep only; the operator's own suspend stays free) while the runtime dreams or
// imports, unless it runs on a battery whose charge is known. Main thread only.
#include <optional>
#include <string>

#include "platform/power.h"

namespace jev {

namespace KeepAwakePolicy {
// The reason shown to the system for the hold: name + " is reading your memories" while importing, else
// name + " is dreaming".
std::string reason(const std::string& name, bool importing);
}  // namespace KeepAwakePolicy

class KeepAwake {
public:
    KeepAwake(IdleInhibitor& inhibitor, const PowerSource& power);
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // Not working: releases. On battery with a known charge: releases. Otherwise holds with the policy's reason,
    // keeping an existing hold whose reason is the same and replacing one whose reason differs.
    void update(bool working, bool importing, const std::string& name);
    // Ends a held activity ("[keep-awake] released"); nothing when none is held.
    void release();

    // Both set while an activity is held, both none otherwise.
    const std::optional<InhibitHandle>& activity() const { return activity_; }
    const std::optional<std::string>& heldReason() const { return heldReason_; }

private:
    IdleInhibitor& inhibitor_;
    const PowerSource& power_;
    std::optional<InhibitHandle> activity_;
    std::optional<std::string> heldReason_;
};

}  // namespace jev
