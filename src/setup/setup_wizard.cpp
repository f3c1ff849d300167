#include "setup/setup_wizard.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/features/capture_api.h"
#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/features/updates_api.h"
#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/setup_facts.h"
#include "pages/onboarding_shell.h"
#include "platform/app_host.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "setup/setup_router.h"
#include "setup/setup_entries.h"
#include "surfaces/source_registry.h"

namespace jev {

SetupWizard::SetupWizard(JevDomoApp& app, SetupParts parts)
    : app_(app),
      parts_(std::move(parts)),
      introduce_(*parts_.host, *this, *this),
      useWith_(*parts_.host, *this, *this),
      modelStep_(*parts_.host, *this, *this),
      telegram_(*parts_.host, *parts_.telegramHost, *this, *this),
      install_(*parts_.host, *parts_.installHost, *this, *this),
      apply_(*parts_.host, *parts_.apply, *this, *this),
      firstLight_(*parts_.host, *parts_.firstLight, *this, *this) {}

// ---- The shell -------------------------------------------------------------------------------------------------

void SetupWizard::showSetupPage(const Pages::SetupPageView& view) {
    setupPageShown(view);
    loadOnboardingHTML(Pages::setupPage(view));
}

void SetupWizard::loadOnboardingHTML(const SetupShellPage& page) {
    OnboardingShell::ShellContext context;
    context.currentSetupPage = currentSetupPage();
    context.restorePending = app_.restore().state().pendingRestoreArchive.has_value();
    context.displayName = app_.displayName();
    context.siteHost = productSiteHost();
    context.resourcesDir = resourcesDir();
    renderOnboarding(OnboardingShell::payloadText(OnboardingShell::onboardingPayload(page, context)));
}

void SetupWizard::renderOnboarding(const std::string& payloadJSON) { app_.shell().renderOnboardingPayload(payloadJSON); }

ShellPageAnswer SetupWizard::toPage() { return ShellPageAnswer(app_.shell()); }

std::string SetupWizard::introduceTermsChecked() {
    const char* rig = std::getenv("JEV_DOMO_RIG_ACCEPT_TERMS");
    return app_.terms().termsCurrentAccepted() || (rig && std::string(rig) == "1") ? "checked" : "";
}

bool SetupWizard::telegramFeatureEnabled() {
    return setup_entries::telegramFeatureEnabled(app_.supportFiles().envValue("JEV_TELEGRAM_ENABLED"));
}

// ---- The page-change hook and the set-up facts ------------------------------------------------------------------

void SetupWizard::setupPageChanged(const std::string&, const std::string& entered) {
    noteSetupPage(entered);
    if (entered == "ready" || entered == "restored") {
        app_.supportFiles().setOnboardingComplete(true);
        app_.updateStateFile(Json{{"onboarding_stage", entered}, {"onboarding_complete", true}});
        app_.updates().startUpdateChecks(false);
        return;
    }
    // Before the runtime holds a key nothing is kept (a relaunch starts over); an update is not a stage.
    if (!app_.supportFiles().tokenSaved() || app_.supportFiles().onboardingComplete() || entered == "updating") return;
    app_.updateStateFile(Json{{"onboarding_stage", entered}});
}

void SetupWizard::noteSetupPage(const std::string& page) {
    if (app_.supportFiles().onboardingComplete()) return;
    const bool changed = setupFacts().change([&page](SetupFactsHeld& held) { return notePageVisit(held, page); });
    if (changed) app_.reports().reportSetupFact();
}

// ---- The router ------------------------------------------------------------------------------------------------

void SetupWizard::loadCurrentSetupPage() {
    SetupRouterFacts facts;
    facts.restorePending = app_.restore().state().pendingRestoreArchive.has_value();
    facts.tokenSaved = app_.supportFiles().tokenSaved();
    facts.useWithDraftKnown = useWith_.draftKnown();
    facts.busy = app_.shell().busy();
    const SetupRoute route = routeSetupPage(currentSetupPage(), facts);
    if (route.tryKeyWaitFirst && app_.models().resumeJevKeyWait()) return;
    if (route.scan == SetupRoute::Scan::always || (route.scan == SetupRoute::Scan::whenIncomplete && needsFullEnvironmentScan()))
        detectSetupEnvironment(true, false);
    switch (route.destination) {
        case SetupDestination::soul: return loadSoulPage("");
        case SetupDestination::apiKey: return loadApiKeyPage("", false);
        case SetupDestination::apiKeyWelcomeBack: return loadApiKeyPage("", true);
        case SetupDestination::detecting: return loadDetectingPage();
        case SetupDestination::useWith: return loadUseWithPage("");
        case SetupDestination::selection: return app_.capture().loadSelectionPage("");
        case SetupDestination::surfaces: return loadSurfacesPage("");
        case SetupDestination::surfaceFailures: return loadSurfaceConnectionFailuresPage();
        case SetupDestination::recoveryKeyOffer: return offerRecoveryKeyThenIndex();
        case SetupDestination::birthConversation:
            loadBirthConversationPage();
            return beginBirthConversation();
        case SetupDestination::introduce: return loadIntroducePage("");
        case SetupDestination::restored: return app_.restore().loadRestoredPage({}, true);
        case SetupDestination::welcome: return loadWelcomePage("");
    }
}

void SetupWizard::offerRecoveryKeyThenIndex() {
    RestoreApi& restore = app_.restore();
    if (restore.state().recoveryKeyChecked) {
        continueToFirstDream();
        return;
    }
    restore.noteRecoveryKeyOffered();
    restore.offerRecoveryKey(false, [this] {
        onMain([this] {
            app_.restore().releaseRecoveryKeyHold();
            continueToFirstDream();
        });
    });
}

// ---- Films and the tools the ready pages offer to open ---------------------------------------------------------

SetupFilms::FilmPlaces SetupWizard::filmPlaces() {
    return {resourcesDir(), "https://" + productSiteHost() + "/media/", app_.reports().localOnlyIsOn()};
}

std::string SetupWizard::welcomeFilmsJSON() { return SetupFilms::welcomeFilmsJSON(filmPlaces()); }

std::vector<std::string> SetupWizard::orderedLaunchSurfaceIDs() {
    SurfacesApi& surfaces = app_.surfaces();
    std::vector<std::string> connected;
    for (const auto& id : SourceRegistry::builtInSurfaceIDs())
        if (surfaces.surfaceConfigPresent(id, surfaces.recordedServerName(id))) connected.push_back(id);
    return SetupFilms::orderedLaunchSurfaceIDs(connected, app_.updates().status().recentLaunchSurfaceOrder);
}

// ---- Pages ------------------------------------------------------------------------------------------------------

void SetupWizard::namePage(const std::string& id) {
    logLine("[setup] page: " + id);
    setCurrentSetupPage(id);
}

void SetupWizard::loadDetectingPage() { namePage("detecting"); }
void SetupWizard::loadUpdatingPage() { namePage("updating"); }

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

std::unique_ptr<SetupApi> makeSetupWizard(JevDomoApp& app, SetupParts parts) {
    return std::make_unique<SetupWizard>(app, std::move(parts));
}

}  // namespace jev
