#include "app/setup_facts.h"

namespace jev {

std::optional<SetupReportFacts::Stop> SetupFactsState::stop() const {
    std::lock_guard guard(lock_);
    return stop_;
}

bool SetupFactsState::recordStopIfNone(const SetupReportFacts::Stop& stop) {
    std::lock_guard guard(lock_);
    if (stop_) return false;
    stop_ = stop;
    return true;
}

void SetupFactsState::clear() {
    std::lock_guard guard(lock_);
    stop_.reset();
}

SetupFactsState& setupFacts() {
    static SetupFactsState state;
    return state;
}

}  // namespace jev
