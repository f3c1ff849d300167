// The terms gate: the runtime runs only under terms that the operator has accepted.
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"

namespace jev {

bool JevDomoApp::termsCurrentAccepted() const {
    const std::string& accepted = termsAcceptedVersion;
    if (accepted == termsVersion) return true;
    // Versions are dates written YYYY-MM-DD, so text order is date order.
    if (onboardingComplete && !accepted.empty()) return termsSetUpJevsNeed <= accepted && accepted <= termsVersion;
    return false;
}

void JevDomoApp::holdForTerms() {
    logLine("[terms] accepted " + (termsAcceptedVersion.empty() ? std::string("none") : termsAcceptedVersion) +
            ", this build ships " + termsVersion + "; holding Jev stopped");
    enterSetupMode();
    runtime().userInitiatedStop = true;
    shell().setStatus("Waiting for the terms");
    showTermsGate();
    runtime().stopServicesForTerms();
}

void JevDomoApp::showTermsGate() {
    // The terms page itself comes with the terms work; until then the window shows the wizard's current page.
    shell().showWindow();
}

}  // namespace jev
