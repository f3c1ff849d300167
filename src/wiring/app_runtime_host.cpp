/*
 * Connects the runtime and updates services to the application through three adapters that hold
 * only a reference to it. AppRuntimeHost covers what the user sees and the neighbouring services,
 * AppRuntimeCore covers files, terms, session, API and launch, and AppUpdatesHost serves the
 * updates service. The wizard's current page name is the state that much of this turns on: showing
 * a runtime page may set it, and install progress is later sent or dropped according to it. Free
 * functions take snapshots of set-up values for scripts and for the launch page, and the factories
 * at the end hand the adapters to their services.
 */
#include "wiring/app_runtime_host.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/page_answer.h"
#include "app/log.h"
#include "app/text.h"
#include "pages/runtime_pages.h"
#include "pages/setup/install_pages.h"
#include "platform/defaults.h"
#include "runtime/install_progress.h"
#include "runtime/runtime.h"
#include "surfaces/source_registry.h"
#include "updates/runtime_staging.h"
#include "wiring/app_updates_host.h"

namespace jev {

// ---- The shell -------------------------------------------------------------------------------------------------

void AppRuntimeHost::showPage(const Page& page) { app_.shell().showPage(page); }

// A rendered page is one of several kinds. Only a set-up shell page also moves the wizard's
// record, and any other kind goes straight to the shell with that record unchanged.
void AppRuntimeHost::showRuntimePage(const RuntimePage& view) {
    const Page page = Pages::runtimePage(view);
    // The wizard step is recorded before the page is shown, so that installProgressChanged(),
    // which looks at the recorded step, already finds "installing" when the page is up.
    if (const auto* setupPage = std::get_if<SetupShellPage>(&page)) {
        // The runtime's set-up pages are the wizard's install step.
        app_.setup().setCurrentSetupPage("installing");
        logLine("[setup] page: " + rawValue(setupPage->page));
    }
    app_.shell().showPage(page);
}
void AppRuntimeHost::setStatus(const std::string& text) { app_.shell().setStatus(text); }
void AppRuntimeHost::setBusy(bool busy) { app_.shell().setBusy(busy); }
bool AppRuntimeHost::busy() { return app_.shell().busy(); }
void AppRuntimeHost::showWindow() { app_.shell().showWindow(); }
void AppRuntimeHost::hideMainWindow() { app_.shell().hideMainWindow(); }

// Without a main window the call does nothing. It brings an existing window forward and does not
// stand in for showWindow().
void AppRuntimeHost::comeForward() {
    if (app_.shell().mainWindowExists()) app_.shell().comeForward();
}

void AppRuntimeHost::routeToWindowOwner() { app_.shell().routeToWindowOwner(""); }

// The status line's words are derived from the given state, and the icon is refreshed after them,
// so the two change together in one call.
void AppRuntimeHost::showEngineState(JevState state) {
    ShellApi& shell = app_.shell();
    shell.setStatus(shell.statusLineText(state));
    shell.refreshStatusIcon();
}

void AppRuntimeHost::tellStartupPage(const Json& state) { ShellPageAnswer(app_.shell()).answer("jevStartup", state); }
bool AppRuntimeHost::mainWindowExists() { return app_.shell().mainWindowExists(); }
bool AppRuntimeHost::mainWindowShown() { return app_.shell().mainWindowVisible(); }
bool AppRuntimeHost::hasStatusItem() { return app_.shell().hasStatusItem(); }
void AppRuntimeHost::removeStatusItem() { app_.shell().removeStatusItem(); }

// The view to come back to is looked up from the defaults at this moment and given to the shell as
// part of the hold.
void AppRuntimeHost::holdForStartup() {
    ShellApi& shell = app_.shell();
    shell.holdForStartup(shell.lastViewToRestore(app_.defaults()));
}

// ---- The set-up wizard -----------------------------------------------------------------------------------------

// Starting the runtime for set-up: the wizard's install pages follow the install.
void AppRuntimeHost::showInstallingOrChoosing() { app_.setup().loadInstallingOrChoosing(); }
void AppRuntimeHost::showInstallingPage() { app_.setup().loadInstallingPage(); }

void AppRuntimeHost::showApiKeyPage(const std::string& message, bool welcomeBack) {
    app_.setup().loadApiKeyPage(message, welcomeBack);
}

void AppRuntimeHost::showUpdatingPage() { app_.setup().loadUpdatingPage(); }
void AppRuntimeHost::showReadyPage(bool welcomeBack) { app_.setup().loadReadyPage(welcomeBack); }
void AppRuntimeHost::loadWelcomePage(const std::string& notice) { app_.setup().loadWelcomePage(notice); }
void AppRuntimeHost::installFinishedDuringChoice() { app_.setup().installFinishedDuringChoice(); }

// Records why set-up stopped and whether checking again is the first move offered. Moves of
// {checkAgain, other} give true, while {other, checkAgain} gives false, because only the front one
// counts.
void AppRuntimeHost::noteSetupStopped(const SetupTroubleWords::Trouble& trouble) {
    // The trouble page is the install's step of the wizard.
    app_.setup().setCurrentSetupPage("installing");
    // The test for empty has to come first, since front() on an empty list is undefined behaviour.
    // No moves at all gives false.
    const bool checkFirst = !trouble.moves.empty() && trouble.moves.front() == SetupTroubleWords::Move::checkAgain;
    app_.setup().noteSetupStopped(trouble.kind, checkFirst);
}

void AppRuntimeHost::clearSetupSelections() {
    app_.setup().clearSelections();
}

bool AppRuntimeHost::setupBusy() { return false; }
bool AppRuntimeHost::firstDreamRunning() { return app_.setup().session().firstDreamRunning; }

// Where progress goes depends on the wizard's page. "getting-ready" gets its whole state pushed
// again and ignores the argument, "installing" and "updating" get the progress view, and on any
// other page the change is dropped because nothing there would draw it.
void AppRuntimeHost::installProgressChanged(const InstallProgress& progress) {
    const std::string& page = app_.setup().currentSetupPage();
    if (page == "getting-ready") {
        pushGettingReadyState();
        return;
    }
    if (page != "installing" && page != "updating") return;
    // The timing start is taken from the system clock at reset, so elapsed time is measured on the same one.
    ShellPageAnswer(app_.shell())
        .answer("jevUpdateInstallProgress",
                Pages::installProgressArgument(progress.progressView(std::chrono::system_clock::now())));
}

// Tells the caller whether the part was sent to a page. Only the "updating" page takes it, so on
// "installing" the answer is false and the page is left alone.
bool AppRuntimeHost::showInstallPart(const std::string& step, std::int64_t done, std::int64_t total) {
    if (app_.setup().currentSetupPage() != "updating") return false;
    // Sent as raw counts, not as a fraction: 3 parts of 10 go out as done 3 and total 10. A total
    // of zero therefore causes no division here.
    ShellPageAnswer(app_.shell()).answer("jevUpdateStepProgress", Json{{"step", step}, {"done", done}, {"total", total}});
    return true;
}

void AppRuntimeHost::pushGettingReadyState() { app_.setup().pushGettingReadyState(); }

std::string AppRuntimeHost::typedAdminEmail() { return app_.setup().session().adminAccountEmail; }

// Values are matched by position: provider, key, address, model. The key is included, so the
// result should be handled as a secret.
ModelChoiceValues AppRuntimeHost::modelChoice() {
    const ModelChoice& choice = app_.models().choice();
    return ModelChoiceValues{choice.provider, choice.providerKey, choice.providerBaseURL, choice.chosenModel};
}

// Collects the set-up part of the saved state as one JSON object. Plain fields are written each
// time, while those of an import, a model check or a birth session appear only when there is one,
// so a reader must allow for missing keys.
Json AppRuntimeHost::setupStateFields() {
    const SetupSession& setup = app_.setup().session();
    const ModelChoice& models = app_.models().choice();
    std::string operatorName = trimWhitespaceAndNewlines(setup.operatorName);
    // The name is trimmed first, so one made of spaces alone also becomes "you", while " Ada " is
    // saved as "Ada".
    if (operatorName.empty()) operatorName = "you";
    Json state = Json::object();
    state["operator_name"] = operatorName;
    state["operator_persona"] = setup.operatorPersona.value_or("");
    state["operator_persona_also"] = setup.operatorPersonaAlso;
    state["provider"] = models.provider;
    state["onboarding_stage"] = setup.currentSetupPage;
    // The run id decides for all three keys: they are written together or not at all, so a
    // provider or total never appears without its run.
    if (setup.pendingWebChatImportRunID) {
        state["pending_web_import_run_id"] = *setup.pendingWebChatImportRunID;
        state["pending_web_import_provider"] = setup.pendingWebChatImportProvider;
        state["pending_web_import_total"] = setup.pendingWebChatImportTotal;
    }
    // Zero or less is treated as no measurement and leaves the key out.
    if (models.modelCheckSeconds > 0) state["model_check_seconds"] = models.modelCheckSeconds;
    state["jev_device_id"] = app_.models().jevDeviceID();
    // The session id decides for the whole group. Within it, a missing question id is written as
    // an empty string, so the key itself is still present.
    if (setup.birthState.sessionID) {
        state["birth_session_id"] = *setup.birthState.sessionID;
        state["birth_question_id"] = setup.birthState.currentQuestionID.value_or("");
        state["birth_question_text"] = setup.birthQuestionText;
        state["birth_awaiting_soul"] = setup.birthState.awaitingSoul;
    }
    return state;
}

// The typed password is dropped from set-up before the tools are looked for. The detection uses
// the same two flags as the scan made for a restore.
void AppRuntimeHost::firstSetupSaved() {
    app_.setup().forgetAccountPassword();
    app_.setup().detectSetupEnvironment(true, false);
}

void AppRuntimeHost::pushJevKeyState(const std::string& state, const std::string& message) {
    app_.models().pushJevKeyState(state, message, "", "");
}

// ---- The update hand-over's surroundings ---------------------------------------------------------------------

UpdatesApi& AppRuntimeHost::updates() { return app_.updates(); }
void AppRuntimeHost::showStackSkewPage(const std::string& stack) { app_.updates().loadStackSkewPage(stack); }
void AppRuntimeHost::landAfterUpdate() { app_.setup().landAfterUpdate(); }

// ---- The tools -------------------------------------------------------------------------------------------------

void AppRuntimeHost::disconnectForUninstall(const std::vector<std::string>& known, std::function<void()> done) {
    app_.surfaces().disconnectForUninstall(known, std::move(done));
}
std::optional<std::string> AppRuntimeHost::recordedServerName(const std::string& surface) {
    return app_.surfaces().recordedServerName(surface);
}
void AppRuntimeHost::sweepOwnedGuidanceFiles(const std::set<std::string>& names) {
    app_.surfaces().sweepOwnedGuidanceFiles(names);
}
void AppRuntimeHost::verifyRecordedSurfaces() { app_.surfaces().verifyRecordedSurfaces(); }
void AppRuntimeHost::repairLauncherForRuntime() { app_.surfaces().repairLauncherForRuntime(); }

// ---- Other services --------------------------------------------------------------------------------------------

void AppRuntimeHost::runtimeAnswered() {
    // Both refreshes wait for the runtime to answer, and they are started one after the other
    // without the second depending on the first one's result.
    app_.reports().refreshHealthOverall();
    app_.models().refreshModelState();
}

void AppRuntimeHost::dreamFinished() { app_.reports().sendBetaHeartbeat(); }
void AppRuntimeHost::sendBetaHeartbeat() { app_.reports().sendBetaHeartbeat(); }
std::optional<std::string> AppRuntimeHost::localOnlyConfiguredFlag() { return app_.reports().localOnly().localOnlyConfiguredFlag; }

// Only reads the recorded path; runPendingRestore() is the call that starts the work. An empty
// optional means no archive is waiting.
std::optional<std::filesystem::path> AppRuntimeHost::pendingRestoreArchive() {
    return app_.restore().state().pendingRestoreArchive;
}
void AppRuntimeHost::runPendingRestore() { app_.restore().runPendingRestore(); }
void AppRuntimeHost::startStatusPolling() { app_.launch().startStatusPolling(); }
// The Telepathy preference sync on the poll tick.
void AppRuntimeHost::syncTelepathyPreference() {
    app_.surfaces().syncTelepathyPreference();
}
void AppRuntimeHost::noteNightEnded() {}

// ---- The application core ------------------------------------------------------------------------------------

std::string AppRuntimeCore::displayName() { return app_.displayName(); }
std::string AppRuntimeCore::bundledAppVersion() { return app_.supportFiles().bundledAppVersion(); }
Platform& AppRuntimeCore::platform() { return app_.platform(); }
Defaults& AppRuntimeCore::defaults() { return app_.defaults(); }
std::filesystem::path AppRuntimeCore::applicationSupportURL() { return app_.supportFiles().applicationSupportURL(); }
std::filesystem::path AppRuntimeCore::operatorHomeURL() { return app_.supportFiles().operatorHomeURL(); }
std::optional<std::filesystem::path> AppRuntimeCore::stateFileURL() { return app_.supportFiles().stateFileURL(); }
std::optional<std::string> AppRuntimeCore::envValue(const std::string& key) { return app_.supportFiles().envValue(key); }
std::string AppRuntimeCore::domoRuntimeMode() { return app_.supportFiles().domoRuntimeMode(); }
std::string AppRuntimeCore::healthURL() { return app_.api().healthURL(); }
std::optional<std::filesystem::path> AppRuntimeCore::deployDir() { return app_.supportFiles().deployDir(); }
void AppRuntimeCore::setDeployDir(const std::filesystem::path& folder) { app_.supportFiles().setDeployDir(folder); }
std::optional<std::string> AppRuntimeCore::mcpToken() { return app_.supportFiles().mcpToken(); }
// An empty optional is passed on unchanged, so the caller can hand over "no token" as well as a
// new one.
void AppRuntimeCore::setMcpToken(std::optional<std::string> token) { app_.supportFiles().setMcpToken(std::move(token)); }
bool AppRuntimeCore::onboardingComplete() { return app_.supportFiles().onboardingComplete(); }
std::string AppRuntimeCore::termsAcceptedVersion() { return app_.terms().acceptedVersion(); }
std::string AppRuntimeCore::termsAcceptedAt() { return app_.terms().acceptedAt(); }
// Comes from the session service and may be absent. The password typed in the wizard is a separate
// value, read by takeScriptSnapshot().
std::optional<std::string> AppRuntimeCore::adminPassword() { return app_.session().adminPassword(); }
// Success comes back as a bool and not as an exception or alert from here, so the caller has to
// look at it.
bool AppRuntimeCore::writeStateFilePrivately(const Json& object, const std::filesystem::path& to) {
    return app_.supportFiles().writeStateFilePrivately(object, to);
}
void AppRuntimeCore::clearOnboardingIdentity() { app_.clearOnboardingIdentity(); }
ScriptSnapshot AppRuntimeCore::scriptSnapshot() { return takeScriptSnapshot(app_); }
bool AppRuntimeCore::heldForTerms() { return app_.terms().heldForTerms(); }
// Passes the bearer and the retried flag through as given, where the updates host below fixes them
// at none and false. The caller therefore decides both for each request.
void AppRuntimeCore::requestJSON(const std::string& path, const std::string& method, const Json& payload,
                                 const std::optional<std::string>& bearer, double timeout, bool retried,
                                 std::function<void(Result<Json>)> completion) {
    app_.api().requestJSON(path, method, payload, bearer, timeout, retried, std::move(completion));
}
void AppRuntimeCore::checkHealth(std::function<void(bool)> completion) { app_.api().checkHealth(std::move(completion)); }
void AppRuntimeCore::ensureFreshResidentSession(std::function<void(bool)> report) {
    app_.session().ensureFreshResidentSession(std::move(report));
}
std::optional<std::chrono::system_clock::time_point> AppRuntimeCore::appLaunchedAt() { return app_.launch().appLaunchedAt(); }
std::optional<std::chrono::system_clock::time_point> AppRuntimeCore::lastWakeAt() { return app_.launch().lastWakeAt(); }
void AppRuntimeCore::landAfterStartup() { app_.launch().landAfterStartup(); }
void AppRuntimeCore::attemptAutoRevive(bool canStartDocker) { app_.launch().attemptAutoRevive(canStartDocker); }
void AppRuntimeCore::continueLaunch() { app_.launch().continueLaunch(); }
void AppRuntimeCore::enterSetupMode() { app_.launch().enterSetupMode(); }
std::vector<std::string> AppRuntimeCore::knownSurfaceIDs() { return app_.knownSurfaceIDs(); }

// Gathers the set-up values a script run needs into one struct, read from the session and the
// models service at the time of the call. A later change in the wizard needs a new snapshot to be
// seen. Both names fall back to a default when nothing is left after trimming, so scripts do not
// get an empty name.
ScriptSnapshot takeScriptSnapshot(JevDomoApp& app) {
    const SetupSession& setup = app.setup().session();
    ScriptSnapshot s;
    s.operatorName = trimWhitespaceAndNewlines(setup.operatorName);
    if (s.operatorName.empty()) s.operatorName = "you";
    s.jevName = trimWhitespaceAndNewlines(setup.jevName);
    if (s.jevName.empty()) s.jevName = "Jev";
    s.operatorAbout = trimWhitespaceAndNewlines(setup.operatorAbout);
    // An unset persona becomes an empty string, as the snapshot's field is plain text and cannot
    // tell unset from empty.
    s.operatorPersona = setup.operatorPersona.value_or("");
    s.operatorPersonaAlso = setup.operatorPersonaAlso;
    s.adminEmail = trimWhitespaceAndNewlines(setup.adminAccountEmail);
    s.adminPassword = trimWhitespaceAndNewlines(setup.adminAccountPassword);
    s.provider = app.models().choice().provider;
    // The model is derived from the provider by bootstrapModel(), not taken from the model chosen
    // in the wizard. The provider has to be filled in first, since this line reads it.
    s.model = bootstrapModel(s.provider);
    return s;
}

std::unique_ptr<RuntimeApi> makeWiredRuntime(JevDomoApp& app) {
    // The runtime takes over ownership of both adapters, while the scheduler stays the
    // application's. Core and host each hold their own reference to the same application, which
    // must outlive them.
    return makeRuntime(std::make_unique<AppRuntimeCore>(app), std::make_unique<AppRuntimeHost>(app),
                       app.scheduler());
}

std::filesystem::path AppUpdatesHost::applicationSupportURL() { return app_.supportFiles().applicationSupportURL(); }
std::string AppUpdatesHost::domoRuntimeMode() { return app_.supportFiles().domoRuntimeMode(); }
std::string AppUpdatesHost::bundledAppVersion() { return app_.supportFiles().bundledAppVersion(); }
bool AppUpdatesHost::onboardingComplete() { return app_.supportFiles().onboardingComplete(); }
void AppUpdatesHost::requestJSON(const std::string& path, double timeout, std::function<void(Result<Json>)> done) {
    // Json() is a null value, not an empty object: this GET carries no fields.
    app_.api().requestJSON(path, "GET", Json(), std::nullopt, timeout, false, std::move(done));
}
Scheduler& AppUpdatesHost::scheduler() { return app_.scheduler(); }
// The jev:: prefix is needed. Inside the class the plain name finds this member, which takes no
// argument and hides the free function.
Json AppUpdatesHost::launchSurfacesSnapshot() { return jev::launchSurfacesSnapshot(app_); }

void AppUpdatesHost::evaluateInMainPage(const std::string& script) { app_.shell().evaluateInPage(script); }

// Builds one entry for each surface, in the order the set-up service gives: slug is the id, label
// its display name and mark its logo from the shell. Starting from Json::array() makes an empty
// selection come out as [] and not as null.
Json launchSurfacesSnapshot(JevDomoApp& app) {
    Json out = Json::array();
    for (const std::string& id : app.setup().orderedLaunchSurfaceIDs())
        out.push_back(Json{{"slug", id}, {"label", SourceRegistry::displayName(id)}, {"mark", app.shell().surfaceLogoSVG(id)}});
    return out;
}

void AppUpdatesHost::whenHoldPainted(std::function<void()> work) { app_.shell().whenHoldPainted(std::move(work)); }

// Built in two steps on the concrete Updates type, because attachUpdateFlow() is called on it
// before it is returned as an UpdatesApi. The service gets three separate hosts, for its general
// needs, for driving an update and for a pending one, and all three refer to the same application.
std::unique_ptr<UpdatesApi> makeWiredUpdates(JevDomoApp& app, std::function<void(const std::string&)> onStagingTrouble) {
    auto updates = std::make_unique<Updates>(std::make_unique<AppUpdatesHost>(app), std::move(onStagingTrouble));
    updates->attachUpdateFlow(std::make_unique<AppUpdateDriverHost>(app), std::make_unique<AppPendingUpdateHost>(app));
    return updates;
}

}  // namespace jev
