// The resident start: once a runtime token is saved, the application lives in the tray with the resident polling
// running, checks the runtime's health and either carries on (surfaces, version check, launcher, the
// Docker-to-native offer, the last view) or tries one automatic revival. A runtime installed for another
// version of the application is handed to the update subsystem instead.
#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/features/reports_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/features/updates_api.h"
#include "app/files.h"
#include "app/jev_domo_app.h"
#include "app/launch.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/text.h"
#include "platform/app_host.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace jev {

namespace {

constexpr double kBetaHeartbeatInterval = 86400.0;
constexpr int kDockerWaitAttempts = 40;

}  // namespace

// ---- Stand-ins of neighbouring services that the resident start hands work to ----------------------------------

void RuntimeApi::ensureRuntimeForSetup(std::function<void(bool)> completion) {
    if (completion) onMain([completion = std::move(completion)] { completion(false); });
}

void UpdatesApi::startPendingUpdateWhenIdle(bool force, std::optional<int>) {
    logLine(std::string("[update] runtime update requested") + (force ? " (forced)" : "") +
            "; the update flow is not available in this build yet");
    noteUpdateChainEnded();
}

void UpdatesApi::loadStackSkewPage(const std::string& stack) {
    logLine("[update] the running runtime answers version " + stack);
}

// ---- continueLaunch ----------------------------------------------------------------------------------------

// Regular (task bar) when jevKeepDockIcon is true or not a Boolean, else accessory; set only when it differs.
void Launch::applyResidentDockPolicy() {
    const ActivationPolicy wanted = app_.defaults().boolValue("jevKeepDockIcon").value_or(true)
                                        ? ActivationPolicy::regular
                                        : ActivationPolicy::accessory;
    if (app_.platform().host->activationPolicy() != wanted) app_.platform().host->setActivationPolicy(wanted);
}

// Takes one of three roads. With the installed version equal to the bundled one and set-up
// complete it goes resident and asks for the runtime's health; with equal versions and set-up
// incomplete it opens the set-up page; in every other case it goes resident and requests the
// update.
void Launch::continueLaunch() {
    const std::optional<std::string> installed = app_.updates().installedAppVersion();
    const std::string mine = app_.supportFiles().bundledAppVersion();
    // The versions are compared as plain text, with no notion of older or newer: installed "1.4.0"
    // against bundled "1.5.0" takes the update road, and so does the reverse. No installed version
    // at all takes that road too, as the optional is tested before it is read.
    if (installed && *installed == mine) {
        if (app_.supportFiles().onboardingComplete()) {
            app_.shell().ensureStatusItem();
            applyResidentDockPolicy();
            startStatusPolling();
            // Polling is already running when the health answer comes. The answer passes through
            // onMainWhileAlive before it touches this object, as the other callbacks here do.
            app_.api().checkHealth([this](bool healthy) {
                onMainWhileAlive([this, healthy] { afterLaunchHealth(healthy); });
            });
            return;
        }
        // The right version is there but set-up is not finished, so neither the polling nor the
        // health check starts on this road.
        enterSetupMode();
        app_.shell().showWindow();
        app_.shell().setStatus("Finishing setup");
        app_.setup().loadCurrentSetupPage();
        // A null completion is accepted, since ensureRuntimeForSetup calls back only when it was
        // given one; this road does not wait for the outcome.
        app_.setup().ensureRuntimeForSetup(nullptr);
        return;
    }
    app_.shell().ensureStatusItem();
    applyResidentDockPolicy();
    startStatusPolling();
    // Held terms stop only the update: the tray item and the polling above have already started.
    if (app_.terms().heldForTerms()) return;
    // The start must be noted before the request, because startPendingUpdateWhenIdle can note the
    // chain's end before it returns. In the other order the chain would stay marked as started.
    app_.updates().noteUpdateChainStarted();
    app_.updates().startPendingUpdateWhenIdle(false, std::nullopt);
}

// A healthy runtime leads to the surface and version checks, the launcher repair, the offer and
// the last view; an unhealthy one to a single revival attempt.
void Launch::afterLaunchHealth(bool healthy) {
    app_.shell().setStatus(healthy ? "Healthy" : "Not running");
    if (healthy) {
        app_.surfaces().verifyRecordedSurfaces();
        // The steps below do not use this answer; handleStackSkew acts on it by itself.
        app_.runtime().checkStackSkew([this](std::optional<std::string> stack) {
            onMainWhileAlive([this, stack] { handleStackSkew(stack); });
        });
        app_.surfaces().repairLauncherForRuntime();
        maybeOfferMigration();
        landAfterStartup();
    } else {
        // True permits starting Docker Desktop when the runtime needs Docker and its daemon does
        // not answer.
        attemptAutoRevive(true);
    }
    // Both branches come here, so the hook entries and the environment scan are handled even when
    // the runtime is down.
    app_.surfaces().rewriteStaleHookEntries();
    scanEnvironmentAfterLaunchHealth();
}

