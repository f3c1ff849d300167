#pragma once
// Folder and vault sources as the capture service keeps them: the vault scan and what it found, the folders the
// set-up choices connect, connecting a vault from a page, and the folder panel.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/folder_to_connect.h"
#include "app/features/obsidian_vault.h"
#include "platform/life_token.h"

namespace jev {

class ApiClient;
class CaptureApi;
class FilePanels;
class PageAnswer;
class Scheduler;

// The Documents folder that user-dirs.dirs text names ("$HOME/..." or an absolute path); none when it names
// none, names the home itself, or names a relative path.
std::optional<std::filesystem::path> documentsFolderFrom(std::string_view userDirs, const std::filesystem::path& home);
// The operator's Documents folder from $XDG_CONFIG_HOME/user-dirs.dirs; none when the desktop names none.
std::optional<std::filesystem::path> userDocumentsFolder();

// What the folder and vault sources ask of their surroundings. Main thread.
class FolderSourcesHost {
public:
    virtual ~FolderSourcesHost() = default;
    // The runtime's API: a folder's connection.
    virtual ApiClient& api() = 0;
    virtual Scheduler& scheduler() = 0;
    virtual FilePanels& filePanels() = 0;
    // How a vault's connection is answered to the main window's page.
    virtual PageAnswer& toPage() = 0;
    // Merges the updates into the state file.
    virtual void updateStateFile(const nlohmann::json& updates) = 0;

    // ---- Set-up ----
    // The wizard keeps a copy of the vaults for its pages and the bridge.
    virtual void noteDetectedVaults(std::vector<ObsidianVault> vaults) = 0;
    virtual void detectSetupEnvironment(bool includeProtected, bool force) = 0;
    virtual std::string currentSetupPage() = 0;
    // The assistant's name as the operator chose it (may be blank).
    virtual std::string jevName() = 0;
};

class FolderSources {
public:
    // `capture` is the service this belongs to (its sources page and counts are redrawn after a landing that
    // changed something).
    FolderSources(FolderSourcesHost& host, CaptureApi& capture) : host_(host), capture_(capture) {}

    const std::vector<ObsidianVault>& detectedVaults() const { return detectedVaults_; }
    bool vaultScanInFlight() const { return vaultScanInFlight_; }
    std::optional<std::chrono::system_clock::time_point> vaultScanLandedAt() const { return vaultScanLandedAt_; }
    void startVaultScan(const std::filesystem::path& home);
    void vaultsLanded(std::vector<ObsidianVault> vaults);

    std::vector<FolderToConnect> foldersToConnect(const std::set<std::string>& sourceIDs) const;
    void connectFolder(const FolderToConnect& folder, std::function<void(const std::string&, bool)> completion);
    // Connects the vault; on the main thread then writes its receipt (when connected) and answers the page.
    void connectVault(const ObsidianVault& vault);
    void connectVault(const ObsidianVault& vault, std::function<void(const std::string&, bool)> completion);
    // "Which folder?", folders only, starting in the Documents folder; none after a cancel.
    void runFolderPanel(std::function<void(const std::optional<std::filesystem::path>&)> completion);

private:
    FolderSourcesHost& host_;
    CaptureApi& capture_;
    std::vector<ObsidianVault> detectedVaults_;
    bool vaultScanInFlight_ = false;
    std::optional<std::chrono::system_clock::time_point> vaultScanLandedAt_;
    LifeToken life_;
};

}  // namespace jev
