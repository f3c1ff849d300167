// The check of a collected hosted key: one question to the hosted model with the key, judged as the model step's
// hosted check judges it. A pass verifies the choice and carries set-up on (or, from Settings, saves the key); a
// failure is worded for the page and leaves the key in place, unverified, for another try.
#include <nlohmann/json.hpp>

#include "app/local_only.h"
#include "app/log.h"
#include "models/hosted_key_host.h"
#include "models/hosted_key_rules.h"
#include "models/jev_key_flow.h"
#include "models/models.h"
#include "models/models_host.h"
#include "platform/main_loop.h"

namespace jev {

namespace {
constexpr const char* kConsentSentence =
    "Tick the box to agree to where sponsored credit sends your text, or choose one of the other two.";
}  // namespace

void Models::checkSponsoredKey() {
    const ModelChoice& c = choice();
    const ModelProbeIdentity identity{c.provider, c.providerKey, c.providerBaseURL, c.chosenModel};
    changeJevKeyWait([](JevKeyWait& w) {
        w.checking = true;
        w.checkFailure.clear();
        w.lastMessage.clear();
        w.lastReason.clear();
    });
    pushJevKeyState(jevKeyWait().fromSettings ? "got" : "checking", "", "", "");

    auto request = HostedModelProbe::request(addresses_, identity.provider, identity.key, identity.model,
                                             identity.baseURL);
    if (!request) return sponsoredKeyChecked(identity, false, 0, std::nullopt, false);
    const bool localOnly = host_.localOnlyIsOn();
    if (localOnly && !JevLocalOnly::isLocal(urlHost(request->url)))
        return sponsoredKeyChecked(identity, false, 0, std::nullopt, true);
    http_.send(std::move(*request), localOnly, [this, life = life_.weak(), identity](ProviderReply reply) {
        // Only the status and the pass test are read here; the rest is handled on the main thread.
        const HttpResponse& r = reply.response;
        const bool offline = reply.refusedLocalOnly || !r.answered;
        const long status = offline ? 0 : r.status;
        std::optional<std::string> body = offline ? std::nullopt : std::optional<std::string>(r.body);
        const bool passed = !offline && HostedModelProbe::hasAnswer(body, status);
        onMain([this, life, identity, passed, status, body = std::move(body), offline]() mutable {
            if (life.alive()) sponsoredKeyChecked(identity, passed, status, std::move(body), offline);
        });
    });
}

void Models::sponsoredKeyChecked(const ModelProbeIdentity& identity, bool passed, long status,
                                 std::optional<std::string> body, bool offline) {
    onMain([this, life = life_.weak(), identity, passed, status, body = std::move(body), offline] {
        if (!life.alive()) return;
        if (!SponsoredKey::outcomeStillCurrent(identity, choice().provider, choice().providerKey)) {
            // Another choice was made meanwhile: its outcome is not shown, and the check no longer runs, so the
            // pages stop saying "checking" for a key that is gone.
            changeJevKeyWait([](JevKeyWait& w) { w.checking = false; });
            return;
        }
        changeJevKeyWait([](JevKeyWait& w) { w.checking = false; });
        if (passed) {
            logLine(SponsoredKey::kPassedLog);
            changeChoice([&identity](ModelChoice& c) { c.verifiedModelProbe = identity; });
            sponsoredKeyAnswered();
            return;
        }
        const JevKeyFlow::CheckFailure failure = JevKeyFlow::checkFailed(status, body, offline);
        logLine("[jevs-model] the sponsored key did not answer the check (" + std::to_string(status) + ", " +
                failure.reason + ")");
        changeJevKeyWait([&failure](JevKeyWait& w) {
            w.checkFailure = failure.sentence;
            w.lastMessage = failure.sentence;
            w.lastReason = failure.reason;
        });
        const bool fromSettings = jevKeyWait().fromSettings;
        const SponsoredKey::FailurePush push = SponsoredKey::failurePush(failure, fromSettings);
        pushJevKeyState(push.state, push.message, "", push.reason);
        if (!fromSettings && host_.currentSetupPage() != "use-with") keyHost_->comeForwardOnceDrawn({});
    });
}

void Models::sponsoredKeyAnswered() {
    pushJevKeyState("got", "", "", "");
    switch (SponsoredKey::afterPass(jevKeyWait().fromSettings, host_.currentSetupPage())) {
        case SponsoredKey::AfterPass::saveFromSettings:
            saveJevKeyFromSettings();
            return;
        case SponsoredKey::AfterPass::redrawUseWith:
            onMain([this, life = life_.weak()] {
                if (life.alive()) host_.pushUseWithState();
            });
            return;
        case SponsoredKey::AfterPass::nextStep:
            onMain([this, life = life_.weak()] {
                if (life.alive()) comeForwardOnTheNextStep();
            });
            return;
    }
}

void Models::comeForwardOnTheNextStep() {
    auto goesOn = [this] { return SponsoredKey::goesOn(host_.currentSetupPage(), consented()); };
    auto carryOn = [this, life = life_.weak()](bool) {
        if (life.alive()) continueAfterSponsoredPass();
    };
    if (goesOn() && keyHost_->mainWindowHidden()) {
        // The next set-up page brings the window forward once it has drawn; should it not come within 4 s,
        // the window comes forward anyway.
        keyHost_->requestRevealOnNextStep();
        host_.after(SponsoredKey::kRevealAfterSeconds, [this, life = life_.weak()] {
            if (life.alive() && keyHost_->takeRevealOnNextStep()) keyHost_->comeForwardOnceDrawn({});
        });
        keyHost_->ensureRuntimeForSetup(carryOn);
        return;
    }
    keyHost_->comeForwardOnceDrawn([this, life = life_.weak(), goesOn, carryOn] {
        if (life.alive() && goesOn()) keyHost_->ensureRuntimeForSetup(carryOn);
    });
}

void Models::continueAfterSponsoredPass() {
    switch (SponsoredKey::continuation(choice().provider, consented(), modelStepInstalls())) {
        case SponsoredKey::Continuation::askConsent:
            host_.loadApiKeyPage(kConsentSentence, false);
            return;
        case SponsoredKey::Continuation::install:
            host_.startJev();
            return;
        case SponsoredKey::Continuation::save:
            host_.submitChosenModel();
            return;
    }
}

}  // namespace jev
