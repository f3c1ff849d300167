#pragma once
// The resident timers of the session sweep and the calendar reader, which the capture service keeps: their
// intervals, first runs and restart rules. The work of each tick is capture's; the timers only pace it. (The
// engine-state poll keeps its own 12 s timer in the runtime.) Starting a timer first cancels the one it replaces,
// so a second start never doubles the ticks. Main thread.
#include <optional>

#include "platform/life_token.h"
#include "platform/scheduler.h"

namespace jev {

// What a tick runs.
class ResidentWork {
public:
    virtual ~ResidentWork() = default;
    // The sweep of all sources.
    virtual void runSessionSweep() = 0;
    // Tools whose history is owed since an earlier pass.
    virtual void resumeOwedToolHistory() = 0;
    virtual void readCalendarsIfAllowed() = 0;
};

class ResidentTimers {
public:
    static constexpr double kSessionSweepInterval = 3600;
    static constexpr double kSessionSweepFirstRun = 90;
    static constexpr double kCalendarInterval = 300;
    static constexpr double kCalendarFirstRun = 60;

    ResidentTimers(Scheduler& scheduler, ResidentWork& work);
    ResidentTimers(const ResidentTimers&) = delete;
    ResidentTimers& operator=(const ResidentTimers&) = delete;
    ~ResidentTimers();

    // Hourly sweeps counted from now, and one 90 s from now that also resumes owed tool history.
    void startSessionSweep();
    // A calendar read 60 s from now and every 5 minutes after it.
    void startCalendarReader();

private:
    struct Timer {
        std::optional<TimerId> repeating;
        std::optional<TimerId> firstRun;
    };
    void restart(Timer& timer);

    Scheduler& scheduler_;
    ResidentWork& work_;
    Timer sweep_;
    Timer calendar_;
    LifeToken life_;
};

}  // namespace jev
