#pragma once
// What the restore service needs of its surroundings, implemented by the wiring.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "restore/restore_views.h"

namespace jev {

class ProcessRunner;

class RestoreHost {
public:
    virtual ~RestoreHost() = default;
    // Where things are.
    virtual std::filesystem::path applicationSupportURL() = 0;
    virtual std::filesystem::path operatorHome() = 0;
    virtual std::optional<std::string> envValue(const std::string& key) = 0;
    virtual std::optional<std::filesystem::path> deployDir() = 0;
    // The assistant's name as the operator gave it (untrimmed).
    virtual std::string jevName() = 0;
    // Running the script: its runner, a thread of its own, and the hop back to the main thread.
    virtual ProcessRunner& processRunner() = 0;
    virtual void runOffMain(std::function<void()> work) = 0;
    virtual void onMainWhileAlive(std::function<void()> fn) = 0;
    // The operator's side: the modal refusal, the open panel (an empty list when cancelled), the status line.
    virtual void showAlert(const std::string& title, const std::string& text) = 0;
    virtual void chooseBackupFile(const std::string& title, const std::string& message,
                                  std::function<void(const std::vector<std::filesystem::path>&)> chosen) = 0;
    virtual void setStatus(const std::string& text) = 0;
    // Pages: the set-up page id, the restore pages, and where Cancel leads.
    virtual void setCurrentSetupPage(const std::string& page) = 0;
    virtual void showPreviewPage(const RestorePreviewView& view) = 0;
    virtual void showBackupPage(const RestoreBackupView& view) = 0;
    virtual void showPasswordPage(const RestorePasswordView& view) = 0;
    virtual void loadWelcomePage() = 0;
    virtual void loadJevWelcomePage() = 0;
    virtual void showSettingsBackups() = 0;
    // A time text worded as today, yesterday or a day and month with the time; none when it does not parse.
    virtual std::optional<std::string> friendlyStamp(const std::string& isoText) = 0;
    // The user default of the memories last shown on the backup page.
    virtual void setRestoredMemoryCount(std::int64_t count) = 0;
    // The model settings a backup may carry (provider, base URL, model).
    struct ModelSettings {
        std::string provider, baseURL, model;
        bool operator==(const ModelSettings&) const = default;
    };
    virtual ModelSettings modelSettings() = 0;
    virtual void setModelSettings(const ModelSettings& settings) = 0;

    // The restored account: the identity set-up holds, the account typed, the terms, and the pages around it.
    struct Identity {
        std::string jevName, operatorName, operatorAbout, operatorPersona, operatorPersonaAlso, adminEmail, provider;
        bool operator==(const Identity&) const = default;
    };
    virtual Identity identity() = 0;
    virtual void setIdentity(const Identity& identity) = 0;
    // The account set-up will install with; the password is a secret, held in memory only.
    virtual void setAccount(const std::string& email, const std::string& password) = 0;
    virtual bool termsCurrentAccepted() = 0;
    // The terms box starts ticked (the current terms are accepted, or the test rig says so).
    virtual bool termsBoxChecked() = 0;
    // This build's terms accepted now, in the fields and the state file.
    virtual void recordTermsAccepted() = 0;
    virtual void showAccountPage(const RestoreAccountView& view) = 0;
    virtual void loadApiKeyPage() = 0;

    // ---- The restore run and what the backup does not carry ----
    virtual void setBusy(bool busy) = 0;
    virtual void loadInstallingPage() = 0;
    // Signs in again from scratch (the cookie dropped); the report comes on the main thread.
    virtual void ensureResidentSession(std::function<void(bool)> report) = 0;
    // Why the last sign-in failed, none when nothing was recorded.
    virtual std::optional<std::string> lastAuthFailureReason() = 0;
    // One JSON request to the runtime through the application's client; the completion comes on the main thread
    // with the reply object, or none and the failure's message.
    using JsonReply = std::function<void(const std::optional<nlohmann::json>& reply, const std::string& error)>;
    virtual void requestJSON(const std::string& path, const std::string& method, const nlohmann::json& body,
                             double timeout, JsonReply completion) = 0;
    // The chosen model connector's body, and the typed provider key dropped once the runtime holds it.
    virtual nlohmann::json chosenConnectorPayload() = 0;
    virtual void clearProviderKey() = 0;
    // The application's own MCP key: held and written into the state file.
    virtual void saveMcpToken(const std::string& token) = 0;
    // Preferences a backup carried: a user default, and the open-at-login switch.
    virtual void storeDefault(const std::string& key, const nlohmann::json& value) = 0;
    virtual void answerOpenAtLogin(bool open) = 0;
    // The tools page: the selection (draft and chosen), detection, and the page.
    virtual void selectRestoredSurfaces(const std::set<std::string>& surfaces) = 0;
    virtual void detectToolsForRestore() = 0;
    virtual void showUseWithRestoredPage(const UseWithRestoredView& view) = 0;
    // The Telegram step (as from set-up).
    virtual void loadTelegramPage() = 0;
    // The closing pages, and what they settle: the status item, the compact window's pending entry, the set-up
    // card no longer owed.
    virtual std::int64_t restoredMemoryCount() = 0;
    virtual std::string operatorName() = 0;
    virtual std::set<std::string> selectedSurfaceIDs() = 0;
    virtual std::string toolName(const std::string& surface) = 0;
    virtual void ensureStatusItem() = 0;
    virtual void settleHelloAgain() = 0;
    virtual void showRestoredPage(const RestoredPageView& view) = 0;
    virtual void showHelloAgainPage(const HelloAgainView& view) = 0;
    // Reconnecting the restored tools: the application's own key is held, the available detected tools, the
    // chosen set, the summary line, the applying page, and the connects (off the main thread; the failures'
    // sentences come back on the main thread).
    virtual bool holdsMcpToken() = 0;
    virtual std::set<std::string> availableToolIds() = 0;
    virtual void selectSurfaces(const std::set<std::string>& surfaces) = 0;
    virtual void setSetupSummary(const std::string& summary) = 0;
    virtual void loadApiKeyPage(const std::string& message) = 0;
    virtual void loadApplyingSelectionPage(const std::set<std::string>& surfaces) = 0;
    virtual void reconnectTools(const std::set<std::string>& surfaces,
                                std::function<void(const std::vector<std::string>& failed)> done) = 0;

    // ---- The recovery key ----
    // Makes sure the runtime answers (started or waited for once); the report comes on the main thread.
    virtual void ensureRuntimeForSetup(std::function<void(bool)> report) = 0;
    virtual void showRecoveryKeyPage(const RecoveryKeyView& view) = 0;
};

}  // namespace jev
