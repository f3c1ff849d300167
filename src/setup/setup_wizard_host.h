#pragma once
// What the set-up wizard's own core asks of its surroundings beyond the road's shared SetupHost: the set-up
// shell's page, the page-change hook's marks, the router's neighbours, the films' facts, the
// terms gate and the reminder click (SetupWizardHost); and the history service, the recovery-key offer and the
// resident session that set-up imports, the scan of this computer, the knowledge areas and the end of set-up use
// (SetupImportsHost). The wiring implements them (src/wiring/app_setup_wizard_host.*); tests record them in a
// few lines.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/life_token.h"

namespace jev {

using Json = nlohmann::json;

class CaptureApi;

class SetupWizardHost {
public:
    virtual ~SetupWizardHost() = default;

    // ---- The set-up shell ----
    // Hands the drawn page's payload to the main window.
    virtual void renderOnboardingPayload(const Json& payload) = 0;

    // ---- The page-change hook ----
    // Set-up has ended (the application's flag).
    virtual void markOnboardingComplete() = 0;
    virtual void startUpdateChecks() = 0;

    // ---- The router's neighbours ----
    // The history page, with a message (empty for none).
    virtual void loadSelectionPage(const std::string& message) = 0;
    // The restored page of a restore that just ended, with no tool failed and the recovery key minted.
    virtual void loadRestoredPage() = 0;
    // The recovery key was shown or declined already.
    virtual bool recoveryKeyChecked() = 0;
    // Offers the recovery key (noted as offered); once the operator is done with it, on the main thread, its
    // hold is released and `then` runs.
    virtual void offerRecoveryKey(std::function<void()> then) = 0;

    // ---- The films and the tools the ready pages offer ----
    virtual bool localOnly() = 0;
    // The built-in tools whose configuration holds this assistant's server, in the registry's order.
    virtual std::vector<std::string> connectedLaunchSurfaces() = 0;
    // The tools opened lately, most recent first.
    virtual std::vector<std::string> recentLaunchSurfaceOrder() = 0;

    // ---- The terms gate ----
    virtual bool heldForTerms() = 0;
    virtual std::string termsVersion() = 0;
    // The launch goes on past the gate.
    virtual void carryOnAfterTerms() = 0;
    // Keeps the decline of the current terms, now, in the state file.
    virtual void recordTermsDeclined() = 0;
    // The operator's own quit: the runtime's services stop before the process ends.
    virtual void quitAsOperator() = 0;

    // ---- The reminder click ----
    virtual void onNotificationClick(std::function<void(const std::string& id)> handler) = 0;
    // The main window exists, is visible and holds a page.
    virtual bool mainWindowShowsPage() = 0;
    virtual void showWindow() = 0;
    virtual void enterSetupMode() = 0;
};

class SetupImportsHost {
public:
    virtual ~SetupImportsHost() = default;

    // The history service: the chosen folders and transcripts, the vault scan, the history page.
    virtual CaptureApi& capture() = 0;
    // As SetupWizardHost's: the recovery key shown or declined, and its offer.
    virtual bool recoveryKeyChecked() = 0;
    virtual void offerRecoveryKey(std::function<void()> then) = 0;
    // The operator's home, where the scan looks.
    virtual std::filesystem::path operatorHome() = 0;
    // Whether the desktop knows an application by this desktop entry id ("code.desktop").
    virtual bool desktopEntryInstalled(const std::string& id) = 0;
    virtual std::chrono::system_clock::time_point now() = 0;
    // What work on other threads keeps to learn whether the application still lives.
    virtual LifeToken::Weak appLife() = 0;
    // A session with the runtime first when none is held (the token exchange, else the password sign-in; without
    // stored credentials the failure is noted); whatever the sign-in answers, `then` runs.
    virtual void withResidentSession(std::function<void()> then) = 0;
    // The runtime counts as healthy (the waitlist's end of set-up), held awake as for that state.
    virtual void markJevHealthy() = 0;
    // Asks once per install for the welcome e-mail (the reports service decides whether it may).
    virtual void sendWelcomeEmail() = 0;
    virtual void rebuildMenu() = 0;
};

}  // namespace jev
