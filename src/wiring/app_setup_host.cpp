/*
 * Forwards the set-up road's questions and orders to the services of the application object, and
 * assembles the hosts the wizard is built from. The host keeps nothing but a reference to the
 * application, so its answers follow the current state of those services and the application must
 * outlive it. Control enters through makeWiredSetup, which fills the parts and hands them to the
 * wizard; later calls come back through the host.
 */
#include "wiring/app_setup_host.h"

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/page_answer.h"
#include "app/terms_gate.h"
#include "platform/app_host.h"
#include "platform/platform.h"
#include "platform/scheduler.h"
#include "wiring/app_apply_step_host.h"
#include "wiring/app_birth_conversation_host.h"
#include "wiring/app_first_light_host.h"
#include "wiring/app_install_host.h"
#include "wiring/app_telegram_host.h"
#include "wiring/app_update_landing.h"
#include "wiring/app_setup_wizard_host.h"

namespace jev {

std::string AppSetupHost::displayName() { return app_.displayName(); }
Defaults& AppSetupHost::defaults() { return app_.defaults(); }
bool AppSetupHost::tokenSaved() { return app_.supportFiles().tokenSaved(); }
bool AppSetupHost::onboardingComplete() { return app_.supportFiles().onboardingComplete(); }
std::optional<std::string> AppSetupHost::envValue(const std::string& key) { return app_.supportFiles().envValue(key); }
std::optional<std::string> AppSetupHost::mcpToken() { return app_.supportFiles().mcpToken(); }
void AppSetupHost::updateStateFile(const Json& fields) { app_.updateStateFile(fields); }
// Pending means that an archive path is recorded; whether the file is still there is not checked
// here.
bool AppSetupHost::restorePending() { return app_.restore().state().pendingRestoreArchive.has_value(); }
bool AppSetupHost::termsAccepted() { return app_.terms().termsCurrentAccepted(); }

void AppSetupHost::recordTermsAccepted() {
    TermsGate& terms = app_.terms();
    // The gate records first, because the next line reads the version and time back from it. The
    // other way round, the state file would get the values from before this acceptance.
    terms.recordAcceptance(terms.version(), iso8601(app_.scheduler().now()));
    app_.updateStateFile(Json{{"terms_accepted_version", terms.acceptedVersion()}, {"terms_accepted_at", terms.acceptedAt()}});
}

ModelsApi& AppSetupHost::models() { return app_.models(); }
bool AppSetupHost::claudeDesktopPresent() { return app_.surfaces().claudeDesktopPresent(); }

SurfaceChangesView AppSetupHost::surfaceChangesView(const std::vector<std::string>& availableSurfaces) {
    return app_.surfaces().surfaceChangesView(availableSurfaces);
}

// Passes two fixed arguments besides the caller's own: no bearer token, and false for a request
// that has not been retried. The completion is moved on, so it belongs to the API client from
// here.
void AppSetupHost::requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                               std::function<void(Result<Json>)> completion) {
    app_.api().requestJSON(path, method, payload, std::nullopt, timeout, false, std::move(completion));
}

void AppSetupHost::reportSetupFact() { app_.reports().reportSetupFact(); }
void AppSetupHost::setStatus(const std::string& text) { app_.shell().setStatus(text); }
bool AppSetupHost::shellBusy() { return app_.shell().busy(); }

void AppSetupHost::drawAttentionQuietly() {
    AppHost& host = *app_.platform().host;
    // An application already in front needs no signal, so neither the attention request nor the
    // raise happens.
    if (host.isActive()) return;
    host.requestAttention(true);
    // The queued work captures the application and not this host, so it does not depend on the
    // host still existing when it runs.
    JevDomoApp& app = app_;
    app_.onMainWhileAlive([&app] { app.shell().raiseMainWindowQuietly(); });
}

void AppSetupHost::answerPage(const std::string& function, const Json& value) {
    ShellPageAnswer(app_.shell()).answer(function, value);
}

// Each host is owned by the returned parts, while the application is only borrowed by them. A new
// part of the road has to be filled in here to reach the wizard.
SetupParts wiredSetupParts(JevDomoApp& app) {
    SetupParts parts;
    parts.host = std::make_unique<AppSetupHost>(app);
    parts.telegramHost = std::make_unique<AppTelegramHost>(app);
    parts.installHost = std::make_unique<AppInstallHost>(app);
    parts.updateLanding = std::make_unique<AppUpdateLanding>(app);
    parts.apply = std::make_unique<AppApplyStepHost>(app);
    parts.firstLight = std::make_unique<AppFirstLightHost>(app);
    parts.birth = std::make_unique<AppBirthConversationHost>(app);
    parts.wizardHost = std::make_unique<AppSetupWizardHost>(app);
    parts.importsHost = std::make_unique<AppSetupImportsHost>(app);
    parts.namesHost = std::make_unique<AppNamesHost>(app);
    return parts;
}

std::unique_ptr<SetupApi> makeWiredSetup(JevDomoApp& app) { return makeSetupWizard(wiredSetupParts(app)); }

}  // namespace jev
