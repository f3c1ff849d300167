// The guards of startJev, in their order, and which of its two roads a start takes.
#include "setup/start_jev.h"

namespace jev {

namespace StartJev {

Decision guards(const Facts& f, bool updateAttempt) {
    auto stop = [updateAttempt](Outcome outcome, const char* detail) {
        Decision d{outcome, std::nullopt};
        if (updateAttempt && detail) d.updateFailure = detail;
        return d;
    };
    if (f.tokenPresent && f.onboardingComplete && !f.termsAccepted) return stop(Outcome::termsGate, nullptr);
    if (f.busy) return stop(Outcome::busy, kBusyDetail);
    if (!f.deployPresent) return stop(Outcome::noDeploy, kNoPayloadDetail);
    if (!f.tokenPresent && !f.credentialSatisfied && (f.restoring || f.installedBefore))
        return stop(Outcome::askCredential, kNoCredentialDetail);
    return {};
}

bool firstInstall(const Facts& f) { return !f.tokenPresent && !f.installedBefore; }

}  // namespace StartJev

}  // namespace jev
