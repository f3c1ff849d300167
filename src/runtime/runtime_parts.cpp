/*
 * Repeats a health check until it succeeds or its attempts run out. Each result hops to the main
 * thread, where it ends the wait or schedules a pause, and the next check starts after that pause.
 * One shared record carries the counter and callbacks through these steps, and a life token drops
 * late steps once the owner is gone.
 */
#include "runtime/runtime_parts.h"

#include <memory>

#include "platform/main_loop.h"
#include "platform/scheduler.h"
#include "runtime/runtime_core.h"

namespace jev {

namespace {
constexpr double kHealthPause = 2.0;
}  // namespace

void HealthWait::wait(int maxAttempts, std::function<void(int)> onAttempt, std::function<void(bool)> completion) {
    struct Wait {
        int limit;
        int counter = 1;
        std::function<void(int)> onAttempt;
        std::function<void(bool)> completion;
        std::function<void()> check;
    };
    auto wait = std::make_shared<Wait>(Wait{maxAttempts, 1, std::move(onAttempt), std::move(completion), {}});
    const LifeToken::Weak life = life_.weak();
    RuntimeCore* a = &core_;
    Scheduler* scheduler = &scheduler_;
    // The check is stored inside the record it uses, so a strong pointer here would be a cycle
    // that keeps the record alive after the wait is abandoned.
    std::weak_ptr<Wait> weakWait = wait;
    wait->check = [a, scheduler, life, weakWait] {
        auto w = weakWait.lock();
        if (!w) return;
        a->checkHealth([scheduler, life, w](bool healthy) {
            onMain([scheduler, life, w, healthy] {
                if (!life.alive()) return;
                if (healthy) {
                    auto done = std::move(w->completion);
                    w->check = nullptr;
                    if (done) done(true);
                    return;
                }
                // With a limit of 3, failures at counters 1 and 2 each schedule another check; the
                // failure at 3 completes with false, after two pauses.
                if (w->limit <= RuntimeApi::kNoLimit || w->counter < w->limit) {
                    scheduler->after(kHealthPause, [life, w] {
                        if (!life.alive()) return;
                        ++w->counter;
                        if (w->onAttempt) w->onAttempt(w->counter);
                        if (w->check) w->check();
                    });
                    return;
                }
                auto done = std::move(w->completion);
                w->check = nullptr;
                if (done) done(false);
            });
        });
    };
    // The pending check or pause holds the wait; it goes when the wait ends.
    wait->check();
}

}  // namespace jev
