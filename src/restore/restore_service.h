#pragma once
// The restore service: choosing a backup, describing it through the runtime's restore script, the sealed
// backup's password, the previews, and the restore run with what it re-establishes against the restored runtime.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/features/restore_api.h"
#include "restore/restore_host.h"

namespace jev {

struct RestoreRunAnswer;

class RestoreService : public RestoreApi {
public:
    explicit RestoreService(RestoreHost& host);
    ~RestoreService() override;

    // ---- Archives and the refusal ----
    std::filesystem::path backupsDirectory() override;
    void presentRestoreProblem(const std::string& text) override;

    // ---- Choosing and previewing ----
    void loadRestoreChoosePage() override;
    void restoreFromBackup() override;
    void beginRestorePreview(const std::filesystem::path& archive, const std::string& from) override;
    // The describe text of a run for `archive`, on the main thread.
    void takeDescribeAnswer(const std::filesystem::path& archive, const std::string& text);
    void holdRestoreCarried(const nlohmann::json& answer);
    void loadRestorePreviewPage(const nlohmann::json& answer);
    void loadRestoreBackupPage(const nlohmann::json& answer);

    // ---- The sealed backup's password ----
    void loadRestorePasswordPage(const nlohmann::json& answer, bool wrong);
    void restorePasswordSubmitted(const nlohmann::json& body) override;

    // ---- The restored account ----
    void applyRestoreIdentity() override;
    void loadRestoreAccountPage(const std::string& message) override;
    void restoreAccountSubmitted(const nlohmann::json& body) override;

    // ---- The restore run and what the backup does not carry ----
    void applyHeldRestorePreferences() override;
    // Refused (with a log line) while a run is in flight: two runs against one database could corrupt it.
    void runPendingRestore() override;
    // Saves the chosen model connector again; `then` runs on the main thread whatever the outcome.
    void reapplyChosenModel(std::function<void()> then);
    // The tools the backup had connected that are on this computer, each with its switch, and how it thinks.
    void loadUseWithRestoredPage();
    // Reconnects the tools the operator kept on (those of them on this computer), then the Telegram offer.
    void applyRestoreSurfaces(const std::set<std::string>& surfaces) override;
    void offerTelegramIfRestored(const std::vector<std::string>& surfacesFailed, bool keyMinted);
    // The closing page (Settings origin) or hello again (welcome origin); either ends the restore.
    void loadRestoredPage(const std::vector<std::string>& surfacesFailed, bool keyMinted) override;
    void loadHelloAgainPage(const std::vector<std::string>& surfacesFailed, bool keyMinted);
    bool restoreRunning() const { return running_; }

    // ---- The recovery key ----
    // Asks the runtime whether a key is owed; when it is, has one made and shows it, holding `then` until the
    // operator says it was saved. Otherwise `then` runs (on the main thread). A failed question is asked once
    // more after the runtime was made to answer.
    void offerRecoveryKey(bool retried, std::function<void()> then) override;
    void loadRecoveryKeyPage(const std::string& key);
    // The operator saved the key: the runtime is told, and the held step goes on, once.
    void recoveryKeySaved() override;
    bool holdsRecoveryKeyContinuation() const { return static_cast<bool>(recoveryKeyContinuation_); }

    // What the pending restore holds (main thread). The password is a secret: never logged or shown.
    const std::optional<std::string>& pendingRestorePassword() const { return password_; }
    const nlohmann::json& pendingRestoreSettings() const { return settings_; }
    const nlohmann::json& pendingRestoreOnboarding() const { return onboarding_; }
    const nlohmann::json& heldRestorePreferences() const { return heldPreferences_; }
    // The display name for refusals: the assistant's name trimmed, "Jev" when that is empty.
    std::string displayName();

private:
    // Every assignment of the pending archive goes through here: a different archive drops the password.
    void setPendingArchive(const std::optional<std::filesystem::path>& archive);
    void setOrigin(const std::string& origin);
    // The deploy folder and its restore.sh, or the refusal shown and none.
    std::optional<std::filesystem::path> restoreScript();
    void describeFailed();
    void finishRun(const RestoreRunAnswer& answer);
    void mintOwnerKey();

    RestoreHost& host_;
    std::optional<std::string> password_;
    nlohmann::json settings_ = nlohmann::json::object();
    nlohmann::json onboarding_ = nlohmann::json::object();
    nlohmann::json heldPreferences_ = nlohmann::json::object();
    std::optional<std::filesystem::path> seenArchive_;
    bool ownChange_ = false;
    bool running_ = false;
    // The step held while the recovery-key page is shown (main thread).
    std::function<void()> recoveryKeyContinuation_;
    std::size_t observer_ = 0;
    // Lets a describe run that ends after this service is gone drop its answer.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace jev
