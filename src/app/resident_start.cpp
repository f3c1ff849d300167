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

bool tokenSaved(const JevDomoApp& app) { return app.mcpToken.has_value(); }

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

namespace {

// Regular (task bar) when jevKeepDockIcon is true or not a Boolean, else accessory; set only when it differs.
void applyResidentDockPolicy(JevDomoApp& app) {
    const ActivationPolicy wanted = app.defaults().boolValue("jevKeepDockIcon").value_or(true)
                                        ? ActivationPolicy::regular
                                        : ActivationPolicy::accessory;
    if (app.platform().host->activationPolicy() != wanted) app.platform().host->setActivationPolicy(wanted);
}

}  // namespace

void JevDomoApp::continueLaunch() {
    const std::optional<std::string> installed = updates().installedAppVersion();
    const std::string mine = bundledAppVersion();
    if (installed && *installed == mine) {
        if (onboardingComplete) {
            shell().ensureStatusItem();
            applyResidentDockPolicy(*this);
            startStatusPolling();
            checkHealth([this](bool healthy) {
                onMainWhileAlive([this, healthy] { afterLaunchHealth(healthy); });
            });
            return;
        }
        enterSetupMode();
        shell().showWindow();
        shell().setStatus("Finishing setup");
        setup().loadCurrentSetupPage();
        setup().ensureRuntimeForSetup(nullptr);
        return;
    }
    shell().ensureStatusItem();
    applyResidentDockPolicy(*this);
    startStatusPolling();
    if (heldForTerms()) return;
    updates().noteUpdateChainStarted();
    updates().startPendingUpdateWhenIdle(false, std::nullopt);
}

void JevDomoApp::afterLaunchHealth(bool healthy) {
    shell().setStatus(healthy ? "Healthy" : "Not running");
    if (healthy) {
        surfaces().verifyRecordedSurfaces();
        runtime().checkStackSkew([this](std::optional<std::string> stack) {
            onMainWhileAlive([this, stack] { handleStackSkew(stack); });
        });
        surfaces().repairLauncherForRuntime();
        maybeOfferMigration();
        landAfterStartup();
    } else {
        attemptAutoRevive(true);
    }
    surfaces().rewriteStaleHookEntries();
    scanEnvironmentAfterLaunchHealth();
}

void JevDomoApp::handleStackSkew(const std::optional<std::string>& stack) {
    if (stack) {
        if (!autoSkewRetryAttempted) {
            autoSkewRetryAttempted = true;
            if (heldForTerms()) return;
            updates().noteUpdateChainStarted();
            updates().startPendingUpdateWhenIdle(true, std::nullopt);
            return;
        }
        shell().setStatus("Update not applied");
        shell().showWindow();
        updates().loadStackSkewPage(*stack);
        return;
    }
    if (defaults_.contains("jevLastUpdateFailure")) {
        defaults_.remove("jevLastUpdateFailure");
        reports().sendBetaHeartbeat();
    }
}

void JevDomoApp::enterResidentMode() {
    shell().ensureStatusItem();
    applyResidentDockPolicy(*this);
    startStatusPolling();
}

// ---- Resident polling ----------------------------------------------------------------------------------------

void JevDomoApp::startStatusPolling() {
    if (jevStatePolling) return;
    jevStatePolling = true;

    auto startPoll = [this](bool) { runtime().startEnginePoll(); };
    std::optional<std::string> email;
    const std::string typed = trimWhitespaceAndNewlines(setup().session().adminAccountEmail);
    if (!typed.empty()) {
        email = typed;
    } else if (auto fromEnv = envValue("JEV_ADMIN_EMAIL")) {
        email = *fromEnv;
    }
    if (sessionCookieHeader()) {
        runtime().startEnginePoll();
    } else if (mcpToken && !mcpToken->empty()) {
        attemptSessionExchange(*mcpToken, 0, startPoll);
    } else if (email && !email->empty() && adminPassword()) {
        attemptResidentLogin(*email, *adminPassword(), 0, startPoll);
    } else {
        logLine("[compact-auth] no admin credentials stored; cannot log in");
        lastAuthFailureReason = "the app has no stored account credentials";
        runtime().startEnginePoll();
    }

    capture().startSessionSweep();
    capture().startLiveCapture();
    updates().startUpdateChecks(false);
    reports().sendBetaHeartbeat();
    betaHeartbeatTimer = scheduler_.every(kBetaHeartbeatInterval, [this] {
        onMainWhileAlive([this] { reports().sendBetaHeartbeat(); });
    });
    capture().startCalendarReader();
    shell().refreshNameOfRecord();
    shell().refreshPersonaOfRecord();
}


