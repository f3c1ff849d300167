#pragma once
// Timers and delays. The real scheduler uses GLib timeouts on the main context; tests use ManualScheduler,
// whose clock only moves when the test calls advance(), so 12 s or 300 s behaviours run in milliseconds.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace jev {

using TimerId = std::uint64_t;  // 0 is never a valid id

class Scheduler {
public:
    using Clock = std::chrono::system_clock;
    virtual ~Scheduler() = default;
    // Runs fn once on the main thread after `seconds`.
    virtual TimerId after(double seconds, std::function<void()> fn) = 0;
    // Runs fn on the main thread every `seconds` until cancelled.
    virtual TimerId every(double seconds, std::function<void()> fn) = 0;
    // Cancelling an unknown or finished id does nothing.
    virtual void cancel(TimerId id) = 0;
    // Wall-clock time as this scheduler sees it.
    virtual Clock::time_point now() const = 0;
};

std::unique_ptr<Scheduler> makeGlibScheduler();

class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(Clock::time_point start = Clock::now());
    TimerId after(double seconds, std::function<void()> fn) override;
    TimerId every(double seconds, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    Clock::time_point now() const override { return now_; }

    // Moves the clock forward, firing due timers in time order, and after each one pumps the main context
    // until the work it released (queued with onMain) has run. Must be called on the main thread.
    void advance(double seconds);
    std::size_t pendingCount() const { return timers_.size(); }

private:
    struct Timer {
        Clock::time_point due;
        double interval;  // 0 for one-shot
        std::function<void()> fn;
    };
    Clock::time_point now_;
    TimerId nextId_ = 1;
    std::map<TimerId, Timer> timers_;
};

}  // namespace jev
