/*
 * Finds Obsidian vaults and the Documents folder, and passes folders on to be connected. The vault
 * scan runs in the background and lands on the main thread, where the list is stored for later
 * calls and, if it changed, set-up and the source counts are refreshed. Connecting goes through
 * the free connectFolder, whose completion may run on another thread, so the overload that answers
 * the page returns to the main thread first.
 */
#include "history/folder_sources.h"

#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/files.h"
#include "app/log.h"
#include "app/page_answer.h"
#include "app/paths.h"
#include "app/text.h"
#include "history/folder_connection.h"
#include "history/obsidian_vaults.h"
#include "platform/file_panels.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"

namespace fs = std::filesystem;

namespace jev {

using Json = nlohmann::json;

// Each line that names the key replaces the result of earlier ones, and an unusable value clears
// it. With home /home/u, the value "$HOME/a/../Docs" gives /home/u/Docs.
std::optional<fs::path> documentsFolderFrom(std::string_view userDirs, const fs::path& home) {
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    std::optional<fs::path> found;
    while (!userDirs.empty()) {
        const auto end = userDirs.find('\n');
        // On a last line without a newline, `end` is npos and substr takes all that remains.
        std::string_view line = userDirs.substr(0, end);
        userDirs = end == std::string_view::npos ? std::string_view() : userDirs.substr(end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (!line.starts_with(key)) continue;
        std::string_view value = line.substr(key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.remove_suffix(1);
        // The length test stops a lone quote from counting as both the opening and the closing
        // one.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
            found.reset();
            continue;
        }
        value = value.substr(1, value.size() - 2);
        fs::path folder;
        if (value.starts_with("$HOME")) {
            // The slashes must go: appending an absolute path replaces the left side, so home /
            // "/Docs" would be /Docs.
            std::string_view rest = value.substr(5);
            while (rest.starts_with("/")) rest.remove_prefix(1);
            if (rest.empty()) {  // the home itself: the desktop names no Documents folder
                found.reset();
                continue;
            }
            folder = home / fs::path(std::string(rest));
        } else if (value.starts_with("/")) {
            folder = fs::path(std::string(value));
        } else {
            // A relative path has no defined base here, so it counts as no folder.
            found.reset();
            continue;
        }
        found = folder.lexically_normal();  // the last line naming it wins, as for the desktop's own reader
    }
    return found;
}

std::optional<fs::path> userDocumentsFolder() {
    const auto text = readFile(userConfigHome() / "user-dirs.dirs", nullptr, nullptr, 64 * 1024);
    if (!text) return std::nullopt;
    return documentsFolderFrom(*text, realUserHome());
}

void FolderSources::startVaultScan(const fs::path& home) {
    // Set here but not tested, so overlapping scans are for the caller to prevent.
    vaultScanInFlight_ = true;
    // Made and called on the main thread; the background task only carries it, and the result is
    // dropped if this object has gone by then.
    auto land = life_.guard([this](std::vector<ObsidianVault> vaults) { vaultsLanded(std::move(vaults)); });
    runInBackground([home, land]() mutable {
        auto vaults = ObsidianVaults::detected(home);
        onMain([land, vaults = std::move(vaults)]() mutable { land(std::move(vaults)); });
    });
}

void FolderSources::vaultsLanded(std::vector<ObsidianVault> vaults) {
    vaultScanInFlight_ = false;
    vaultScanLandedAt_ = host_.scheduler().now();
    // Compared before the move below replaces the old list. An empty scan over an empty list
    // counts as the same and refreshes nothing.
    const bool same = ObsidianVaults::describe(detectedVaults_) == ObsidianVaults::describe(vaults);
    detectedVaults_ = std::move(vaults);
    // The wizard keeps a copy for its pages and the bridge.
    host_.noteDetectedVaults(detectedVaults_);
    if (same) return;
    host_.detectSetupEnvironment(true, false);
    if (host_.currentSetupPage() == "connect") capture_.loadSelectionPage("");
    capture_.pushSourceCounts();
}

std::vector<FolderToConnect> FolderSources::foldersToConnect(const std::set<std::string>& sourceIDs) const {
    // Works from the last scan that landed, so a vault found later is not included. The qualifier
    // is needed because the member's own name hides the free function.
    return jev::foldersToConnect(sourceIDs, detectedVaults_);
}

void FolderSources::connectFolder(const FolderToConnect& folder, std::function<void(const std::string&, bool)> completion) {
    jev::connectFolder(host_.api(), folder, std::move(completion));
}

void FolderSources::connectVault(const ObsidianVault& vault, std::function<void(const std::string&, bool)> completion) {
    // The completion is passed on as it is and may run on the client's thread; a caller that
    // touches main-thread state has to hop there itself.
    connectFolder(vaultToConnect(vault), std::move(completion));
}

void FolderSources::connectVault(const ObsidianVault& vault) {
    FolderSourcesHost* host = &host_;
    auto answer = life_.guard([host, vault](const std::string& sentence, bool ok) {
        // The receipt is written on success alone, for example "obsidian:/home/u/Notes", and
        // before the page hears the outcome.
        if (ok) host->updateStateFile(Json{{"onboarding_source_receipt", "obsidian:" + vault.path}});
        host->toPage().answer("jevVaultConnected", Json{{"ok", ok}, {"message", sentence}, {"vault", vault.name}});
    });
    connectVault(vault, [answer](const std::string& sentence, bool ok) {
        // The guard is called only after the hop, so the check that this object lives and the work
        // on the host both happen on the main thread.
        onMain([answer, sentence, ok]() mutable { answer(sentence, ok); });
    });
}

void FolderSources::runFolderPanel(std::function<void(const std::optional<fs::path>&)> completion) {
    std::string name = trimWhitespaceAndNewlines(host_.jevName());
    // A blank name would leave the panel's message without a subject.
    if (name.empty()) name = "Jev";
    FilePanelSpec spec;
    spec.title = "Which folder?";
    spec.message = name + " maps it, reads what earns it, and leaves the files where they are.";
    spec.acceptLabel = "Include";
    spec.canCreateFolders = false;
    spec.multiple = false;
    if (auto documents = userDocumentsFolder()) spec.startDir = *documents;
    host_.filePanels().chooseFolder(spec, [completion = std::move(completion)](const std::vector<fs::path>& chosen) {
        // The panel allows one folder, so the first entry is the whole choice; an empty list
        // becomes none.
        completion(chosen.empty() ? std::nullopt : std::optional<fs::path>(chosen.front()));
    });
}

}  // namespace jev
