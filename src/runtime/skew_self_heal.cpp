#include "runtime/skew_self_heal.h"

#include <algorithm>
#include <cmath>

#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/main_loop.h"
#include "runtime/stack_probes.h"

namespace jev {

namespace {

constexpr double kBackOff[] = {600, 1800, 5400, 21600};

}  // namespace

SkewSelfHeal::SkewSelfHeal(JevDomoApp& app, StackProbes& probes) : app_(app), probes_(probes) {}
SkewSelfHeal::~SkewSelfHeal() = default;

double SkewSelfHeal::backOffSeconds(int earlierAttempts) {
    return kBackOff[std::clamp(earlierAttempts, 0, 3)];
}

bool SkewSelfHeal::held() {
    return app_.shell().busy() || app_.updates().status().updatingInFlight || app_.updates().status().updateChainActive;
}

void SkewSelfHeal::maybeSelfHealSkew() {
    onMain(life_.guard([this] {
        check();
    }));
}

void SkewSelfHeal::check() {
    if (held()) return;
    if (skewHealNextAttempt && *skewHealNextAttempt > app_.scheduler().now()) return;
    const auto installed = app_.updates().installedAppVersion();
    const bool pending = !installed || *installed != app_.bundledAppVersion();
    const LifeToken::Weak life = life_.weak();
    auto continueOnMain = [this, life, pending](std::optional<std::string> stack) {
        onMain([this, life, pending, stack = std::move(stack)] {
            if (life.alive()) decide(pending, stack);
        });
    };
    if (neighbours.checkStackSkew) {
        neighbours.checkStackSkew(std::move(continueOnMain));
    } else {
        probes_.checkStackSkew(std::move(continueOnMain));
    }
}

void SkewSelfHeal::decide(bool pending, const std::optional<std::string>& stack) {
    if (!stack && !pending) {
        skewHealAttempts = 0;
        skewHealNextAttempt.reset();
        return;
    }
    if (held()) return;
    const double delay = backOffSeconds(skewHealAttempts);
    ++skewHealAttempts;
    skewHealNextAttempt = app_.scheduler().now() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              std::chrono::duration<double>(delay));
    logLine("[update] self-heal attempt " + std::to_string(skewHealAttempts) + ": pending=" + (pending ? "1" : "0") +
            " stack=" + (stack ? *stack : std::string("current")));
    // A set-up machine whose operator has not accepted the current terms gets no update; the attempt counts.
    if (app_.heldForTerms()) return;
    app_.updates().noteUpdateChainStarted();
    if (neighbours.startPendingUpdateWhenIdle) {
        // A stack that is stale while the installed version already matches needs a forced reinstall.
        neighbours.startPendingUpdateWhenIdle(!pending, std::nullopt);
    } else {
        app_.updates().noteUpdateChainEnded();
    }
}

}  // namespace jev
