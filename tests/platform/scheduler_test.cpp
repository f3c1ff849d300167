/*
 * Checks timers under two schedulers: one whose clock moves only when a test advances it, and one
 * driven by the GLib main loop in real time. With the manual clock the tests pin exact order, the
 * time seen inside a callback, cancelling from callbacks, and main-thread work running between
 * timers. The real one is exercised by pumping the main loop until a callback has changed a local
 * variable, with generous time limits.
 */
#include "platform/scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/main_loop.h"

using namespace std::chrono;

namespace jev {
namespace {

TEST(ManualScheduler, FiresDueTimersInTimeOrderWithTheClockAtTheirTime) {
    const auto start = Scheduler::Clock::time_point{} + hours(1000);
    ManualScheduler s(start);
    std::vector<std::pair<std::string, double>> fired;
    // The name is captured by value because the parameter is gone once record returns, while the
    // scheduler and the list outlive the timers.
    auto record = [&](const char* name) {
        return [&, name] { fired.emplace_back(name, duration<double>(s.now() - start).count()); };
    };
    s.after(3, record("c"));
    s.after(1, record("a1"));
    s.after(2, record("b"));
    s.after(1, record("a2"));  // a tie fires in the order it was asked for
    s.after(9, record("late"));
    s.advance(0.5);
    EXPECT_TRUE(fired.empty());
    // 0.5 + 2.5 brings the clock to exactly 3, so a timer due at the very end of an advance still
    // fires.
    s.advance(2.5);
    EXPECT_EQ(fired, (std::vector<std::pair<std::string, double>>{{"a1", 1}, {"a2", 1}, {"b", 2}, {"c", 3}}));
    EXPECT_EQ(s.now(), start + seconds(3));
    EXPECT_EQ(s.pendingCount(), 1u);
}

TEST(ManualScheduler, RepeatingTimerAndCancelInsideCallbacks) {
    ManualScheduler s;
    int ticks = 0;
    int victimRuns = 0;
    TimerId repeating = 0;
    // The callback reads the variable by reference when it runs, inside advance, by which time the
    // returned id has been stored.
    repeating = s.every(1, [&] {
        if (++ticks == 3) s.cancel(repeating);  // cancels itself from its own callback
    });
    const TimerId victim = s.after(2.5, [&] { ++victimRuns; });
    s.after(2, [&] { s.cancel(victim); });  // one timer cancels another that is due later
    s.advance(10);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(victimRuns, 0);
    EXPECT_EQ(s.pendingCount(), 0u);
    s.cancel(12345);  // unknown ids are ignored
}

TEST(ManualScheduler, AdvanceRunsReleasedMainThreadWorkBeforeTheNextTimer) {
    ManualScheduler s;
    std::vector<std::string> order;
    s.after(1, [&] {
        order.push_back("timer 1");
        onMain([&] { order.push_back("main work of timer 1"); });
        s.after(0.5, [&] { order.push_back("timer added at 1"); });
    });
    s.after(2, [&] { order.push_back("timer 2"); });
    // The added timer is due at 1 + 0.5 = 1.5, inside the advance already under way, so it must
    // still run ahead of timer 2.
    s.advance(3);
    EXPECT_EQ(order, (std::vector<std::string>{"timer 1", "main work of timer 1", "timer added at 1", "timer 2"}));
}

TEST(GlibScheduler, FiresForReal) {
    auto s = makeGlibScheduler();
    const auto start = steady_clock::now();
    std::optional<double> firedAfter;
    bool cancelledFired = false;
    s->after(0.05, [&] { firedAfter = duration<double>(steady_clock::now() - start).count(); });
    // Due before the timer being waited for, so if the cancel had no effect it would have fired by
    // the end of the wait.
    const TimerId cancelled = s->after(0.02, [&] { cancelledFired = true; });
    s->cancel(cancelled);
    ASSERT_TRUE(pumpMainUntil([&] { return firedAfter.has_value(); }, seconds(10)));
    EXPECT_GE(*firedAfter, 0.045);
    EXPECT_LT(*firedAfter, 5.0);
    EXPECT_FALSE(cancelledFired);
}

TEST(GlibScheduler, RepeatsUntilCancelledFromItsOwnCallback) {
    auto s = makeGlibScheduler();
    int ticks = 0;
    TimerId id = 0;
    id = s->every(0.01, [&] {
        if (++ticks == 3) s->cancel(id);
    });
    ASSERT_TRUE(pumpMainUntil([&] { return ticks >= 3; }, seconds(10)));
    // About ten more periods of 0.01 s, enough for a timer that survived its cancel to show.
    pumpMainUntil([] { return false; }, milliseconds(100));
    EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace jev