// A value in stack means that the running runtime answers another version. The first such answer
// starts one forced update; a later one, say "1.4" again after that try, shows "Update not
// applied" and its page instead, so the update is not requested in a loop. No value means there is
// no skew to handle.
void Launch::handleStackSkew(const std::optional<std::string>& stack) {
    if (stack) {
        if (!autoSkewRetryAttempted_) {
            // Set before the terms are asked, so a skew met while the terms are held also counts
            // as the one automatic try.
            autoSkewRetryAttempted_ = true;
            if (app_.terms().heldForTerms()) return;
            app_.updates().noteUpdateChainStarted();
            app_.updates().startPendingUpdateWhenIdle(true, std::nullopt);
            return;
        }
        app_.shell().setStatus("Update not applied");
        app_.shell().showWindow();
        app_.updates().loadStackSkewPage(*stack);
        return;
    }
    // With no skew left, an earlier failure record is out of date. The extra heartbeat goes out
    // only when there was such a record, and removing it keeps the next clean answer from sending
    // another.
    if (app_.defaults().contains("jevLastUpdateFailure")) {
        app_.defaults().remove("jevLastUpdateFailure");
        app_.reports().sendBetaHeartbeat();
    }
}

// Does the same three steps as a finished launch, without the health check. Calling it when
// polling already runs starts no second poll.
void Launch::enterResidentMode() {
    app_.shell().ensureStatusItem();
    applyResidentDockPolicy();
    startStatusPolling();
}

// ---- Resident polling ----------------------------------------------------------------------------------------

void Launch::startStatusPolling() {
    // Both continueLaunch and enterResidentMode lead here. Without this guard a second call would
    // sign in again and set up a second heartbeat timer.
    if (jevStatePolling_) return;
    jevStatePolling_ = true;

    // The sign-in result is ignored on purpose: the engine poll starts after a failed sign-in too.
    auto startPoll = [this](bool) { app_.runtime().startEnginePoll(); };
    std::optional<std::string> email;
    const std::string typed = trimWhitespaceAndNewlines(app_.setup().session().adminAccountEmail);
    // The address typed in set-up wins over the one in .env. It is trimmed first, so an entry of
    // blanks only counts as none and lets .env answer.
    if (!typed.empty()) {
        email = typed;
    } else if (auto fromEnv = app_.supportFiles().envValue("JEV_ADMIN_EMAIL")) {
        email = *fromEnv;
    }
    // The cheapest way to a session comes first: a held cookie needs no sign-in, then the saved
    // token is exchanged, then the password is used. Attempt 0 starts the retry count of either
    // sign-in.
    if (app_.session().sessionCookieHeader()) {
        app_.runtime().startEnginePoll();
    } else if (app_.supportFiles().tokenSaved()) {
        app_.session().attemptSessionExchange(*app_.supportFiles().mcpToken(), 0, startPoll);
    } else if (email && !email->empty() && app_.session().adminPassword()) {
        app_.session().attemptResidentLogin(*email, *app_.session().adminPassword(), 0, startPoll);
    } else {
        // With nothing to sign in with, the reason is kept for whoever asks lastAuthFailureReason,
        // and the poll starts all the same.
        logLine("[compact-auth] no admin credentials stored; cannot log in");
        app_.session().noteAuthFailure("the app has no stored account credentials");
        app_.runtime().startEnginePoll();
    }

    // From here on the work starts whichever sign-in branch was taken, without waiting for its
    // report.
    app_.capture().startSessionSweep();
    app_.capture().startLiveCapture();
    app_.updates().startUpdateChecks(false);
    // One heartbeat goes out now; the timer below repeats it.
    app_.reports().sendBetaHeartbeat();
    betaHeartbeatTimer_ = app_.scheduler().every(kBetaHeartbeatInterval, [this] {
        onMainWhileAlive([this] { app_.reports().sendBetaHeartbeat(); });
    });
    app_.capture().startCalendarReader();
    app_.shell().refreshNameOfRecord();
    app_.shell().refreshPersonaOfRecord();
}


// ---- Automatic revival ---------------------------------------------------------------------------------------

