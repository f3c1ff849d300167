/*
 * Paces the sweep and the calendar reader with one pair of timers each, a first run and a
 * repeating beat. Callbacks go through the life token, and the destructor cancels whatever is
 * still scheduled.
 */
#include "history/resident_timers.h"

namespace jev {

ResidentTimers::ResidentTimers(Scheduler& scheduler, ResidentWork& work) : scheduler_(scheduler), work_(work) {}

ResidentTimers::~ResidentTimers() {
    restart(sweep_);
    restart(calendar_);
}

void ResidentTimers::restart(Timer& timer) {
    if (timer.repeating) scheduler_.cancel(*timer.repeating);
    if (timer.firstRun) scheduler_.cancel(*timer.firstRun);
    // Forgetting the ids keeps a later restart from cancelling them a second time.
    timer = {};
}

void ResidentTimers::startSessionSweep() {
    restart(sweep_);
    // This beat counts from the start, not from the first run: sweeps come at 90 s, 3600 s, 7200
    // s.
    sweep_.repeating = scheduler_.every(kSessionSweepInterval, life_.guard([this] { work_.runSessionSweep(); }));
    sweep_.firstRun = scheduler_.after(kSessionSweepFirstRun, life_.guard([this] {
        // The one-off timer has fired, so its id is dropped before the work begins.
        sweep_.firstRun.reset();
        work_.runSessionSweep();
        work_.resumeOwedToolHistory();
    }));
}

// The calendar's five-minute beat is counted from its first read (reads at 60 s, 360 s, 660 s, ...).
void ResidentTimers::startCalendarReader() {
    restart(calendar_);
    calendar_.firstRun = scheduler_.after(kCalendarFirstRun, life_.guard([this] {
        calendar_.firstRun.reset();
        calendar_.repeating = scheduler_.every(kCalendarInterval, life_.guard([this] { work_.readCalendarsIfAllowed(); }));
        work_.readCalendarsIfAllowed();
    }));
}

}  // namespace jev
