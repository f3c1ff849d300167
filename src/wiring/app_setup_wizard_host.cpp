/*
 * Connects three parts of set-up to the application: the wizard's core, the imports with the end
 * of set-up, and the names and persona of record. Most calls pass straight through to one service,
 * and the hosts hold no set-up state of their own. The first two share the recovery key helpers,
 * so both read and change the same restore state. Work that needs a signed-in session goes through
 * withResidentSession, which carries on whether or not the sign-in succeeds.
 */
#include "wiring/app_setup_wizard_host.h"

#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/features/updates_api.h"
#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/alerts.h"
#include "platform/app_host.h"
#include "platform/main_loop.h"
#include "platform/notifier.h"
#include "platform/workspace.h"
#include "platform/platform.h"
#include "surfaces/source_registry.h"

namespace jev {

namespace {

bool recoveryKeyCheckedIn(JevDomoApp& app) { return app.restore().state().recoveryKeyChecked; }

// Notes the offer before showing it, then continues in the callback. The continuation is hopped to
// the main thread, where the hold is released before the caller's next step runs, so that step
// does not start with the hold still on. The inner lambda copies the continuation because the
// outer one holds it as a constant.
void offerRecoveryKeyIn(JevDomoApp& app, std::function<void()> then) {
    RestoreApi& restore = app.restore();
    restore.noteRecoveryKeyOffered();
    restore.offerRecoveryKey(false, [&app, then = std::move(then)] {
        onMain([&app, then] {
            app.restore().releaseRecoveryKeyHold();
            then();
        });
    });
}

}  // namespace

// ---- The wizard's core ----------------------------------------------------------------------------------------

void AppSetupWizardHost::renderOnboardingPayload(const Json& payload) {
    app_.shell().renderOnboardingPayload(payload);
}

void AppSetupWizardHost::markOnboardingComplete() { app_.supportFiles().setOnboardingComplete(true); }
void AppSetupWizardHost::startUpdateChecks() { app_.updates().startUpdateChecks(false); }
void AppSetupWizardHost::loadSelectionPage(const std::string& message) { app_.capture().loadSelectionPage(message); }
void AppSetupWizardHost::loadRestoredPage() { app_.restore().loadRestoredPage({}, true); }
bool AppSetupWizardHost::recoveryKeyChecked() { return recoveryKeyCheckedIn(app_); }
void AppSetupWizardHost::offerRecoveryKey(std::function<void()> then) { offerRecoveryKeyIn(app_, std::move(then)); }

bool AppSetupWizardHost::localOnly() { return app_.reports().localOnlyIsOn(); }

// Finds the tools whose configuration is present under the server name recorded for them, rather
// than under one assumed name. The result keeps the registry's order: with built-in ids A, B and C
// and configurations for A and C, it is A, C. With none present it is empty.
std::vector<std::string> AppSetupWizardHost::connectedLaunchSurfaces() {
    SurfacesApi& surfaces = app_.surfaces();
    std::vector<std::string> connected;
    for (const auto& id : SourceRegistry::builtInSurfaceIDs())
        if (surfaces.surfaceConfigPresent(id, surfaces.recordedServerName(id))) connected.push_back(id);
    return connected;
}

std::vector<std::string> AppSetupWizardHost::recentLaunchSurfaceOrder() {
    return app_.updates().status().recentLaunchSurfaceOrder;
}

bool AppSetupWizardHost::heldForTerms() { return app_.terms().heldForTerms(); }
std::string AppSetupWizardHost::termsVersion() { return app_.terms().version(); }
void AppSetupWizardHost::carryOnAfterTerms() { app_.runtime().carryOnAfterTerms(); }

// A refusal is written to the state file alone, under its own fields, with the version refused and
// the time. The gate is only read, so an acceptance it already holds is not changed here.
void AppSetupWizardHost::recordTermsDeclined() {
    app_.updateStateFile(
        Json{{"terms_declined_version", app_.terms().version()}, {"terms_declined_at", iso8601(app_.scheduler().now())}});
}

void AppSetupWizardHost::quitAsOperator() {
    // The quit below is requested as programmatic, which does not show that the operator chose it.
    // The runtime is therefore told first, before the quit can begin.
    app_.runtime().noteOperatorQuit();
    app_.platform().host->requestQuit(QuitReason::programmatic);
}

void AppSetupWizardHost::onNotificationClick(std::function<void(const std::string& id)> handler) {
    app_.platform().notifier->onClick(std::move(handler));
}

// All three must hold: the window exists, it is visible and its web view has a page. A hidden
// window with a loaded page answers false, and so does a visible but empty one.
bool AppSetupWizardHost::mainWindowShowsPage() {
    const ShellApi& shell = app_.shell();
    return shell.mainWindowExists() && shell.mainWindowVisible() && shell.mainWebViewHasPage();
}

void AppSetupWizardHost::showWindow() { app_.shell().showWindow(); }
void AppSetupWizardHost::enterSetupMode() { app_.launch().enterSetupMode(); }

// ---- Set-up imports and the end of set-up ---------------------------------------------------------------------

CaptureApi& AppSetupImportsHost::capture() { return app_.capture(); }
bool AppSetupImportsHost::recoveryKeyChecked() { return recoveryKeyCheckedIn(app_); }
void AppSetupImportsHost::offerRecoveryKey(std::function<void()> then) { offerRecoveryKeyIn(app_, std::move(then)); }
std::filesystem::path AppSetupImportsHost::operatorHome() { return app_.supportFiles().operatorHomeURL(); }
bool AppSetupImportsHost::desktopEntryInstalled(const std::string& id) { return app_.platform().workspace->appInstalled(id); }
std::chrono::system_clock::time_point AppSetupImportsHost::now() { return app_.scheduler().now(); }
// A weak token lets later work find out whether the application is still alive without keeping it
// alive.
LifeToken::Weak AppSetupImportsHost::appLife() { return app_.lifeWeak(); }

// Tries the cheapest way to a session first: an existing cookie, then the stored token, then the
// account's email and password. Only one way is tried per call, so a failed token exchange does
// not fall back to the password here. The continuation may run before this returns, as with a
// cookie, or later from a sign-in's callback.
void AppSetupImportsHost::withResidentSession(std::function<void()> then) {
    ResidentSession& session = app_.session();
    if (session.sessionCookieHeader()) return then();
    const std::optional<std::string> token = app_.supportFiles().mcpToken();
    // An empty token counts as none. With no cookie, an empty token and both credentials stored,
    // control passes on to the login below. The callback ignores the result, so the continuation
    // must cope with having no session.
    if (token && !token->empty()) return session.attemptSessionExchange(*token, 0, [then](bool) { then(); });
    const std::optional<std::string> email = session.adminAccountEmailForSignIn();
    const std::optional<std::string> password = session.adminPassword();
    if (email && password) return session.attemptResidentLogin(*email, *password, 0, [then](bool) { then(); });
    logLine("[compact-auth] no admin credentials stored; cannot log in");
    // Missing credentials are recorded as an authentication failure with a reason, and set-up
    // still goes on instead of waiting for a sign-in that cannot start.
    session.noteAuthFailure("the app has no stored account credentials");
    then();
}

// The runtime and the desktop service are given the same state together; changing one call alone
// would let their views of it differ.
void AppSetupImportsHost::markJevHealthy() {
    app_.runtime().noteJevState(JevState::healthy);
    app_.desktop().holdAwakeForWork(JevState::healthy);
}

void AppSetupImportsHost::sendWelcomeEmail() { app_.reports().sendWelcomeEmail(); }
void AppSetupImportsHost::rebuildMenu() { app_.shell().rebuildMenu(); }

// ---- The names and persona of record --------------------------------------------------------------------------

std::string AppNamesHost::displayName() { return app_.displayName(); }
Defaults& AppNamesHost::defaults() { return app_.defaults(); }
std::optional<std::string> AppNamesHost::envValue(const std::string& key) { return app_.supportFiles().envValue(key); }
std::optional<std::string> AppNamesHost::mcpToken() { return app_.supportFiles().mcpToken(); }
std::optional<std::filesystem::path> AppNamesHost::deployDir() { return app_.supportFiles().deployDir(); }
std::optional<std::filesystem::path> AppNamesHost::stateFileURL() { return app_.supportFiles().stateFileURL(); }

void AppNamesHost::writeStateFilePrivately(const Json& state, const std::filesystem::path& file) {
    app_.supportFiles().writeStateFilePrivately(state, file);
}

void AppNamesHost::updateStateFile(const Json& fields) { app_.updateStateFile(fields); }

// Sends no bearer token and marks the request as not retried, as the set-up host's own request
// does.
void AppNamesHost::requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                               std::function<void(Result<Json>)> completion) {
    app_.api().requestJSON(path, method, payload, std::nullopt, timeout, false, std::move(completion));
}

