/*
 * Notices that the installed or running version differs from the one this build carries and starts
 * the pending update again, with growing waits in between. A check starts on the main thread, asks
 * the stack probe for the running version, and returns to the main thread to decide. The attempt
 * counter and the next-attempt time carry the back-off from one check to the next.
 */
#include "runtime/skew_self_heal.h"

#include <algorithm>
#include <cmath>

#include "app/log.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"
#include "runtime/runtime_core.h"
#include "runtime/runtime_host.h"
#include "updates/update_hand_over.h"
#include "runtime/stack_probes.h"

namespace jev {

namespace {

constexpr double kBackOff[] = {600, 1800, 5400, 21600};

}  // namespace

SkewSelfHeal::SkewSelfHeal(RuntimeCore& core, SharedHost& host, UpdateHandOver& updates, Scheduler& scheduler,
                           StackSkewSource& stack)
    : core_(core), host_(host), updates_(updates), scheduler_(scheduler), stack_(stack) {}
SkewSelfHeal::~SkewSelfHeal() = default;

// Negative counts use the first entry and counts above 3 use the last, so the index stays inside
// the table.
double SkewSelfHeal::backOffSeconds(int earlierAttempts) {
    return kBackOff[std::clamp(earlierAttempts, 0, 3)];
}

bool SkewSelfHeal::held() {
    return host_.busy() || updates_.updatingInFlight() || updates_.updateChainActive();
}

void SkewSelfHeal::maybeSelfHealSkew() {
    onMain(life_.guard([this] {
        check();
    }));
}

void SkewSelfHeal::check() {
    if (held()) return;
    // Tested before the probe, so no request goes out while the back-off still runs.
    if (skewHealNextAttempt && *skewHealNextAttempt > scheduler_.now()) return;
    const auto installed = updates_.installedAppVersion();
    // An unknown installed version counts as pending, just like a different one.
    const bool pending = !installed || *installed != core_.bundledAppVersion();
    const LifeToken::Weak life = life_.weak();
    auto continueOnMain = [this, life, pending](std::optional<std::string> stack) {
        onMain([this, life, pending, stack = std::move(stack)] {
            // The probe may answer after this object is gone, so `this` is touched only after the
            // life check on the main thread.
            if (life.alive()) decide(pending, stack);
        });
    };
    stack_.checkStackSkew(std::move(continueOnMain));
}

void SkewSelfHeal::decide(bool pending, const std::optional<std::string>& stack) {
    if (!stack && !pending) {
        skewHealAttempts = 0;
        skewHealNextAttempt.reset();
        return;
    }
    // Asked again because the application may have become busy, or an update may have begun, while
    // the probe was under way.
    if (held()) return;
    // The delay is taken before the counter grows: the first attempt waits 600 s and leaves the
    // counter at 1, so the second waits 1800 s.
    const double delay = backOffSeconds(skewHealAttempts);
    ++skewHealAttempts;
    skewHealNextAttempt = scheduler_.now() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              std::chrono::duration<double>(delay));
    logLine("[update] self-heal attempt " + std::to_string(skewHealAttempts) + ": pending=" + (pending ? "1" : "0") +
            " stack=" + (stack ? *stack : std::string("current")));
    // A set-up machine whose operator has not accepted the current terms gets no update; the attempt counts.
    if (core_.heldForTerms()) return;
    // Set before the update is started, so held() turns further checks away while the chain is
    // active.
    updates_.setUpdateChainActive(true);
    // A stack that is stale while the installed version already matches needs a forced reinstall.
    updates_.startPendingUpdateWhenIdle(!pending, std::nullopt);
}

}  // namespace jev
