/*
 * Two timer services behind one interface: one hands each timer to GLib as a timeout source, the
 * other keeps timers in a map and fires them only from advance(). In the GLib one a heap Entry
 * carries the callback and belongs to its source, while sources_ maps the id to that source so it
 * can be removed. Both run a copy of the callback, because its body may cancel the timer that
 * holds it.
 */
#include "platform/scheduler.h"

#include <glib.h>

#include <cmath>
#include <unordered_map>

#include "platform/main_loop.h"

namespace jev {
namespace {

class GlibScheduler final : public Scheduler {
public:
    ~GlibScheduler() override {
        // Removing a source also runs destroy, which frees its Entry, so no timeout is left
        // holding a dangling owner pointer.
        for (auto& [id, source] : sources_) g_source_remove(source);
    }

    TimerId after(double seconds, std::function<void()> fn) override { return add(seconds, std::move(fn), false); }
    TimerId every(double seconds, std::function<void()> fn) override { return add(seconds, std::move(fn), true); }

    void cancel(TimerId id) override {
        auto it = sources_.find(id);
        if (it == sources_.end()) return;
        g_source_remove(it->second);
        sources_.erase(it);
    }

    Clock::time_point now() const override { return Clock::now(); }

private:
    struct Entry {
        GlibScheduler* owner;
        TimerId id;
        bool repeat;
        std::function<void()> fn;
    };

    static gboolean fire(gpointer data) {
        auto* e = static_cast<Entry*>(data);
        // A one-shot leaves the map before its body runs, so cancelling its own id there finds
        // nothing and GLib removes the source once, through the return value.
        if (!e->repeat) e->owner->sources_.erase(e->id);
        // Copy: the body may cancel this very timer, which frees the entry.
        auto fn = e->fn;
        // Read before the call too, since the entry may be gone when fn returns.
        bool repeat = e->repeat;
        fn();
        return repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
    static void destroy(gpointer data) { delete static_cast<Entry*>(data); }

    TimerId add(double seconds, std::function<void()> fn, bool repeat) {
        const TimerId id = nextId_++;
        // Rounded to whole milliseconds and never negative: 0.25 gives 250, while 0.0004 and -1
        // both give 0.
        const guint ms = static_cast<guint>(std::max(0.0, std::round(seconds * 1000.0)));
        // g_timeout_add (not the _seconds variant, which coalesces wake-ups and drifts by up to a second).
        guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &GlibScheduler::fire,
                                          new Entry{this, id, repeat, std::move(fn)}, &GlibScheduler::destroy);
        sources_[id] = source;
        return id;
    }

    TimerId nextId_ = 1;
    std::unordered_map<TimerId, guint> sources_;
};

}  // namespace

std::unique_ptr<Scheduler> makeGlibScheduler() { return std::make_unique<GlibScheduler>(); }

ManualScheduler::ManualScheduler(Clock::time_point start) : now_(start) {}

static Scheduler::Clock::duration toDuration(double seconds) {
    return std::chrono::duration_cast<Scheduler::Clock::duration>(std::chrono::duration<double>(seconds));
}

TimerId ManualScheduler::after(double seconds, std::function<void()> fn) {
    const TimerId id = nextId_++;
    timers_[id] = Timer{now_ + toDuration(seconds), 0, std::move(fn)};
    return id;
}

TimerId ManualScheduler::every(double seconds, std::function<void()> fn) {
    const TimerId id = nextId_++;
    timers_[id] = Timer{now_ + toDuration(seconds), seconds, std::move(fn)};
    return id;
}

void ManualScheduler::cancel(TimerId id) { timers_.erase(id); }

// With a timer every 2 s, advance(5) from zero fires it at 2 and 4, leaves it due at 6 and ends
// with the clock at 5.
void ManualScheduler::advance(double seconds) {
    const auto target = now_ + toDuration(seconds);
    // Work already queued runs at the old time first, so timers it sets can still fire within this
    // advance.
    pumpMainPending();
    for (;;) {
        // The earliest due timer (ties in creation order).
        auto next = timers_.end();
        // Searched afresh each round because callbacks may add or cancel timers. The map is sorted
        // by rising id, so the strict comparison keeps the older timer on a tie.
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.due <= target && (next == timers_.end() || it->second.due < next->second.due)) next = it;
        if (next == timers_.end()) break;
        // A callback sees its own due time as now: after(1) called from a timer firing at 2 is due
        // at 3.
        now_ = next->second.due;
        auto fn = next->second.fn;
        // Rescheduled or erased before fn runs, because the callback may cancel this timer and
        // leave the iterator invalid.
        if (next->second.interval > 0)
            next->second.due += toDuration(next->second.interval);
        else
            timers_.erase(next);
        fn();
        pumpMainPending();
    }
    now_ = target;
    pumpMainPending();
}

}  // namespace jev
