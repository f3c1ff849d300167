/*
 * Declares three adapters that let the set-up code call into one JevDomoApp through narrow
 * interfaces. Each is built with a reference to the application and holds nothing else, so the
 * state they work on stays with the application. Control goes from the set-up code through a
 * virtual call; answers come back as return values or through the std::function arguments. The
 * application must outlive all three.
 */
#pragma once
// The set-up wizard's own surroundings over the application object: its core (the set-up shell, the router's
// neighbours, the films, the terms gate, the reminder click), set-up imports and the end of set-up, and the names
// and persona of record.
#include "setup/names_host.h"
#include "setup/setup_wizard_host.h"

namespace jev {

// A forward declaration is enough here, since the adapters store just a reference to the
// application.
class JevDomoApp;

class AppSetupWizardHost final : public SetupWizardHost {
public:
    // Binding the reference calls nothing on the application, so this adapter can be made while
    // the application is still being built.
    explicit AppSetupWizardHost(JevDomoApp& app) : app_(app) {}

    void renderOnboardingPayload(const Json& payload) override;
    void markOnboardingComplete() override;
    void startUpdateChecks() override;
    void loadSelectionPage(const std::string& message) override;
    void loadRestoredPage() override;
    bool recoveryKeyChecked() override;
    void offerRecoveryKey(std::function<void()> then) override;
    bool localOnly() override;
    std::vector<std::string> connectedLaunchSurfaces() override;
    std::vector<std::string> recentLaunchSurfaceOrder() override;
    bool heldForTerms() override;
    std::string termsVersion() override;
    void carryOnAfterTerms() override;
    void recordTermsDeclined() override;
    void quitAsOperator() override;
    void onNotificationClick(std::function<void(const std::string& id)> handler) override;
    bool mainWindowShowsPage() override;
    void showWindow() override;
    void enterSetupMode() override;

private:
    JevDomoApp& app_;
};

class AppSetupImportsHost final : public SetupImportsHost {
public:
    explicit AppSetupImportsHost(JevDomoApp& app) : app_(app) {}

    // Handed out by reference, so the caller gains no ownership of the capture service.
    CaptureApi& capture() override;
    bool recoveryKeyChecked() override;
    void offerRecoveryKey(std::function<void()> then) override;
    std::filesystem::path operatorHome() override;
    bool desktopEntryInstalled(const std::string& id) override;
    std::chrono::system_clock::time_point now() override;
    LifeToken::Weak appLife() override;
    void withResidentSession(std::function<void()> then) override;
    void markJevHealthy() override;
    void sendWelcomeEmail() override;
    void rebuildMenu() override;

private:
    JevDomoApp& app_;
};

class AppNamesHost final : public NamesHost {
public:
    explicit AppNamesHost(JevDomoApp& app) : app_(app) {}

    std::string displayName() override;
    Defaults& defaults() override;
    std::optional<std::string> envValue(const std::string& key) override;
    // An absent token is nullopt, which callers can tell apart from an empty string.
    std::optional<std::string> mcpToken() override;
    std::optional<std::filesystem::path> deployDir() override;
    std::optional<std::filesystem::path> stateFileURL() override;
    void writeStateFilePrivately(const Json& state, const std::filesystem::path& file) override;
    void updateStateFile(const Json& fields) override;
    // Success and failure both reach the caller through the Result given to completion, as there
    // is no return value to test.
    void requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                     std::function<void(Result<Json>)> completion) override;
    void onMainWhileAlive(std::function<void()> fn) override;
    void recordRetiredServerName(const std::string& name) override;
    void switchTelepathyOffForMemory() override;
    void refreshRecordedSurfaceGuidance(bool inContext) override;
    bool shellBusy() override;
    void setStatus(const std::string& text) override;
    void setMainWindowTitle(const std::string& title) override;
    void rebuildMenu() override;
    // The choice comes through answered, so whatever depends on it belongs inside that callback,
    // with captures that are still alive when it runs.
    void showAlert(const AlertSpec& alert, std::function<void(const AlertAnswer&)> answered) override;

private:
    JevDomoApp& app_;
};

}  // namespace jev
