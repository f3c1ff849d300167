/*
 * Declares the adapter through which the restore service reaches the rest of the application,
 * without including any of the application's own headers. The calls fall into three groups: reads
 * of folders, settings and session values, writes of restored choices, and page loads that move
 * the wizard along. Calls that take a callback give their outcome through it and not as a return
 * value. The factory at the end builds host and service as one object.
 */
#pragma once
// The restore service's surroundings over the application: folders and the .env, the script runner, the alert
// and the open panel, the status line, the set-up shell that draws the restore pages, and the model settings.
#include <memory>

#include "restore/restore_host.h"

namespace jev {

// Names are enough here, since the class stores a reference and the factory returns a pointer.
// Code that destroys the returned pointer needs the full RestoreApi definition.
class JevDomoApp;
class RestoreApi;

class AppRestoreHost final : public RestoreHost {
public:
    // Only binds the reference and calls nothing on the application, so building the host does not
    // need the other services to exist yet.
    explicit AppRestoreHost(JevDomoApp& app) : app_(app) {}
    std::filesystem::path applicationSupportURL() override;
    std::filesystem::path operatorHome() override;
    std::optional<std::string> envValue(const std::string& key) override;
    std::optional<std::filesystem::path> deployDir() override;
    std::string jevName() override;
    // A reference to the system's shared runner, which this host does not own.
    ProcessRunner& processRunner() override;
    // The work runs on a thread of its own. Its way back to the main thread is onMainWhileAlive().
    void runOffMain(std::function<void()> work) override;
    void onMainWhileAlive(std::function<void()> fn) override;
    void showAlert(const std::string& title, const std::string& text) override;
    void chooseBackupFile(const std::string& title, const std::string& message,
                          std::function<void(const std::vector<std::filesystem::path>&)> chosen) override;
    void setStatus(const std::string& text) override;
    void setCurrentSetupPage(const std::string& page) override;
    void showPreviewPage(const RestorePreviewView& view) override;
    void showBackupPage(const RestoreBackupView& view) override;
    void showPasswordPage(const RestorePasswordView& view) override;
    void loadWelcomePage() override;
    void loadJevWelcomePage() override;
    void showSettingsBackups() override;
    std::optional<std::string> friendlyStamp(const std::string& isoText) override;
    void setRestoredMemoryCount(std::int64_t count) override;
    // Carries no provider key, and setModelSettings() keeps the key that is held at that moment.
    ModelSettings modelSettings() override;
    void setModelSettings(const ModelSettings& settings) override;
    // Pairs with setIdentity(). In this struct an empty persona stands for one that was not set.
    Identity identity() override;
    void setIdentity(const Identity& identity) override;
    void setAccount(const std::string& email, const std::string& password) override;
    bool termsCurrentAccepted() override;
    bool termsBoxChecked() override;
    void recordTermsAccepted() override;
    void showAccountPage(const RestoreAccountView& view) override;
    // The same page as the overload further down, which takes a message; this one shows it with an
    // empty message.
    void loadApiKeyPage() override;
    void setBusy(bool busy) override;
    void loadInstallingPage() override;
    void ensureResidentSession(std::function<void(bool)> report) override;
    std::optional<std::string> lastAuthFailureReason() override;
    // The completion gets either a value and an empty message, or no value and the error's
    // message.
    void requestJSON(const std::string& path, const std::string& method, const nlohmann::json& body, double timeout,
                     JsonReply completion) override;
    nlohmann::json chosenConnectorPayload() override;
    void clearProviderKey() override;
    void saveMcpToken(const std::string& token) override;
    void storeDefault(const std::string& key, const nlohmann::json& value) override;
    void answerOpenAtLogin(bool open) override;
    void selectRestoredSurfaces(const std::set<std::string>& surfaces) override;
    void detectToolsForRestore() override;
    void showUseWithRestoredPage(const UseWithRestoredView& view) override;
    void loadTelegramPage() override;
    std::int64_t restoredMemoryCount() override;
    std::string operatorName() override;
    std::set<std::string> selectedSurfaceIDs() override;
    std::string toolName(const std::string& surface) override;
    void ensureStatusItem() override;
    void settleHelloAgain() override;
    void showRestoredPage(const RestoredPageView& view) override;
    void showHelloAgainPage(const HelloAgainView& view) override;
    // Presence only: the token is not tried against the runtime.
    bool holdsMcpToken() override;
    std::set<std::string> availableToolIds() override;
    void selectSurfaces(const std::set<std::string>& surfaces) override;
    void setSetupSummary(const std::string& summary) override;
    void loadApiKeyPage(const std::string& message) override;
    void loadApplyingSelectionPage(const std::set<std::string>& surfaces) override;
    // Returns at once, as the connects run on another thread. The callback gets just the names
    // that failed, so an empty list means no failure was reported.
    void reconnectTools(const std::set<std::string>& surfaces,
                        std::function<void(const std::vector<std::string>& failed)> done) override;
    void ensureRuntimeForSetup(std::function<void(bool)> report) override;
    void showRecoveryKeyPage(const RecoveryKeyView& view) override;

private:
    // Not owned. The application has to outlive this host and the service built on it.
    JevDomoApp& app_;
};

// The restore service with its host, as the wiring builds it.
std::unique_ptr<RestoreApi> makeWiredRestore(JevDomoApp& app);

}  // namespace jev