void Launch::attemptAutoRevive(bool canStartDocker) {
    onMainWhileAlive([this, canStartDocker] {
        RuntimeApi& rt = app_.runtime();
        // Each check from here on ends the attempt without a message: work already under way, no
        // token, no installed version, held terms or a deliberate stop.
        if (app_.shell().busy() || app_.updates().status().updatingInFlight || app_.setup().session().firstDreamRunning) return;
        if (!app_.supportFiles().mcpToken()) return;
        if (!app_.updates().installedAppVersion()) return;
        if (app_.terms().heldForTerms()) return;
        // A stop by the user counts from either source, the status in memory or the marker file on
        // disk, and keeps the runtime stopped.
        if (rt.status().userInitiatedStop || operatorStopMarkerPresent()) return;
        // Taken last, so that an attempt ended by one of the checks above does not use up a turn.
        if (!rt.takeAutoReviveTurn()) return;

        // Only the "docker" mode depends on the daemon; any other mode is revived straight away.
        if (app_.supportFiles().domoRuntimeMode() != "docker") {
            rt.reviveStack(false);
            return;
        }
        rt.dockerDaemonReachable([this, canStartDocker](bool reachable) {
            onMainWhileAlive([this, canStartDocker, reachable] {
                RuntimeApi& r = app_.runtime();
                if (reachable) {
                    r.reviveStack(false);
                    return;
                }
                // Without leave to start Docker the attempt ends here, with the status text
                // unchanged.
                if (!canStartDocker) return;
                // Set before the wait, so that another revival attempt or the migration offer
                // returns at its own busy check meanwhile.
                app_.shell().setBusy(true);
                app_.shell().setStatus("Starting Docker");
                r.advanceStartup(StartupStep::docker);
                r.openDockerDesktopInBackground();
                // The outcome goes to continueAfterDockerWait whether the daemon came up or the
                // attempts ran out.
                r.waitForDockerDaemon(kDockerWaitAttempts, [this](bool up) {
                    onMainWhileAlive([this, up] { app_.runtime().continueAfterDockerWait(up); });
                });
            });
        });
    });
}

// ---- The Docker-to-native offer ------------------------------------------------------------------------------

fs::path Launch::migrationOfferedMarkerURL() const {
    return app_.supportFiles().operatorHomeURL() / ".local" / "share" / "Jev Domo" / ".migration-offered";
}

// Makes the offer once per bundled version: a marker reading "2.1" with a line break is trimmed
// and matches 2.1, so nothing is shown, while version 2.2 no longer matches and offers once more.
void Launch::maybeOfferMigration() {
    if (app_.supportFiles().domoRuntimeMode() != "docker") return;
    // Only the exact value "1" passes; a missing entry compares unequal, and so does "true".
    if (app_.supportFiles().envValue("JEV_DEDOCKER_OFFER") != std::optional<std::string>("1")) return;
    if (app_.shell().busy() || app_.updates().status().updatingInFlight) return;
    const fs::path marker = migrationOfferedMarkerURL();
    const std::string mine = app_.supportFiles().bundledAppVersion();
    if (auto text = readFile(marker); text && trimWhitespaceAndNewlines(*text) == mine) return;
    std::error_code ec;
    fs::create_directories(marker.parent_path(), ec);
    // A marker that cannot be written only lets the offer come again at the next launch.
    writeFileAtomic(marker, mine, 0644);
    // The marker is written before the page opens, so an offer closed without an answer still
    // counts as made.
    app_.shell().showWindow();
    app_.runtime().loadMigrationOfferPage();
}

// ---- After a start-up page -----------------------------------------------------------------------------------

void Launch::landAfterStartup() {
    RuntimeApi& rt = app_.runtime();
    // Acts only while the start-up page is showing, so that a window on another page, an update or
    // the first dream is not replaced.
    if (!rt.status().startupPageShowing || app_.updates().status().updatingInFlight ||
        app_.setup().session().firstDreamRunning)
        return;
    // A view asked for during start-up wins over the last one remembered.
    const std::optional<std::string> pending = app_.shell().takeStartupPendingView();
    const std::string view = pending ? *pending : app_.shell().lastViewToRestore(app_.defaults());
    rt.noteStartupPageLeft();
    // The runtime has just answered: the view opens at once, not through the start-up gates again.
    if (!app_.shell().routeToWindowOwner(view)) app_.shell().showCompactWindowNow(view, std::nullopt);
}

void Launch::scanEnvironmentAfterLaunchHealth() {
    onMainWhileAlive([this] { app_.setup().detectSetupEnvironment(false, false); });
}

// ---- Small questions to the runtime ---------------------------------------------------------------------------

bool Launch::operatorStopMarkerPresent() const {
    // With the error code the check does not throw; a path that cannot be examined counts as no
    // marker.
    std::error_code ec;
    return fs::exists(app_.supportFiles().applicationSupportURL() / ".operator-stopped", ec);
}

}  // namespace jev
