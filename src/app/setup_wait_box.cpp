/*
 * Keeps one process-wide record of download progress and the last trouble shown; readers get
 * copies, which may be out of date but are never half written.
 */
#include "app/setup_wait_box.h"

namespace jev {

SetupWaitHeld SetupWaitBox::held() const {
    std::lock_guard guard(lock_);
    return held_;
}

SetupWaitShown SetupWaitBox::trouble() const {
    std::lock_guard guard(lock_);
    return trouble_;
}

bool SetupWaitBox::changeHeld(const std::function<bool(SetupWaitHeld&)>& change) {
    std::lock_guard guard(lock_);
    // Runs with the non-recursive lock held: calling the box from `change` would deadlock.
    return change(held_);
}

void SetupWaitBox::resetHeld() {
    std::lock_guard guard(lock_);
    held_ = SetupWaitHeld{false, 0, 0, 1, 1};
}

void SetupWaitBox::setTrouble(SetupWaitShown shown) {
    std::lock_guard guard(lock_);
    trouble_ = std::move(shown);
}

void SetupWaitBox::clear() {
    std::lock_guard guard(lock_);
    held_ = SetupWaitHeld{};
    trouble_ = SetupWaitShown{};
}

SetupWaitBox& setupWait() {
    static SetupWaitBox box;
    return box;
}

}  // namespace jev