void AppNamesHost::onMainWhileAlive(std::function<void()> fn) { app_.onMainWhileAlive(std::move(fn)); }
void AppNamesHost::recordRetiredServerName(const std::string& name) { app_.surfaces().recordRetiredServerName(name); }
void AppNamesHost::switchTelepathyOffForMemory() { app_.surfaces().switchTelepathyOffForMemory(); }

void AppNamesHost::refreshRecordedSurfaceGuidance(bool inContext) {
    // The list is read once, so the one tested for emptiness is the one refreshed. With no
    // recorded surfaces nothing is started.
    const auto recorded = app_.surfaces().recordedSurfaces();
    if (!recorded.empty()) app_.surfaces().refreshSurfaceGuidanceAfterUpdate(recorded, inContext);
}

bool AppNamesHost::shellBusy() { return app_.shell().busy(); }
void AppNamesHost::setStatus(const std::string& text) { app_.shell().setStatus(text); }
void AppNamesHost::setMainWindowTitle(const std::string& title) { app_.shell().setMainWindowTitle(title); }
void AppNamesHost::rebuildMenu() { app_.shell().rebuildMenu(); }

// The answer goes back to the caller, so this one can carry a question.
void AppNamesHost::showAlert(const AlertSpec& alert, std::function<void(const AlertAnswer&)> answered) {
    app_.platform().alerts->show(alert, std::move(answered));
}

}  // namespace jev
