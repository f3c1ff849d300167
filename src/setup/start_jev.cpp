// Starting the runtime for set-up: the guards of startJev and the two roads it takes, a first install that the
// set-up pages follow, or an update and re-run behind the start-up hold page.
#include "setup/start_jev.h"

#include "app/features/models_api.h"
#include "app/features/provider_policy.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "setup/setup_wizard.h"

namespace jev {

namespace StartJev {

Decision guards(const Facts& f, bool updateAttempt) {
    auto stop = [updateAttempt](Outcome outcome, const char* detail) {
        Decision d{outcome, std::nullopt};
        if (updateAttempt && detail) d.updateFailure = detail;
        return d;
    };
    if (f.tokenPresent && f.onboardingComplete && !f.termsAccepted) return stop(Outcome::termsGate, nullptr);
    if (f.busy) return stop(Outcome::busy, kBusyDetail);
    if (!f.deployPresent) return stop(Outcome::noDeploy, kNoPayloadDetail);
    if (!f.tokenPresent && !f.credentialSatisfied && (f.restoring || f.installedBefore))
        return stop(Outcome::askCredential, kNoCredentialDetail);
    return {};
}

bool firstInstall(const Facts& f) { return !f.tokenPresent && !f.installedBefore; }

}  // namespace StartJev

void SetupWizard::startJevForUpdate() {
    updateAttemptContext_ = true;
    startJev();
}

void SetupWizard::startJev() {
    const bool attempt = updateAttemptContext_;
    updateAttemptContext_ = false;
    logLine(attempt ? "[setup] starting Jev for an update" : "[setup] starting Jev");

    const ModelChoice& model = app_.models().choice();
    const auto deploy = app_.supportFiles().deployDir();
    StartJev::Facts facts;
    facts.tokenPresent = app_.supportFiles().tokenSaved();
    facts.onboardingComplete = app_.supportFiles().onboardingComplete();
    facts.termsAccepted = app_.terms().termsCurrentAccepted();
    facts.busy = app_.shell().busy();
    facts.deployPresent = deploy.has_value();
    facts.credentialSatisfied =
        ProviderPolicy::credentialSatisfied(model.provider, model.providerKey, model.providerBaseURL);
    facts.restoring = app_.restore().state().pendingRestoreArchive.has_value();
    facts.installedBefore = app_.updates().installedAppVersion().has_value();

    const StartJev::Decision decision = StartJev::guards(facts, attempt);
    if (decision.updateFailure) app_.runtime().recordUpdateBlocked(*decision.updateFailure);
    switch (decision.outcome) {
        case StartJev::Outcome::termsGate: app_.terms().showTermsGate(); return;
        case StartJev::Outcome::busy: return;
        default: break;
    }
    app_.runtime().noteOperatorStart();
    app_.runtime().clearOperatorStopMarker();
    if (decision.outcome == StartJev::Outcome::noDeploy) {
        app_.runtime().loadStagingTrouble(std::nullopt);
        return;
    }
    if (decision.outcome == StartJev::Outcome::askCredential) {
        loadApiKeyPage(ProviderPolicy::missingCredentialMessage(model.provider), false);
        return;
    }
    if (app_.runtime().firstSetupIsBlocked()) return;
    app_.shell().setBusy(true);
    const std::filesystem::path folder = *deploy;
    if (StartJev::firstInstall(facts)) {
        logLine("[setup] installing the runtime");
        app_.runtime().stageAndRunInstall(folder, attempt);
        return;
    }
    logLine("[setup] updating the runtime");
    app_.updates().noteUpdateStarted();
    app_.shell().setStatus("Updating");
    setCurrentSetupPage("updating");
    auto run = [this, folder, attempt] { app_.runtime().stageAndRunInstall(folder, attempt); };
    if (app_.runtime().status().startupPageShowing) {
        app_.shell().showWindow();
        app_.runtime().pushStartupState();
        run();
        return;
    }
    app_.updates().whenHoldPainted(life_.guard(run));
    app_.shell().holdForStartup(app_.shell().lastViewToRestore(app_.defaults()));
}

}  // namespace jev
