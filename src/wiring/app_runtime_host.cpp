#include "wiring/app_runtime_host.h"

#include <chrono>

#include "app/escape.h"
#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "runtime/install_progress.h"
#include "runtime/runtime.h"
#include "updates/update_progress.h"

namespace jev {

// ---- The shell -------------------------------------------------------------------------------------------------

void AppRuntimeHost::showPage(const Page& page) { app_.shell().showPage(page); }
void AppRuntimeHost::setStatus(const std::string& text) { app_.shell().setStatus(text); }
void AppRuntimeHost::setBusy(bool busy) { app_.shell().setBusy(busy); }
bool AppRuntimeHost::busy() { return app_.shell().busy(); }
void AppRuntimeHost::showWindow() { app_.shell().showWindow(); }

void AppRuntimeHost::showEngineState(JevState state) {
    ShellApi& shell = app_.shell();
    shell.setStatus(shell.statusLineText(state));
    shell.refreshStatusIcon();
}

void AppRuntimeHost::evaluateInPage(const std::string& script) { app_.shell().evaluateInPage(script); }
bool AppRuntimeHost::mainWindowExists() { return app_.shell().mainWindowExists(); }
bool AppRuntimeHost::hasStatusItem() { return app_.shell().hasStatusItem(); }

void AppRuntimeHost::holdForStartup() {
    ShellApi& shell = app_.shell();
    shell.holdForStartup(shell.lastViewToRestore(app_.defaults()));
}

// ---- The set-up wizard -----------------------------------------------------------------------------------------

void AppRuntimeHost::showSetupPage(const SetupShellPage& page) {
    logLine("[setup] page: " + page.page);
    app_.shell().showPage(page);
}

void AppRuntimeHost::showInstallingOrChoosing() { logLine("[setup] page: installing"); }
void AppRuntimeHost::showInstallingPage() { logLine("[setup] page: installing"); }

void AppRuntimeHost::showApiKeyPage(const std::string& message, bool) {
    logLine("[setup] page: api-key");
    app_.shell().showPage(MessagePage{"Choose a model", "<p>" + escapeHTML(message) + "</p>", "", {}});
}

void AppRuntimeHost::showUpdatingPage() { app_.setup().loadUpdatingPage(); }
void AppRuntimeHost::showReadyPage(bool welcomeBack) { app_.setup().loadReadyPage(welcomeBack); }
void AppRuntimeHost::installFinishedDuringChoice() { logLine("[setup] the runtime is installed and set up"); }

void AppRuntimeHost::noteSetupStopped(const SetupTroubleWords::Trouble&) {
    // The trouble page is the install's step of the wizard.
    app_.setup().setCurrentSetupPage("installing");
}

void AppRuntimeHost::clearSetupSelections() {
    app_.setup().clearSelections();
}

bool AppRuntimeHost::setupBusy() { return false; }

void AppRuntimeHost::installProgressChanged(const InstallProgress& progress) {
    const std::string& page = app_.setup().currentSetupPage();
    if (page == "getting-ready") {
        pushGettingReadyState();
        return;
    }
    if (page != "installing" && page != "updating") return;
    // The timing start is taken from the system clock at reset, so elapsed time is measured on the same one.
    app_.shell().evaluateInPage(progress.progressScript(std::chrono::system_clock::now()));
}

bool AppRuntimeHost::showInstallPart(const std::string& step, std::int64_t done, std::int64_t total) {
    if (app_.setup().currentSetupPage() != "updating") return false;
    app_.shell().evaluateInPage(UpdateProgress::partScript(step, done, total));
    return true;
}

void AppRuntimeHost::pushGettingReadyState() {}

// ---- The update flow -------------------------------------------------------------------------------------------

bool AppRuntimeHost::updatingInFlight() { return app_.updates().status().updatingInFlight; }
void AppRuntimeHost::setUpdatingInFlight(bool flag) {
    flag ? app_.updates().noteUpdateStarted() : app_.updates().noteUpdateFinished();
}
void AppRuntimeHost::captureUpdateSky(std::function<void()> then) { onMain(std::move(then)); }
void AppRuntimeHost::playUpdateWake(std::function<void()> then) { onMain(std::move(then)); }
void AppRuntimeHost::writeUpdateTimingPayload() {}

void AppRuntimeHost::showStackSkewPage(const std::string& stack) {
    app_.shell().showPage(MessagePage{"Update not applied",
                                      "<p>The running runtime answers version " + escapeHTML(stack) + ".</p>",
                                      "",
                                      {{"Update now", "jevdomo://start", ActionStyle::primary}}});
}

void AppRuntimeHost::landAfterUpdate() { app_.setup().landAfterUpdate(); }
void AppRuntimeHost::startPendingUpdateWhenIdle(bool force, std::optional<int> episode) {
    app_.updates().startPendingUpdateWhenIdle(force, episode);
}
void AppRuntimeHost::keepUpdateSkyOncePerLaunch() {}
void AppRuntimeHost::runDeferredUpdateCheck() {}

// ---- Other services --------------------------------------------------------------------------------------------

void AppRuntimeHost::runtimeAnswered() {
    app_.reports().refreshHealthOverall();
    app_.models().refreshModelState();
}

void AppRuntimeHost::dreamFinished() { app_.reports().sendBetaHeartbeat(); }

std::optional<std::filesystem::path> AppRuntimeHost::pendingRestoreArchive() { return std::nullopt; }
void AppRuntimeHost::startStatusPolling() { app_.startStatusPolling(); }
void AppRuntimeHost::syncTelepathyPreference() {}
void AppRuntimeHost::noteNightEnded() {}

std::unique_ptr<RuntimeApi> makeWiredRuntime(JevDomoApp& app) {
    return makeRuntime(app, std::make_unique<AppRuntimeHost>(app));
}

}  // namespace jev
