#pragma once
// The terms rule: the runtime runs only under terms that the operator has accepted. Holds this build's terms and
// the operator's last acceptance, decides whether the terms hold applies, and takes the hold. Main thread.
#include <string>

#include "platform/life_token.h"

namespace jev {

class SupportFiles;
struct TermsGatePage;

// What the hold asks of its surroundings, in the order it asks.
class TermsGateHost {
public:
    virtual ~TermsGateHost() = default;
    // Leaves the tray for the window (set-up mode).
    virtual void enterSetupMode() = 0;
    // The runtime counts as stopped by the operator, so nothing revives it.
    virtual void noteOperatorStop() = 0;
    virtual void setStatus(const std::string& text) = 0;
    // Shows the terms page as the current set-up page.
    virtual void showTermsPage(const TermsGatePage& page) = 0;
    virtual void stopServicesForTerms() = 0;
    // The assistant's name as texts use it.
    virtual std::string displayName() = 0;
};

class TermsGate {
public:
    // `files` tells whether a token is saved and set-up finished.
    TermsGate(const SupportFiles& files, TermsGateHost& host);
    TermsGate(const TermsGate&) = delete;
    TermsGate& operator=(const TermsGate&) = delete;

    // The terms this build ships, and the oldest accepted terms that a set-up finished earlier still runs under.
    const std::string& version() const { return version_; }
    const std::string& setUpJevsNeed() const { return setUpJevsNeed_; }
    // The operator's last acceptance (empty when none), as the state file holds it.
    const std::string& acceptedVersion() const { return acceptedVersion_; }
    const std::string& acceptedAt() const { return acceptedAt_; }
    void recordAcceptance(std::string version, std::string at = {});

    bool termsCurrentAccepted() const;
    // The terms hold applies: a token is saved, set-up is complete and this build's terms are not accepted. While
    // it does, the runtime stays stopped and every way into the window leads to the terms page.
    bool heldForTerms() const;
    // Takes the hold: set-up mode, the runtime noted as stopped by the operator, the terms page, services stopped.
    void holdForTerms();
    // Shows the terms page (hops to the main thread when called off it).
    void showTermsGate();

private:
    const SupportFiles& files_;
    TermsGateHost& host_;
    const std::string version_ = "2026-12-06";
    const std::string setUpJevsNeed_ = "2026-12-04";
    std::string acceptedVersion_;
    std::string acceptedAt_;
    LifeToken life_;
};

}  // namespace jev
