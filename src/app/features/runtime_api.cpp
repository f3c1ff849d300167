// The runtime's owned state: the one place it changes and tells its observers.
#include "app/features/runtime_api.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace jev {

std::optional<nlohmann::json> RuntimeApi::dreamHealthRecord() const { return std::nullopt; }
std::optional<nlohmann::json> RuntimeApi::deadProducersRecord() const { return std::nullopt; }

// Ids start at 1 and only count up, so a removed observer's id is not handed out again and 0 is
// never returned.
std::size_t RuntimeApi::onStatusChanged(StatusObserver fn) {
    const std::size_t id = nextObserverId_++;
    statusObservers_.emplace_back(id, std::move(fn));
    return id;
}

// An unknown id removes nothing. An observer removed while a change is being announced may still
// be called in that round.
void RuntimeApi::removeStatusObserver(std::size_t id) {
    std::erase_if(statusObservers_, [id](const auto& entry) { return entry.first == id; });
}

// The change edits a copy, so the old value is there to compare with and setting a flag to the
// value it has tells nobody. If an observer changes the status itself, that inner round finishes
// first, and the observers left in the outer round then get the newer value.
void RuntimeApi::changeStatus(const std::function<void(RuntimeStatus&)>& change) {
    RuntimeStatus next = status_;
    change(next);
    if (next == status_) return;
    status_ = std::move(next);
    // An observer may add or remove observers: walk a copy.
    const auto observers = statusObservers_;
    for (const auto& [id, fn] : observers)
        if (fn) fn(status_);
}

void RuntimeApi::noteOperatorStop() {
    changeStatus([](RuntimeStatus& s) { s.userInitiatedStop = true; });
}

void RuntimeApi::noteOperatorQuit() {
    changeStatus([](RuntimeStatus& s) { s.operatorAskedToQuit = true; });
}

// Clears only the quit flag; a stop noted by noteOperatorStop stays in force.
void RuntimeApi::withdrawOperatorQuit() {
    changeStatus([](RuntimeStatus& s) { s.operatorAskedToQuit = false; });
}

// The first call marks the turn and answers true; later calls answer false until
// clearAutoReviveAttempt or releaseTermsHold clears the mark.
bool RuntimeApi::takeAutoReviveTurn() {
    if (status_.autoReviveAttempted) return false;
    changeStatus([](RuntimeStatus& s) { s.autoReviveAttempted = true; });
    return true;
}

void RuntimeApi::clearAutoReviveAttempt() {
    changeStatus([](RuntimeStatus& s) { s.autoReviveAttempted = false; });
}

// Both flags fall in one change, so observers are told once and never see one cleared without the
// other.
void RuntimeApi::releaseTermsHold() {
    changeStatus([](RuntimeStatus& s) {
        s.userInitiatedStop = false;
        s.autoReviveAttempted = false;
    });
}

void RuntimeApi::noteStartupPageLeft() {
    changeStatus([](RuntimeStatus& s) { s.startupPageShowing = false; });
}

void RuntimeApi::noteTermsStopRunning(bool running) {
    changeStatus([running](RuntimeStatus& s) { s.termsStopRunning = running; });
}

void RuntimeApi::noteLeftDreamScreen() {
    changeStatus([](RuntimeStatus& s) { s.leftDreamScreenThisCycle = true; });
}

void RuntimeApi::leavePendingEntry(LanternEntry entry) {
    changeStatus([&entry](RuntimeStatus& s) { s.pendingEntry = std::move(entry); });
}

void RuntimeApi::clearPendingEntry() {
    changeStatus([](RuntimeStatus& s) { s.pendingEntry.reset(); });
}

// The entry is copied out first, since clearing empties the stored one. With nothing pending the
// answer is none and no observer is called.
std::optional<LanternEntry> RuntimeApi::takePendingEntry() {
    std::optional<LanternEntry> entry = status_.pendingEntry;
    clearPendingEntry();
    return entry;
}

}  // namespace jev
