/*
 * Decides what closing the main window does and carries it out. windowShouldClose collects the
 * facts from the host, and decideClose turns them into an outcome without side effects. Only the
 * resident outcome goes on to rest the page, set up the tray item and start polling. When the
 * window becomes active again, the page is told and a pending reminder is dropped while set-up is
 * unfinished.
 */
#include "shell/window_delegate.h"

#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "shell/model_reminder.h"
#include "shell/shell_hosts.h"

namespace jev {

// The terms count only once set-up is complete: a token with set-up unfinished is resident even
// without accepted terms, while without a token the window just hides.
CloseOutcome decideClose(const CloseFacts& facts) {
    if (facts.firstDreamRunning) return CloseOutcome::refuse;
    if (facts.tokenExists && (!facts.setupComplete || facts.termsCurrentAccepted)) return CloseOutcome::resident;
    return CloseOutcome::hideOnly;
}

bool WindowDelegate::windowShouldClose() {
    CloseFacts facts;
    facts.firstDreamRunning = host_.setupSession().firstDreamRunning;
    facts.tokenExists = host_.hasToken();
    facts.setupComplete = host_.onboardingComplete();
    facts.termsCurrentAccepted = host_.termsCurrentAccepted();
    switch (decideClose(facts)) {
        case CloseOutcome::refuse: return false;
        // Let the platform order it out: hidden where a tray can bring it back, minimised where none can, so
        // the window is never lost.
        case CloseOutcome::hideOnly: return true;
        case CloseOutcome::resident: break;
    }
    // The page may pause itself.
    shell_.evaluateInPage(kRestScript);
    if (!facts.setupComplete && host_.setupSession().currentSetupPage == ModelStepReminder::kModelStepPage)
        scheduleModelStepReminder();
    shell_.ensureStatusItem();
    host_.applyResidentDockPolicy();
    host_.startStatusPolling();
    return true;
}

void WindowDelegate::windowDidBecomeKey() {
    shell_.evaluateInPage(kActiveScript);
    if (!host_.onboardingComplete()) cancelModelStepReminderIfPending();
}

namespace {

// Read afresh for each schedule or rearm, so the reminder starts from set-up as it is at that
// moment.
ModelStepFacts factsOf(WindowDelegateHost& host) {
    ModelStepFacts facts;
    facts.setupComplete = host.onboardingComplete();
    facts.tokenExists = host.hasToken();
    facts.currentSetupPage = host.setupSession().currentSetupPage;
    facts.jevName = host.setupSession().jevName;
    facts.freeOpen = host.freeCreditOffer().empty();
    return facts;
}

}  // namespace

void WindowDelegate::scheduleModelStepReminder() { reminder_.schedule(factsOf(host_)); }

void WindowDelegate::cancelModelStepReminderIfPending() { reminder_.cancelIfPending(); }

void WindowDelegate::rearmModelStepReminder() { reminder_.rearm(factsOf(host_)); }

}  // namespace jev
