#include "shell/window_delegate.h"

#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/launch.h"
#include "app/support_files.h"
#include "app/terms_gate.h"
#include "shell/model_reminder.h"

namespace jev {

CloseOutcome decideClose(const CloseFacts& facts) {
    if (facts.firstDreamRunning) return CloseOutcome::refuse;
    if (facts.tokenExists && (!facts.setupComplete || facts.termsCurrentAccepted)) return CloseOutcome::resident;
    return CloseOutcome::hideOnly;
}

bool WindowDelegate::windowShouldClose() {
    CloseFacts facts;
    facts.firstDreamRunning = app_.setup().session().firstDreamRunning;
    facts.tokenExists = app_.supportFiles().mcpToken().has_value();
    facts.setupComplete = app_.supportFiles().onboardingComplete();
    facts.termsCurrentAccepted = app_.terms().termsCurrentAccepted();
    switch (decideClose(facts)) {
        case CloseOutcome::refuse: return false;
        // Let the platform order it out: hidden where a tray can bring it back, minimised where none can, so
        // the window is never lost.
        case CloseOutcome::hideOnly: return true;
        case CloseOutcome::resident: break;
    }
    // The page may pause itself.
    app_.shell().evaluateInPage(kRestScript);
    if (!facts.setupComplete && app_.setup().currentSetupPage() == ModelStepReminder::kModelStepPage)
        scheduleModelStepReminder();
    app_.shell().ensureStatusItem();
    app_.launch().applyResidentDockPolicy();
    app_.launch().startStatusPolling();
    return true;
}

void WindowDelegate::windowDidBecomeKey() {
    app_.shell().evaluateInPage(kActiveScript);
    if (!app_.supportFiles().onboardingComplete()) cancelModelStepReminderIfPending();
}

namespace {

ModelStepFacts factsOf(JevDomoApp& app) {
    ModelStepFacts facts;
    facts.setupComplete = app.supportFiles().onboardingComplete();
    facts.tokenExists = app.supportFiles().mcpToken().has_value();
    facts.currentSetupPage = app.setup().currentSetupPage();
    facts.jevName = app.setup().session().jevName;
    facts.freeOpen = app.models().freeCreditOffer().empty();
    return facts;
}

}  // namespace

void WindowDelegate::scheduleModelStepReminder() { reminder_.schedule(factsOf(app_)); }

void WindowDelegate::cancelModelStepReminderIfPending() { reminder_.cancelIfPending(); }

void WindowDelegate::rearmModelStepReminder() { reminder_.rearm(factsOf(app_)); }

}  // namespace jev
