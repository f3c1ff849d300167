#pragma once
// What the install run asks of the services around it: the set-up wizard's pages and steps around an install,
// the first set-up's identity and model choice, the restore a set-up runs, and the resident polling after it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "runtime/runtime_host.h"
#include "runtime/setup_trouble_words.h"

namespace jev {

class InstallProgress;
using Json = nlohmann::json;

// The operator's model choice as first set-up stores it.
struct ModelChoiceValues {
    std::string provider;
    std::string key;
    std::string baseURL;
    std::string chosenModel;
};

class InstallHost : public virtual SharedHost {
public:
    // ---- The set-up wizard's pages ----
    // The installing page, or the model choice while the install runs behind it.
    virtual void showInstallingOrChoosing() = 0;
    virtual void showInstallingPage() = 0;
    virtual void showApiKeyPage(const std::string& message, bool welcomeBack) = 0;
    virtual void showUpdatingPage() = 0;
    virtual void showReadyPage(bool welcomeBack) = 0;
    // The runtime is installed and set up while the operator is still choosing.
    virtual void installFinishedDuringChoice() = 0;
    // A trouble page stopped set-up.
    virtual void noteSetupStopped(const SetupTroubleWords::Trouble& trouble) = 0;
    // The operator's import and tool selections of an earlier run are void once a new install starts.
    virtual void clearSetupSelections() = 0;

    // ---- The install's progress ----
    // The install progress changed (step, detail or note): the page that draws it redraws.
    virtual void installProgressChanged(const InstallProgress& progress) = 0;
    // A part's download progress: true when a page showed it; false leaves it to the getting-ready wait box.
    virtual bool showInstallPart(const std::string& step, std::int64_t done, std::int64_t total) = 0;
    // Redraws the getting-ready page from the wait box.
    virtual void pushGettingReadyState() = 0;

    // ---- First set-up ----
    // The administrator e-mail the operator typed (untrimmed; empty when none).
    virtual std::string typedAdminEmail() = 0;
    virtual ModelChoiceValues modelChoice() = 0;
    // The set-up wizard's and the model choice's fields of the state file.
    virtual Json setupStateFields() = 0;
    // First set-up saved its key: the typed password is forgotten and the tools are looked for again.
    virtual void firstSetupSaved() = 0;
    // The backup a set-up will restore, if any, and its restore.
    virtual std::optional<std::filesystem::path> pendingRestoreArchive() = 0;
    virtual void runPendingRestore() = 0;
    // The resident polling (sign-in, the engine-state poll and the periodic work), once per process.
    virtual void startStatusPolling() = 0;
    // A landed update repairs the tools' launcher for the runtime.
    virtual void repairLauncherForRuntime() = 0;
};

}  // namespace jev
