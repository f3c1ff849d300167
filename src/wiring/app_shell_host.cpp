/*
 * Forwards what the shell's parts ask for to the application service that owns it, such as set-up,
 * runtime, session, capture or support files. A call enters through one of the host interfaces,
 * picks its service from app_ and passes the arguments on, moving callbacks rather than copying
 * them. The adapter keeps no copy of any answer, so the next question is put to the service again.
 * A few methods do more than forward: they pick one field out of a status, fix an argument or
 * narrow a service to its concrete type. makeWiredShell at the end builds the adapter and gives it
 * to a new Shell.
 */
#include "wiring/app_shell_host.h"

#include <nlohmann/json.hpp>

#include "app/features/reports_api.h"
#include "app/features/ask_api.h"
#include "app/features/capture_api.h"
#include "app/features/models_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "models/models.h"
#include "shell/shell.h"

namespace jev {

// ---- Shared by the parts -------------------------------------------------------------------------------------------

Platform& AppShellHost::platform() { return app_.platform(); }
// The scheduler and the defaults are the application's own objects, so a change made through these
// references is seen by the other users of the application too.
Scheduler& AppShellHost::scheduler() { return app_.scheduler(); }
Defaults& AppShellHost::defaults() { return app_.defaults(); }
std::string AppShellHost::displayName() { return app_.displayName(); }
std::optional<std::string> AppShellHost::envValue(const std::string& key) { return app_.supportFiles().envValue(key); }
// Tests presence alone: an optional that holds an empty string still counts as having a token. Use
// mcpToken below when the value itself is needed.
bool AppShellHost::hasToken() { return app_.supportFiles().mcpToken().has_value(); }
bool AppShellHost::onboardingComplete() { return app_.supportFiles().onboardingComplete(); }
void AppShellHost::requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                               std::function<void(Result<Json>)> completion) {
    // The shell's interface has no bearer parameter, so std::nullopt is passed in its place, and
    // the flag after the timeout is fixed at false. A caller that needs its own bearer cannot use
    // this route.
    app_.api().requestJSON(path, method, payload, std::nullopt, timeout, false, std::move(completion));
}
// The work is moved into the application's own queueing call, so the shell's parts share its rule
// about running while the application is alive.
void AppShellHost::onMainWhileAlive(std::function<void()> fn) { app_.onMainWhileAlive(std::move(fn)); }
bool AppShellHost::heldForTerms() { return app_.terms().heldForTerms(); }
void AppShellHost::showTermsGate() { app_.terms().showTermsGate(); }
void AppShellHost::enterSetupMode() { app_.launch().enterSetupMode(); }
// Returns a reference to the live session, not a snapshot. Copy a field first if its old value is
// needed after a call that may change set-up.
const SetupSession& AppShellHost::setupSession() { return app_.setup().session(); }
const RuntimeStatus& AppShellHost::runtimeStatus() { return app_.runtime().status(); }
// Reads one field of the updates status at the moment of the call, so a caller that waits must ask
// again.
bool AppShellHost::updatingInFlight() { return app_.updates().status().updatingInFlight; }
// The optional is passed through unchanged; having no model state is an answer of its own, and
// callers must test for it before reading.
std::optional<std::string> AppShellHost::modelState() { return app_.models().choice().modelState; }
bool AppShellHost::freePlaceReady() { return app_.models().freePlaceReady(); }
void AppShellHost::loadCurrentSetupPage() { app_.setup().loadCurrentSetupPage(); }

// ---- The main window -----------------------------------------------------------------------------------------------

void AppShellHost::windowDidResignKey() { app_.desktop().windowDidResignKey(); }
void AppShellHost::loadReadyPage(bool firstDream) { app_.setup().loadReadyPage(firstDream); }
void AppShellHost::loadOnboardingHTML(const SetupShellPage& page) { app_.setup().loadOnboardingHTML(page); }
bool AppShellHost::takeRevealOnNextStep() { return app_.setup().takeRevealOnNextStep(); }
void AppShellHost::adoptRenamedJev(const std::string& name) { app_.setup().adoptRenamedJev(name); }
void AppShellHost::adoptPersonaChoice(const Json& value, bool inContext) {
    // Both arguments go on untouched: the Json value is not checked or converted here, so its
    // shape is a matter between the page and set-up.
    app_.setup().adoptPersonaChoice(value, inContext);
}
void AppShellHost::askPersonaOnce() { app_.setup().askPersonaOnce(); }
// The startup page belongs to the runtime service, while the ready and onboarding pages above are
// loaded by set-up.
void AppShellHost::showStartupPage() { app_.runtime().showStartupPage(); }
void AppShellHost::handleAskLink(const std::string& url) { app_.ask().handle(url); }
void AppShellHost::applyDockIconPreference() { app_.desktop().applyDockIconPreference(); }
void AppShellHost::registerForLaunchAtLoginIfPossible() { app_.desktop().registerForLaunchAtLoginIfPossible(); }
std::filesystem::path AppShellHost::applicationSupportURL() { return app_.supportFiles().applicationSupportURL(); }

// ---- The tray item -------------------------------------------------------------------------------------------------

