/*
 * Runs set-up as a chain of pages, most of whose work is handed to step objects that hold
 * references back to the wizard. A page goes from its view through the shell payload to the core,
 * which renders it. Page changes come back through a hook that keeps the resume stage and the
 * set-up facts. When set-up is reopened, a snapshot of host facts is turned into a route, and the
 * route decides the scan and the page to load.
 */
#include "setup/setup_wizard.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/setup_facts.h"
#include "pages/onboarding_shell.h"
#include "setup/setup_router.h"
#include "setup/setup_entries.h"

namespace jev {

// Members are built in the order the header declares them, so parts_ must stay first: the
// references and steps after it point into the hosts it owns, and it is destroyed after them. Each
// pointer dereferenced here must be non-null. Steps receive *this while later members are still
// unbuilt, so their constructors may keep the reference but must not call through it to those
// members.
SetupWizard::SetupWizard(SetupParts parts)
    : parts_(std::move(parts)),
      host_(*parts_.host),
      core_(*parts_.wizardHost),
      imports_(*parts_.importsHost),
      names_(*parts_.namesHost, *this, *this),
      persona_(*parts_.namesHost),
      introduce_(*parts_.host, *this, *this),
      useWith_(*parts_.host, *this, *this),
      modelStep_(*parts_.host, *this, *this),
      telegram_(*parts_.host, *parts_.telegramHost, *this, *this),
      install_(*parts_.host, *parts_.installHost, *this, *this),
      apply_(*parts_.host, *parts_.apply, *this, *this),
      firstLight_(*parts_.host, *parts_.firstLight, *this, *this),
      birth_(*parts_.host, *parts_.birth, *this, *this) {}

// ---- The shell -------------------------------------------------------------------------------------------------

void SetupWizard::showSetupPage(const Pages::SetupPageView& view) {
    setupPageShown(view);
    loadOnboardingHTML(Pages::setupPage(view));
}

// The context takes the current page at this moment, so a page has to be named before its HTML is
// loaded.
void SetupWizard::loadOnboardingHTML(const SetupShellPage& page) {
    OnboardingShell::ShellContext context;
    context.currentSetupPage = currentSetupPage();
    context.restorePending = host_.restorePending();
    context.displayName = host_.displayName();
    context.siteHost = productSiteHost();
    context.resourcesDir = resourcesDir();
    renderOnboarding(OnboardingShell::onboardingPayload(page, context));
}

void SetupWizard::renderOnboarding(const Json& payload) { core_.renderOnboardingPayload(payload); }


// Gives the checkbox attribute and records no acceptance. The variable counts only when it is
// exactly "1"; "true" leaves the box empty unless the terms are already accepted.
std::string SetupWizard::introduceTermsChecked() {
    const char* rig = std::getenv("JEV_DOMO_RIG_ACCEPT_TERMS");
    return host_.termsAccepted() || (rig && std::string(rig) == "1") ? "checked" : "";
}

bool SetupWizard::telegramFeatureEnabled() {
    return setup_entries::telegramFeatureEnabled(host_.envValue("JEV_TELEGRAM_ENABLED"));
}

// ---- The page-change hook and the set-up facts ------------------------------------------------------------------

void SetupWizard::setupPageChanged(const std::string&, const std::string& entered) {
    // Comes before completion is marked, because noteSetupPage returns early once onboarding is
    // complete and the visit to the last page would go unrecorded.
    noteSetupPage(entered);
    if (entered == "ready" || entered == "restored") {
        core_.markOnboardingComplete();
        host_.updateStateFile(Json{{"onboarding_stage", entered}, {"onboarding_complete", true}});
        core_.startUpdateChecks();
        return;
    }
    // Before the runtime holds a key nothing is kept (a relaunch starts over); an update is not a stage.
    if (!host_.tokenSaved() || host_.onboardingComplete() || entered == "updating") return;
    host_.updateStateFile(Json{{"onboarding_stage", entered}});
}

void SetupWizard::noteSetupPage(const std::string& page) {
    if (host_.onboardingComplete()) return;
    // The host hears of a visit only when the held facts changed, so a visit that alters nothing
    // sends no report.
    const bool changed = setupFacts().change([&page](SetupFactsHeld& held) { return notePageVisit(held, page); });
    if (changed) host_.reportSetupFact();
}

// ---- The router ------------------------------------------------------------------------------------------------

void SetupWizard::loadCurrentSetupPage() {
    SetupRouterFacts facts;
    facts.restorePending = host_.restorePending();
    facts.tokenSaved = host_.tokenSaved();
    facts.useWithDraftKnown = useWith_.draftKnown();
    facts.busy = host_.shellBusy();
    const SetupRoute route = routeSetupPage(currentSetupPage(), facts);
    // A resumed key wait ends the routing here, before any scan or page load; when nothing
    // resumes, the route's own destination still loads.
    if (route.tryKeyWaitFirst && host_.models().resumeJevKeyWait()) return;
    // Scans before the page loads. The scan includes protected places but is not forced, so
    // history counts kept from a recent scan can still serve.
    if (route.scan == SetupRoute::Scan::always || (route.scan == SetupRoute::Scan::whenIncomplete && needsFullEnvironmentScan()))
        detectSetupEnvironment(true, false);
    // There is no default case, so a new destination without a case here would load no page.
    switch (route.destination) {
        case SetupDestination::soul: return loadSoulPage("");
        case SetupDestination::apiKey: return loadApiKeyPage("", false);
        case SetupDestination::apiKeyWelcomeBack: return loadApiKeyPage("", true);
        case SetupDestination::detecting: return loadDetectingPage();
        case SetupDestination::useWith: return loadUseWithPage("");
        case SetupDestination::selection: return core_.loadSelectionPage("");
        case SetupDestination::surfaces: return loadSurfacesPage("");
        case SetupDestination::surfaceFailures: return loadSurfaceConnectionFailuresPage();
        case SetupDestination::recoveryKeyOffer: return offerRecoveryKeyThenIndex();
        case SetupDestination::birthConversation:
            loadBirthConversationPage();
            return beginBirthConversation();
        case SetupDestination::introduce: return loadIntroducePage("");
        case SetupDestination::restored: return core_.loadRestoredPage();
        case SetupDestination::welcome: return loadWelcomePage("");
    }
}

// Both branches end in continueToFirstDream: at once when the key was already checked, otherwise
// from the offer's completion. That completion captures the wizard itself, which must still exist
// when it runs.
void SetupWizard::offerRecoveryKeyThenIndex() {
    if (core_.recoveryKeyChecked()) {
        continueToFirstDream();
        return;
    }
    core_.offerRecoveryKey([this] { continueToFirstDream(); });
}

// ---- Films and the tools the ready pages offer to open ---------------------------------------------------------

SetupFilms::FilmPlaces SetupWizard::filmPlaces() {
    return SetupFilms::filmPlaces(core_.localOnly());
}

std::string SetupWizard::welcomeFilmsJSON() { return SetupFilms::welcomeFilmsJSON(filmPlaces()); }

std::vector<std::string> SetupWizard::orderedLaunchSurfaceIDs() {
    return SetupFilms::orderedLaunchSurfaceIDs(core_.connectedLaunchSurfaces(), core_.recentLaunchSurfaceOrder());
}

// ---- Pages ------------------------------------------------------------------------------------------------------

void SetupWizard::namePage(const std::string& id) {
    // Logged first, so the line precedes whatever the page change sets off.
    logLine("[setup] page: " + id);
    setCurrentSetupPage(id);
}

void SetupWizard::loadUpdatingPage() {
    // The page setter records the fact but never saves "updating" as the stage to return to.
    namePage("updating");
    parts_.updateLanding->loadUpdatingPage();
}

void SetupWizard::acceptTermsAtGate() {
    // Outside the gate this does nothing, so a stray or repeated message neither records
    // acceptance nor moves set-up on.
    if (!core_.heldForTerms()) return;
    host_.recordTermsAccepted();
    logLine("[terms] accepted " + core_.termsVersion());
    core_.carryOnAfterTerms();
}

void SetupWizard::quitAtTermsGate() {
    // Recorded before quitting, since the process ends afterwards.
    core_.recordTermsDeclined();
    logLine("[terms] declined " + core_.termsVersion() + "; quitting");
    // The operator's own quit: the quit path stops the runtime's services before the process ends.
    core_.quitAsOperator();
}

std::unique_ptr<SetupApi> makeSetupWizard(SetupParts parts) {
    return std::make_unique<SetupWizard>(std::move(parts));
}

}  // namespace jev
