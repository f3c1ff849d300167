#include "setup/setup_wizard.h"

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/settings.h"
#include "platform/app_host.h"
#include "platform/main_loop.h"
#include "platform/platform.h"

namespace jev {

void SetupWizard::loadJevWelcomePage() {
    logLine("[setup] page: welcome");
    renderOnboarding(WelcomePage{app_.displayName(), productSiteHost()});
}

void SetupWizard::loadWelcomePage(const std::string&) { loadJevWelcomePage(); }

// The identity, model and areas pages come with their own work; until then each is a message page that names
// the step and shows the sentence it was drawn with.
namespace {
void showStepPage(JevDomoApp& app, const std::string& page, const char* title, const std::string& message) {
    logLine("[setup] page: " + page);
    app.setup().setCurrentSetupPage(page);
    app.shell().showPage(MessagePage{title, message.empty() ? "" : "<p>" + escapeHTML(message) + "</p>"});
}
}  // namespace

void SetupWizard::loadSoulPage(const std::string& message) { showStepPage(app_, "soul", "About you", message); }
void SetupWizard::loadApiKeyPage(const std::string& message, bool) { showStepPage(app_, "apikey", "Choose a model", message); }
void SetupWizard::loadAreasPage() { showStepPage(app_, "areas", "Areas", ""); }

void SetupWizard::loadCurrentSetupPage() {
    // Only the welcome page exists so far; every saved stage leads back to it.
    loadJevWelcomePage();
}

void SetupWizard::loadUnfinishedSetupPage() {
    logLine("[setup] page: unfinished");
    const std::string name = escapeHTML(app_.displayName());
    app_.shell().showPage(MessagePage{
        "Setup did not finish",
        "<p>" + name + " began setting up on this computer but did not finish. You can pick up where it stopped, "
        "or start fresh.</p>",
        "",
        {{"Start fresh", "jevdomo://start-fresh", ActionStyle::secondary},
         {"Continue setup", "jevdomo://start", ActionStyle::primary}}});
}

bool SetupWizard::restoreUseWithDraft(const Json& state) { return state.contains("use_with_draft"); }

// The runtime lifecycle checks the runtime and, when it is stopped, starts it (also with no completion: the
// resumed set-up still needs the runtime).
void SetupWizard::ensureRuntimeForSetup(std::function<void(bool)> completion) {
    app_.runtime().ensureRuntimeForSetup(std::move(completion));
}

void SetupWizard::startJev() { logLine("[setup] starting Jev is not available in this build yet"); }

void SetupWizard::renderOnboarding(const Page& page) { app_.shell().showPage(page); }

void SetupWizard::acceptTermsAtGate() {
    if (!app_.terms().heldForTerms()) return;
    app_.terms().recordAcceptance(app_.terms().version(), iso8601(app_.scheduler().now()));
    app_.updateStateFile(
        Json{{"terms_accepted_version", app_.terms().acceptedVersion()}, {"terms_accepted_at", app_.terms().acceptedAt()}});
    logLine("[terms] accepted " + app_.terms().acceptedVersion());
    app_.runtime().carryOnAfterTerms();
}

void SetupWizard::quitAtTermsGate() {
    app_.updateStateFile(
        Json{{"terms_declined_version", app_.terms().version()}, {"terms_declined_at", iso8601(app_.scheduler().now())}});
    logLine("[terms] declined " + app_.terms().version() + "; quitting");
    // The operator's own quit: the quit path stops the runtime's services before the process ends.
    app_.runtime().noteOperatorQuit();
    app_.platform().host->requestQuit(QuitReason::programmatic);
}

std::unique_ptr<SetupApi> makeSetupWizard(JevDomoApp& app) { return std::make_unique<SetupWizard>(app); }

}  // namespace jev