std::string AppShellHost::bundledAppVersion() { return app_.supportFiles().bundledAppVersion(); }
// Taken from the health the reports service holds, as is healthNeedsYou below; neither starts a
// check. checkHealth, further down, is the one that asks through the API client.
std::optional<std::string> AppShellHost::menuHealth() { return app_.reports().health().menuHealth; }
std::int64_t AppShellHost::healthNeedsYou() { return app_.reports().health().healthNeedsYou; }
// The desktop service answers this question, but openLoginItemSettings goes to the runtime
// service, so a change to login items touches both.
bool AppShellHost::loginItemNeedsApproval() { return app_.desktop().loginItemNeedsApproval(); }
std::string AppShellHost::domoRuntimeMode() { return app_.supportFiles().domoRuntimeMode(); }
std::optional<std::string> AppShellHost::adminPassword() { return app_.session().adminPassword(); }
// Separate from capturePaused, which just asks for the present answer; reading the pause state
// does not trigger this load from here.
void AppShellHost::loadHostCapturePauseIfUnknown() { app_.capture().loadHostCapturePauseIfUnknown(); }
bool AppShellHost::capturePaused() { return app_.capture().capturePaused(); }
std::optional<std::string> AppShellHost::capturePausedSince() { return app_.capture().capturePausedSince(); }
void AppShellHost::toggleCapturePause() { app_.capture().toggleCapturePause(); }
std::optional<SurfacesApi::UnfinishedGuidanceRow> AppShellHost::unfinishedGuidanceRow() {
    // An empty optional means there is no row to show. The matching action,
    // finishUnfinishedGuidance, takes no argument, so the surfaces service decides for itself what
    // to finish.
    return app_.surfaces().unfinishedGuidanceRow();
}
void AppShellHost::finishUnfinishedGuidance() { app_.surfaces().finishUnfinishedGuidance(); }
// Starting goes through set-up rather than through the runtime service, which handles the startup
// progress shown below.
void AppShellHost::startJev() { app_.setup().startJev(); }
void AppShellHost::promptRenameStack() { app_.setup().promptRenameStack(); }
void AppShellHost::showStartupProgress() { app_.runtime().showStartupProgress(); }
void AppShellHost::openLoginItemSettings() { app_.runtime().openLoginItemSettings(); }
void AppShellHost::confirmUninstall() { app_.runtime().confirmUninstall(); }

// ---- The compact window --------------------------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> AppShellHost::connectedToolNames() {
    return app_.setup().connectedToolNames();
}
void AppShellHost::loadUpdatingPage() { app_.setup().loadUpdatingPage(); }
// The result arrives as a bool through completion. The callback is moved on, so it must not be
// used here after this call.
void AppShellHost::checkHealth(std::function<void(bool)> completion) { app_.api().checkHealth(std::move(completion)); }
void AppShellHost::noteStartupPageLeft() { app_.runtime().noteStartupPageLeft(); }
// Hands over the runtime's pending entry, or nullopt when there is none. The landing after an
// update looks at the same pending entry.
std::optional<LanternEntry> AppShellHost::takePendingEntry() { return app_.runtime().takePendingEntry(); }
std::optional<std::string> AppShellHost::uiURL() { return app_.api().uiURL(); }
void AppShellHost::ensureFreshResidentSession(std::function<void(bool)> report) {
    // This and ensureResidentSession are different calls on the session service: that one lets the
    // caller choose force, this one leaves no such choice. Both answer through report.
    app_.session().ensureFreshResidentSession(std::move(report));
}
void AppShellHost::ensureResidentSession(bool force, std::function<void(bool)> report) {
    app_.session().ensureResidentSession(force, std::move(report));
}
void AppShellHost::installSessionAuthScript(WebView* webView) { app_.session().installSessionAuthScript(webView); }
void AppShellHost::injectSessionCookieIntoWebView(WebView* webView, std::function<void()> continuation) {
    // Work that needs the cookie in place belongs in continuation, not after this call, since
    // nothing here waits for the injection to end.
    app_.session().injectSessionCookieIntoWebView(webView, std::move(continuation));
}
// Gives the reason as an optional, so a caller of the session methods above can look here after
// report says false, and must allow for no reason being held.
std::optional<std::string> AppShellHost::lastAuthFailureReason() { return app_.session().lastAuthFailureReason(); }

// ---- The close and focus rules -------------------------------------------------------------------------------------

bool AppShellHost::termsCurrentAccepted() { return app_.terms().termsCurrentAccepted(); }
void AppShellHost::applyResidentDockPolicy() { app_.launch().applyResidentDockPolicy(); }
// Polling and the dock policy are run by the launch service, which also owns the switches into
// set-up and resident mode.
void AppShellHost::startStatusPolling() { app_.launch().startStatusPolling(); }
std::string AppShellHost::freeCreditOffer() { return app_.models().freeCreditOffer(); }

// ---- The page actions and links ------------------------------------------------------------------------------------

std::filesystem::path AppShellHost::operatorHomeURL() { return app_.supportFiles().operatorHomeURL(); }
std::optional<std::string> AppShellHost::mcpToken() { return app_.supportFiles().mcpToken(); }
void AppShellHost::enterResidentMode() { app_.launch().enterResidentMode(); }
// Gives out the whole service, as do runtime and restore below, so page actions can call methods
// that have no forwarder in this class.
AskApi& AppShellHost::ask() { return app_.ask(); }
void AppShellHost::talkToJev() { app_.ask().showFromMenu(); }
void AppShellHost::openFreePlaceSettings() {
    // openFreePlaceSettings is called on the concrete Models class, so the service is narrowed
    // first. With another implementation of the interface the cast gives null and the request does
    // nothing.
    if (auto* models = dynamic_cast<Models*>(&app_.models())) models->openFreePlaceSettings();
}
void AppShellHost::checkForUpdatesManual() { app_.updates().checkForUpdatesManual(); }
RuntimeApi& AppShellHost::runtime() { return app_.runtime(); }
RestoreApi& AppShellHost::restore() { return app_.restore(); }

// The adapter is passed as a unique_ptr, so its ownership leaves this function with the call. It
// keeps a reference to app, which therefore has to outlive the returned shell.
std::unique_ptr<Shell> makeWiredShell(JevDomoApp& app) { return std::make_unique<Shell>(std::make_unique<AppShellHost>(app)); }

}  // namespace jev
