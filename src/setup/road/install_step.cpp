/*
 * Turns a request to start the runtime into a first install, an update behind the start-up hold, a
 * page that asks for what is missing, or nothing. It gathers facts from the two hosts, lets
 * StartJev, InstallPages and SetupWait judge them, and leaves the install itself to RuntimeApi,
 * whose progress facts feed the getting-ready and installing pages. Moves to another page go
 * through road_, while wizard_ draws the pages made here. The busy flag and the update flag tie
 * the calls together, so where they are set and cleared matters.
 */
#include "setup/road/install_step.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/features/provider_policy.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/log.h"
#include "app/setup_facts.h"
#include "app/setup_wait_box.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/install_pages.h"
#include "setup/road/setup_road.h"
#include "setup/setup_host.h"
#include "setup/start_jev.h"
#include "setup/wait_box.h"

namespace fs = std::filesystem;

namespace jev {

namespace {
// The introduction step clears this key by its literal name before it starts an install, so a new
// name has to be given in both places. A key with no value counts as not ready.
constexpr const char* kInstallReadyKey = "jevUseWithInstallReady";
}  // namespace

// ---- Starting the runtime for set-up -----------------------------------------------------------------------

void InstallStep::startJevForUpdate() {
    // The flag has to be set before the call: road_.startJev() carries no argument, and startJev
    // reads the flag from the member.
    updateAttemptContext_ = true;
    road_.startJev();
}

void InstallStep::startJev() {
    // Taken and cleared before the first early return; otherwise an update stopped by a guard
    // would make the next ordinary start count as an update attempt too.
    const bool attempt = updateAttemptContext_;
    updateAttemptContext_ = false;
    logLine(attempt ? "[setup] starting Jev for an update" : "[setup] starting Jev");

    const ModelChoice& model = host_.models().choice();
    // Asked once, so the guards and the install further down work from the same payload folder.
    const auto deploy = install_.deployDir();
    StartJev::Facts facts;
    facts.tokenPresent = host_.tokenSaved();
    facts.onboardingComplete = host_.onboardingComplete();
    facts.termsAccepted = host_.termsAccepted();
    facts.busy = host_.shellBusy();
    facts.deployPresent = deploy.has_value();
    facts.credentialSatisfied =
        ProviderPolicy::credentialSatisfied(model.provider, model.providerKey, model.providerBaseURL);
    facts.restoring = host_.restorePending();
    facts.installedBefore = install_.installedAppVersion().has_value();

    RuntimeApi& runtime = install_.runtime();
    const StartJev::Decision decision = StartJev::guards(facts, attempt);
    // Recorded before the outcome is acted on, so that a stop at the terms or at a busy shell
    // still leaves its record when the guards name a failure.
    if (decision.updateFailure) runtime.recordUpdateBlocked(*decision.updateFailure);
    switch (decision.outcome) {
        case StartJev::Outcome::termsGate: install_.showTermsGate(); return;
        case StartJev::Outcome::busy: return;
        default: break;
    }
    // Reached once the terms and busy cases have returned. A start that then lacks a payload or a
    // credential still counts as the operator's start and still clears the stop marker.
    runtime.noteOperatorStart();
    runtime.clearOperatorStopMarker();
    if (decision.outcome == StartJev::Outcome::noDeploy) {
        runtime.loadStagingTrouble(std::nullopt);
        return;
    }
    if (decision.outcome == StartJev::Outcome::askCredential) {
        road_.loadApiKeyPage(ProviderPolicy::missingCredentialMessage(model.provider), false);
        return;
    }
    if (runtime.firstSetupIsBlocked()) return;
    // Set after the last early return, so no refusal above leaves the shell marked as busy.
    install_.setBusy(true);
    // The dereference relies on the guards answering noDeploy whenever deployPresent is false.
    const fs::path folder = *deploy;
    if (StartJev::firstInstall(facts)) {
        logLine("[setup] installing the runtime");
        runtime.stageAndRunInstall(folder, attempt);
        return;
    }
    logLine("[setup] updating the runtime");
    install_.noteUpdateStarted();
    host_.setStatus("Updating");
    road_.setCurrentSetupPage("updating");
    // The folder and the attempt flag are captured by value, because the work may run after this
    // method has returned.
    auto run = [this, folder, attempt] { install_.runtime().stageAndRunInstall(folder, attempt); };
    // With the start-up page already showing there is no hold to wait for: the window comes up,
    // the page gets its state and the install begins at once.
    if (runtime.status().startupPageShowing) {
        install_.showWindow();
        runtime.pushStartupState();
        run();
        return;
    }
    // The work is handed over before the hold is drawn, so that the painting it waits for cannot
    // come first. It goes through life_ because it uses this step later.
    install_.whenHoldPainted(life_.guard(run));
    install_.holdForStartup();
}

void InstallStep::ensureRuntimeForSetup(std::function<void(bool)> completion) {
    install_.runtime().ensureRuntimeForSetup(std::move(completion));
}

// ---- The getting-ready and installing pages ----------------------------------------------------------------

void InstallStep::loadGettingReadyPage() {
    logLine("[setup] page: getting-ready");
    road_.setCurrentSetupPage("getting-ready");
    wizard_.showSetupPage(Pages::GettingReadyView{road_.session().jevName, road_.gettingReadyState()});
}

void InstallStep::loadInstallingPage() {
    logLine("[setup] page: installing");
    road_.setCurrentSetupPage("installing");
    // One read, so that the index and the detail on the page belong to the same moment.
    const RuntimeApi::InstallProgressFacts progress = install_.runtime().installProgressFacts();
    wizard_.showSetupPage(Pages::InstallingView{road_.session().jevName, progress.index, progress.detail,
                                                install_.installedAppVersion().has_value(), host_.restorePending()});
}

void InstallStep::loadInstallingOrChoosing() {
    // Emptied before any page is picked, so that a new wait does not begin with what an earlier
    // one held.
    setupWait().resetHeld();
    // A waiting restore comes before the ready flag: even with the flag set and a token saved, the
    // installing page opens.
    if (host_.restorePending()) return road_.loadInstallingPage();
    if (host_.defaults().boolValue(kInstallReadyKey).value_or(false) && host_.tokenSaved())
        return road_.loadUseWithPage("");
    road_.loadGettingReadyPage();
}

// ---- The getting-ready page's state and its download restart ------------------------------------------------

bool InstallStep::setupIsDownloading() {
    const RuntimeApi::InstallProgressFacts progress = install_.runtime().installProgressFacts();
    return InstallPages::setupIsDownloading(
        {host_.shellBusy(), host_.tokenSaved(), progress.index, setupWait().held().downloading, progress.note});
}

Json InstallStep::setupWaitState() {
    // The four numbers in one read of the box; busy and downloading after the lock is released.
    const SetupWaitHeld held = setupWait().held();
    return InstallPages::setupWaitState(held, setupIsDownloading(), host_.shellBusy());
}

std::string InstallStep::gettingReadyState() {
    // The same test as in loadInstallingOrChoosing: the stored flag counts only together with a
    // saved token.
    const bool ready = host_.defaults().boolValue(kInstallReadyKey).value_or(false) && host_.tokenSaved();
    return InstallPages::gettingReadyState(ready, install_.runtime().installProgressFacts().index,
                                           road_.session().jevName, setupWaitState());
}

void InstallStep::pushGettingReadyState() {
    // Both conditions are tested on the main loop, at the moment of delivery, since the page or
    // the window may have gone after the push was asked for.
    onMain(life_.guard([this] {
        if (road_.currentSetupPage() != "getting-ready" || !install_.mainWindowExists()) return;
        // Parsing with exceptions off gives a discarded value for malformed text instead of
        // throwing inside the main loop.
        host_.answerPage("jevGettingReady", Json::parse(road_.gettingReadyState(), nullptr, false));
    }));
}

void InstallStep::restartSetupDownload() {
    // A click can come from a page that is behind the install; it then gets the present state and
    // no marker is written.
    if (!setupIsDownloading()) {
        road_.pushGettingReadyState();
        return;
    }
    // An empty marker file asks the install script to start its download again; its folder is not made here.
    const fs::path marker = install_.applicationSupportDir() / "native" / ".pack-download-again";
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    // A missing folder makes the open fail, which ends up in the log and does not stop set-up.
    const bool left = out.good();
    logLine(std::string("[setup-wait] asked the installer to start the download again: ") +
            (left ? "left the request" : "could not leave the request"));
}

// ---- The trouble page's links --------------------------------------------------------------------------------

bool InstallStep::handleSetupTroubleLink(const std::string& link) {
    if (link == "trouble-retry") {
        // An installed version without a saved token means the runtime is there but holds no key,
        // so its first steps are repeated. Without a version, with a token or during a restore,
        // the full start with its guards runs.
        if (!host_.tokenSaved() && install_.installedAppVersion() && !host_.restorePending())
            road_.retryFirstSetupSteps();
        else
            road_.startJev();
    } else if (link == "trouble-restage") {
        // Stages again only when no payload is known; one already there is used as it is.
        if (!install_.deployDir())
            if (auto staged = install_.prepareRuntime()) install_.setDeployDir(*staged);
        // Asked afresh, because the staging above may have failed. The link still counts as
        // handled then, and nothing starts.
        if (install_.deployDir()) road_.startJev();
    } else if (link == "trouble-wifi") {
        install_.openSettingsPane(SettingsPane::wifi);
    } else if (link == "trouble-storage") {
        install_.openSettingsPane(SettingsPane::storage);
    } else if (link == "trouble-privacy") {
        install_.openSettingsPane(SettingsPane::privacy);
    } else if (link == "trouble-write") {
        writeToUsAboutSetup();
    } else {
        return false;
    }
    return true;
}

void InstallStep::writeToUsAboutSetup() {
    SetupWait::LetterFacts facts;
    facts.shown = setupWait().trouble();
    facts.version = install_.bundledAppVersion();
    if (facts.version.empty()) facts.version = "?";
    facts.os = SetupWait::systemName();
    facts.supportAddress = SetupWait::supportAddress();
    const auto url = SetupWait::letterURL(facts);
    if (!url) return;
    logLine("[setup-trouble] opening a letter to us about " + facts.shown.kind);
    install_.openURL(*url);
}

void InstallStep::retryFirstSetupSteps() {
    if (host_.shellBusy()) return;
    // Set before the page is drawn, because the page's wait state is worked out from the shell's
    // busy flag.
    install_.setBusy(true);
    host_.setStatus("Checking " + host_.displayName());
    road_.loadGettingReadyPage();
    install_.runtime().retryFirstSetupSteps(install_.installedAppVersion());
}

void InstallStep::noteSetupStopped(const std::string& kind, bool checkFirst) {
    if (host_.tokenSaved()) return;
    const SetupReportFacts::Stop stop = SetupWait::stopFor(kind, checkFirst, install_.deployDir().has_value(),
                                                           install_.runtime().installProgressFacts().index);
    setupFacts().change([&stop](SetupFactsHeld& held) {
        held.stop = stop;
        return true;
    });
    // Sent after the stop is stored, so that the report can include it.
    host_.reportSetupFact();
}

}  // namespace jev
