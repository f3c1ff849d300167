/*
 * Holds a runtime update back while the runtime reports memory work, then hands it over. A chain
 * runs from startPendingUpdateWhenIdle to decide on the main thread and, while the answer is busy,
 * to a delayed re-check that asks again; updateNow cuts the wait short. The wait's start is kept
 * in UpdatesApi, the episode number and the remembered force here. A hand-over that goes through
 * raises the episode, so re-checks and answers carrying an older number fall away.
 */
#include "updates/update_wait.h"

#include <memory>

#include "app/features/updates_api.h"
#include "app/log.h"
#include "app/text.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"

namespace jev {

PendingUpdate::PendingUpdate(PendingUpdateHost& host, UpdatesApi& updates) : host_(host), updates_(updates) {}

std::string PendingUpdate::displayName() {
    const std::string name = trimWhitespaceAndNewlines(host_.jevName());
    return name.empty() ? "Jev" : name;
}

void PendingUpdate::startPendingUpdateWhenIdle(bool force, std::optional<int> episode) {
    if (host_.heldForTerms()) return;
    updates_.noteUpdateChainStarted();
    // The answer may come on any thread: the decision is taken on the main thread.
    host_.memoryWorkActive([this, life = life_.weak(), force, episode](bool busy) {
        // The life token is tested after the hop to the main thread, because this object may be
        // gone by the time the answer arrives; nothing of `this` is touched before that test.
        onMain([this, life, busy, force, episode] {
            if (life.alive()) decide(busy, force, episode);
        });
    });
}

void PendingUpdate::decide(bool busy, bool force, std::optional<int> episode) {
    // A first call carries no episode and passes. A re-check's answer that carries 2 is dropped
    // once a hand-over has raised episode_ to 3.
    if (episode && *episode != episode_) return;
    Scheduler& clock = host_.scheduler();
    const auto now = clock.now();
    const auto waitStart = updates_.status().updateWaitStart;
    const auto started = waitStart.value_or(now);
    const double waited = std::chrono::duration<double>(now - started).count();
    // With no recorded start, waited is 0 and a busy answer begins a wait. With re-checks 300
    // seconds apart, the 10800 second limit is reached at about the 36th, and the update goes
    // ahead even if still busy.
    if (!busy || waited >= kUpdateWaitLimitSeconds) {
        handOverPendingUpdate(force);
        return;
    }
    // Done once per wait. Recording the start again at each re-check would keep waited near zero,
    // and the limit would not be reached.
    if (!waitStart) {
        host_.recordUpdateFailure("update_waiting", kUpdateWaitingDetail);
        updates_.noteUpdateWaitStart(started);
        waitForce_ = force;
        showUpdateWaitingPage();
    }
    host_.setStatus("Waiting to update");
    const int scheduledIn = episode_;
    clock.after(kUpdateRecheckSeconds, life_.guard([this, force, scheduledIn] {
        // Retired by a hand-over, or held by the terms: the chain ends here.
        if (host_.heldForTerms() || scheduledIn != episode_) return;
        startPendingUpdateWhenIdle(force, scheduledIn);
    }));
}

void PendingUpdate::handOverPendingUpdate(bool force) {
    // Launch, the skew check and the self-heal may each start a chain: an update already installing is not
    // started a second time.
    if (updates_.status().updatingInFlight) {
        logLine("[update] a runtime update is already installing; this hand-over is ignored");
        return;
    }
    // Clearing the start turns updateNow into a no-op, and raising the episode retires a re-check
    // that is still scheduled; both are done before the installer is started.
    updates_.noteUpdateWaitStart(std::nullopt);
    ++episode_;
    if (force) host_.requestForceRebuild();
    updates_.noteUpdateChainEnded();
    host_.setStatus("Updating");
    logLine(std::string("[update] handing the runtime update over") + (force ? " (forced)" : ""));
    host_.startJevForUpdate();
}

void PendingUpdate::updateNow() {
    if (!updates_.status().updateWaitStart) return;
    handOverPendingUpdate(waitForce_);
}

void PendingUpdate::showUpdateWaitingPage() {
    // The wait itself goes on without the page when the runtime's own UI is in front.
    if (host_.runtimeWebUIInFront()) return;
    host_.showUpdateWaitingPage({displayName(), host_.bundledAppVersion()});
}

void PendingUpdate::loadStackSkewPage(const std::string& stack) {
    StackSkewView view;
    view.name = displayName();
    view.appVersion = host_.bundledAppVersion();
    view.stack = stack;
    view.nativeMode = host_.domoRuntimeMode() == "native";
    view.logTail = host_.lastScriptLogTail(kSkewLogLines);
    host_.showStackSkewPage(view);
}

}  // namespace jev
