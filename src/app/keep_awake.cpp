/*
 * Turns the engine's state into at most one hold against idle sleep.
 * DesktopPresence::holdAwakeForWork reduces the state to two flags, and KeepAwake::update then
 * takes, keeps, swaps or drops the hold. The handle and its reason are set and cleared together,
 * which lets a repeated update see that nothing changed.
 */
#include "app/keep_awake.h"

#include "app/desktop_presence.h"
#include "app/log.h"

namespace jev {

std::string KeepAwakePolicy::reason(const std::string& name, bool importing) {
    return name + (importing ? " is reading your memories" : " is dreaming");
}

KeepAwake::KeepAwake(IdleInhibitor& inhibitor, const PowerSource& power) : inhibitor_(inhibitor), power_(power) {}

void KeepAwake::update(bool working, bool importing, const std::string& name) {
    if (!working) {
        release();
        return;
    }
    // A battery whose charge is unknown (or an unreadable power source) is treated like mains: the work goes on
    // with the machine awake.
    const PowerState power = power_.read();
    // The level itself is not weighed: on battery, a known 100 percent releases just as 5 percent
    // does.
    if (!power.onMains && power.batteryPercent) {
        release();
        return;
    }
    const std::string reason = KeepAwakePolicy::reason(name, importing);
    if (activity_ && heldReason_ == reason) return;
    // The old handle must be given back before activity_ is overwritten, for instance when
    // dreaming turns into importing and the reason changes.
    release();
    activity_ = inhibitor_.hold(reason);
    heldReason_ = reason;
    logLine("[keep-awake] holding: " + reason);
}

void KeepAwake::release() {
    if (!activity_) return;
    inhibitor_.release(*activity_);
    activity_.reset();
    heldReason_.reset();
    logLine("[keep-awake] released");
}

void DesktopPresence::holdAwakeForWork(JevState jevState) {
    // Every other state, unknown included, counts as not working and ends the hold.
    const bool working = jevState == JevState::importing || jevState == JevState::dreaming;
    keepAwake_.update(working, jevState == JevState::importing, host_.displayName());
}

}  // namespace jev
