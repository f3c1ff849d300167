// The resident timers on the manual clock: first runs, intervals and restarts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scheduler.h"
#include "history/resident_timers.h"

namespace {

// Records each call as "name@seconds", counted from start and cut to whole seconds by
// duration_cast. clock has to be set before the first tick, because note reads it without a check.
struct Ticks final : jev::ResidentWork {
    jev::ManualScheduler* clock = nullptr;
    jev::Scheduler::Clock::time_point start;
    std::vector<std::string> seen;
    void note(const char* what) {
        const auto at = std::chrono::duration_cast<std::chrono::seconds>(clock->now() - start).count();
        seen.push_back(std::string(what) + "@" + std::to_string(at));
    }
    void runSessionSweep() override { note("sweep"); }
    void resumeOwedToolHistory() override { note("owed"); }
    void readCalendarsIfAllowed() override { note("calendar"); }
};

// The order of the members matters: timers is built last from the clock and the ticks, and so is
// destroyed first, while both still exist.
struct TimersFixture {
    jev::ManualScheduler clock;
    Ticks ticks;
    jev::ResidentTimers timers{clock, ticks};
    TimersFixture() {
        ticks.clock = &clock;
        ticks.start = clock.now();
    }
    // Advances in steps of `step` seconds up to `until`, so every tick lands on its own second.
    void runTo(double until, double step = 1) {
        // until counts from ticks.start, not from now, so a second call goes on where the first
        // ended: after runTo(30, 30), runTo(3660, 30) begins at t = 30 and makes 121 advances.
        const double done = std::chrono::duration<double>(clock.now() - ticks.start).count();
        for (double t = done; t < until; t += step) clock.advance(step);
    }
};

}  // namespace

TEST(ResidentTimers, FirstRunsAndIntervalsFromTheStartOfPolling) {
    TimersFixture f;
    f.timers.startSessionSweep();
    f.timers.startCalendarReader();
    f.runTo(3660, 30);
    // The calendar runs at 60 and then 300 s apart. The sweep runs at 90, but next at 3600 and not
    // 3690, as its interval counts from the start. The owed work runs once.
    EXPECT_EQ(f.ticks.seen, (std::vector<std::string>{
                                "calendar@60", "sweep@90", "owed@90", "calendar@360", "calendar@660", "calendar@960",
                                "calendar@1260", "calendar@1560", "calendar@1860", "calendar@2160", "calendar@2460",
                                "calendar@2760", "calendar@3060", "calendar@3360", "sweep@3600", "calendar@3660"}));
}

TEST(ResidentTimers, StartingAgainReplacesTheTimersAndNeverDoublesTheTicks) {
    TimersFixture f;
    f.timers.startSessionSweep();
    f.timers.startCalendarReader();
    f.runTo(30, 30);
    // A restart before the first runs moves them to 60 s and 90 s from now.
    f.timers.startSessionSweep();
    f.timers.startCalendarReader();
    f.runTo(3660, 30);
    // The restart came at 30, so the expected times shift by 30. A surviving first timer would
    // show as calendar@60 in front, or as sweep@3600 and calendar@360 further on.
    EXPECT_EQ(f.ticks.seen.front(), "calendar@90");
    EXPECT_EQ(std::count(f.ticks.seen.begin(), f.ticks.seen.end(), "sweep@120"), 1);
    EXPECT_EQ(std::count(f.ticks.seen.begin(), f.ticks.seen.end(), "owed@120"), 1);
    EXPECT_EQ(std::count(f.ticks.seen.begin(), f.ticks.seen.end(), "sweep@3630"), 1);
    EXPECT_EQ(std::count(f.ticks.seen.begin(), f.ticks.seen.end(), "sweep@3600"), 0);
    EXPECT_EQ(std::count(f.ticks.seen.begin(), f.ticks.seen.end(), "calendar@390"), 1);
    EXPECT_EQ(std::count(f.ticks.seen.begin(), f.ticks.seen.end(), "calendar@360"), 0);
    // Only the two repeating timers are left.
    EXPECT_EQ(f.clock.pendingCount(), 2u);
}

TEST(ResidentTimers, TimersEndWithTheirOwner) {
    jev::ManualScheduler clock;
    Ticks ticks;
    ticks.clock = &clock;
    {
        jev::ResidentTimers timers{clock, ticks};
        timers.startSessionSweep();
        timers.startCalendarReader();
    }
    EXPECT_EQ(clock.pendingCount(), 0u);
    // 4000 s passes the first runs and the repeat at 3600, so a timer left behind would have
    // ticked.
    clock.advance(4000);
    EXPECT_TRUE(ticks.seen.empty());
}
