/*
 * Calls the look on the caller's own thread, again and again, until it reports done or its text
 * has stood still for the quiet time.
 */
#include "support/progress_wait.h"

#include <thread>

namespace jev::test {

std::string ProgressWait::says() const {
    return std::string(done ? "done" : "nothing moved") + " after " + std::to_string(waited.count()) +
           " ms; last seen: " + seen;
}

ProgressWait waitOnProgress(const std::function<ProgressLook()>& look, std::chrono::milliseconds every,
                            std::chrono::milliseconds quiet) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto moved = started;
    ProgressWait wait;
    for (bool first = true;; first = false) {
        ProgressLook now = look();
        // The quiet time restarts at each change and the first look always counts as one, so an
        // empty first text starts the clock too.
        if (first || now.seen != wait.seen) moved = Clock::now();
        wait.done = now.done;
        wait.seen = std::move(now.seen);
        wait.waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        if (wait.done || Clock::now() - moved >= quiet) return wait;
        std::this_thread::sleep_for(every);
    }
}

}  // namespace jev::test
