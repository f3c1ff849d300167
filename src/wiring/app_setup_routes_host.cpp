/*
 * Gives the set-up pages' messages and links their way into the application: plain questions go
 * straight to the owning service, and a few orders combine several calls. The services are handed
 * out by reference, so a change made through them is seen by the rest of the application. The
 * optional shell pointer matters only for the compact window, and neither it nor the application
 * is owned here.
 */
#include "wiring/app_setup_routes_host.h"

#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/features/models_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "platform/alerts.h"
#include "platform/clipboard.h"
#include "platform/platform.h"
#include "shell/last_view.h"
#include "shell/shell.h"

namespace jev {

SetupApi& AppSetupRoutesHost::setup() { return app_.setup(); }
ModelsApi& AppSetupRoutesHost::models() { return app_.models(); }
CaptureApi& AppSetupRoutesHost::capture() { return app_.capture(); }
RestoreApi& AppSetupRoutesHost::restore() { return app_.restore(); }
Defaults& AppSetupRoutesHost::defaults() { return app_.defaults(); }
std::string AppSetupRoutesHost::displayName() { return app_.displayName(); }
bool AppSetupRoutesHost::onboardingComplete() { return app_.supportFiles().onboardingComplete(); }
std::optional<std::string> AppSetupRoutesHost::mcpToken() { return app_.supportFiles().mcpToken(); }
std::optional<std::string> AppSetupRoutesHost::envValue(const std::string& key) { return app_.supportFiles().envValue(key); }
std::optional<std::filesystem::path> AppSetupRoutesHost::deployDir() { return app_.supportFiles().deployDir(); }
bool AppSetupRoutesHost::termsAccepted() { return app_.terms().termsCurrentAccepted(); }

void AppSetupRoutesHost::recordTermsAccepted() {
    TermsGate& terms = app_.terms();
    // The acceptance is stamped with the current time and the gate's own version. The state file
    // is written after it from the gate's values, so both hold the same pair.
    terms.recordAcceptance(terms.version(), iso8601Now());
    app_.updateStateFile(Json{{"terms_accepted_version", terms.acceptedVersion()}, {"terms_accepted_at", terms.acceptedAt()}});
}

void AppSetupRoutesHost::setTelepathy(bool on, std::function<void(const std::optional<SetupRequestError>&)> completion) {
    app_.surfaces().setTelepathy(on, std::move(completion));
}

void AppSetupRoutesHost::draftTelepathySelection(bool on) { app_.surfaces().draftTelepathySelection(on); }
// An empty startup failure in the runtime's status answers false, which also covers a start that
// has not finished yet.
bool AppSetupRoutesHost::runtimeStartFailed() { return app_.runtime().status().startupFailure.has_value(); }

void AppSetupRoutesHost::reviveRuntime() {
    // The earlier attempt is cleared before the new one is asked for, so that it does not count
    // against a revival the pages request. The true on the next line allows Docker to be started.
    app_.runtime().clearAutoReviveAttempt();
    app_.launch().attemptAutoRevive(true);
}

void AppSetupRoutesHost::requestForceRebuild() { app_.runtime().requestForceRebuild(); }

void AppSetupRoutesHost::ensureFreshResidentSession(std::function<void(bool)> report) {
    app_.session().ensureFreshResidentSession(std::move(report));
}

void AppSetupRoutesHost::copySecretToClipboard(const std::string& text) { app_.platform().clipboard->setText(text, true); }
// The answer is dropped by the empty callback, so this suits alerts that only tell something; a
// choice made in one would not reach the caller.
void AppSetupRoutesHost::showAlert(const AlertSpec& alert) { app_.platform().alerts->show(alert, [](const AlertAnswer&) {}); }
void AppSetupRoutesHost::setStatus(const std::string& text) { app_.shell().setStatus(text); }

void AppSetupRoutesHost::showCompactWindow(const std::string& view, bool withWayIn) {
    std::optional<LanternEntry> entry;
    if (withWayIn) {
        // Taking the entry removes it from the runtime, so this is done only when a way in is
        // wanted. With withWayIn false the pending entry stays where it is and the window opens
        // with an empty one.
        std::optional<LanternEntry> pending = app_.runtime().takePendingEntry();
        entry = LanternWayIn::takeWayIn(pending, app_.defaults(), app_.scheduler().now());
    }
    // Only the product's shell can be given the entry; the general shell interface opens the same
    // view with none.
    if (shell_)
        shell_->compact().showCompactWindow(view, entry);
    else
        app_.shell().showCompactWindow(view, std::nullopt);
}

}  // namespace jev
