/*
 * Turns failed sign-ins into growing delays. A failure is counted under both its address and its
 * account in one table, the table is trimmed, and the larger count sets the wait; failuresOf reads
 * the address count alone. The public calls that touch the table take the mutex, and count and
 * prune rely on it being held.
 */
#include "signin_throttle.h"

#include <algorithm>

namespace jev::runtime {

SignInThrottle::SignInThrottle() : SignInThrottle(Settings{}) {}
SignInThrottle::SignInThrottle(Settings settings) : settings_(settings) {}

std::chrono::milliseconds SignInThrottle::waitAfter(int failures) const {
    const int over = failures - settings_.freeFailures;
    if (over <= 0) return std::chrono::milliseconds(0);
    auto wait = settings_.firstWait;
    // With the default settings failure 6 waits 1 s, failure 7 waits 2 s and failure 10 waits 16
    // s; failure 11 doubles to 32 s and is cut to 30 s. Stopping at the ceiling keeps a long run
    // of failures from overflowing the value.
    for (int i = 1; i < over && wait < settings_.longestWait; ++i) wait *= 2;
    return std::min(wait, settings_.longestWait);
}

int SignInThrottle::count(const std::string& key, Clock::time_point now) {
    Record& r = records_[key];
    if (r.failures > 0 && now - r.last >= settings_.forgetAfter) r.failures = 0;
    ++r.failures;
    r.last = now;
    return r.failures;
}

// Keeps the table bounded: first what is forgotten anyway, then the longest quiet.
void SignInThrottle::prune(Clock::time_point now) {
    if (records_.size() <= settings_.maxTracked) return;
    std::erase_if(records_, [&](const auto& entry) { return now - entry.second.last >= settings_.forgetAfter; });
    while (records_.size() > settings_.maxTracked) {
        auto oldest = std::min_element(records_.begin(), records_.end(),
                                       [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        records_.erase(oldest);
    }
}

int SignInThrottle::failuresOf(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = records_.find("address " + address);
    if (it == records_.end() || now - it->second.last >= settings_.forgetAfter) return 0;
    return it->second.failures;
}

std::chrono::milliseconds SignInThrottle::failed(const std::string& address, const std::string& account,
                                                 Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const int byAddress = count("address " + address, now);
    const int byAccount = count("account " + account, now);
    // Both counts are already copied out, so dropping records here cannot change this answer's
    // wait.
    prune(now);
    return waitAfter(std::max(byAddress, byAccount));
}

}  // namespace jev::runtime