// ---- Automatic revival ---------------------------------------------------------------------------------------

void JevDomoApp::attemptAutoRevive(bool canStartDocker) {
    onMainWhileAlive([this, canStartDocker] {
        RuntimeApi& rt = runtime();
        if (shell().busy() || updates().status().updatingInFlight || setup().session().firstDreamRunning) return;
        if (!tokenSaved(*this)) return;
        if (!updates().installedAppVersion()) return;
        if (heldForTerms()) return;
        if (rt.status().userInitiatedStop || operatorStopMarkerPresent()) return;
        if (!rt.takeAutoReviveTurn()) return;

        if (domoRuntimeMode() != "docker") {
            rt.reviveStack(false);
            return;
        }
        rt.dockerDaemonReachable([this, canStartDocker](bool reachable) {
            onMainWhileAlive([this, canStartDocker, reachable] {
                RuntimeApi& r = runtime();
                if (reachable) {
                    r.reviveStack(false);
                    return;
                }
                if (!canStartDocker) return;
                shell().setBusy(true);
                shell().setStatus("Starting Docker");
                r.advanceStartup(StartupStep::docker);
                r.openDockerDesktopInBackground();
                r.waitForDockerDaemon(kDockerWaitAttempts, [this](bool up) {
                    onMainWhileAlive([this, up] { runtime().continueAfterDockerWait(up); });
                });
            });
        });
    });
}

// ---- The Docker-to-native offer ------------------------------------------------------------------------------

fs::path JevDomoApp::migrationOfferedMarkerURL() const {
    return operatorHomeURL() / ".local" / "share" / "Jev Domo" / ".migration-offered";
}

void JevDomoApp::maybeOfferMigration() {
    if (domoRuntimeMode() != "docker") return;
    if (envValue("JEV_DEDOCKER_OFFER") != std::optional<std::string>("1")) return;
    if (shell().busy() || updates().status().updatingInFlight) return;
    const fs::path marker = migrationOfferedMarkerURL();
    const std::string mine = bundledAppVersion();
    if (auto text = readFile(marker); text && trimWhitespaceAndNewlines(*text) == mine) return;
    std::error_code ec;
    fs::create_directories(marker.parent_path(), ec);
    // A marker that cannot be written only lets the offer come again at the next launch.
    writeFileAtomic(marker, mine, 0644);
    shell().showWindow();
    runtime().loadMigrationOfferPage();
}

// ---- After a start-up page -----------------------------------------------------------------------------------

void JevDomoApp::landAfterStartup() {
    RuntimeApi& rt = runtime();
    if (!rt.status().startupPageShowing || updates().status().updatingInFlight ||
        setup().session().firstDreamRunning)
        return;
    const std::optional<std::string> pending = shell().takeStartupPendingView();
    const std::string view = pending ? *pending : shell().lastViewToRestore(defaults_);
    rt.noteStartupPageLeft();
    // The runtime has just answered: the view opens at once, not through the start-up gates again.
    if (!shell().routeToWindowOwner(view)) shell().showCompactWindowNow(view, std::nullopt);
}

void JevDomoApp::scanEnvironmentAfterLaunchHealth() {
    onMainWhileAlive([this] { setup().detectSetupEnvironment(false, false); });
}

// ---- Small questions to the runtime ---------------------------------------------------------------------------

bool JevDomoApp::operatorStopMarkerPresent() const {
    std::error_code ec;
    return fs::exists(applicationSupportURL() / ".operator-stopped", ec);
}

}  // namespace jev
