#pragma once
// What the runtime asks of the other services around it: the shell's pages and status line, the set-up wizard's
// few steps around an install, the update flow's hooks, the tools' records an uninstall clears, and the periodic
// work of other services that the engine-state poll starts. The wiring implements it over the application's
// services; tests fake it in a few lines. What the runtime asks of the application core itself is RuntimeCore.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/page_models.h"
#include "app/jev_state.h"
#include "runtime/runtime_page_models.h"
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

class RuntimeHost {
public:
    virtual ~RuntimeHost() = default;

    // ---- The shell ----
    virtual void showPage(const Page& page) = 0;
    // One of the runtime's own pages (built by src/pages). A set-up page among them becomes the wizard's
    // install step.
    virtual void showRuntimePage(const RuntimePage& page) = 0;
    virtual void setStatus(const std::string& text) = 0;
    virtual void setBusy(bool busy) = 0;
    virtual bool busy() = 0;
    virtual void showWindow() = 0;
    virtual void hideMainWindow() = 0;
    // Brings the main window forward when there is one.
    virtual void comeForward() = 0;
    // Opens the view that owns the window again (after a refused quit).
    virtual void routeToWindowOwner() = 0;
    // The status line and icon for an engine state.
    virtual void showEngineState(JevState state) = 0;
    // Tells the start-up page shown in the main window its new state (StartupProgress::stateJSON, parsed); nothing
    // without a window.
    virtual void tellStartupPage(const Json& state) = 0;
    virtual bool mainWindowExists() = 0;
    // The main window is on screen (neither hidden nor minimised).
    virtual bool mainWindowShown() = 0;
    virtual bool hasStatusItem() = 0;
    virtual void removeStatusItem() = 0;
    // The start-up page holds the window; the view the operator last used opens after it.
    virtual void holdForStartup() = 0;

    // ---- The set-up wizard ----
    // The installing page, or the model choice while the install runs behind it.
    virtual void showInstallingOrChoosing() = 0;
    virtual void showInstallingPage() = 0;
    virtual void showApiKeyPage(const std::string& message, bool welcomeBack) = 0;
    virtual void showUpdatingPage() = 0;
    virtual void showReadyPage(bool welcomeBack) = 0;
    // The welcome page, with a notice (empty: none).
    virtual void loadWelcomePage(const std::string& notice) = 0;
    // The runtime is installed and set up while the operator is still choosing.
    virtual void installFinishedDuringChoice() = 0;
    // A trouble page stopped set-up.
    virtual void noteSetupStopped(const SetupTroubleWords::Trouble& trouble) = 0;
    // The operator's import and tool selections of an earlier run are void once a new install starts.
    virtual void clearSetupSelections() = 0;
    // The set-up wizard has a busy line (its work counts as importing).
    virtual bool setupBusy() = 0;
    // The first dream runs (the application stays).
    virtual bool firstDreamRunning() = 0;
    // The install progress changed (step, detail or note): the page that draws it redraws.
    virtual void installProgressChanged(const InstallProgress& progress) = 0;
    // A part's download progress: true when a page showed it; false leaves it to the getting-ready wait box.
    virtual bool showInstallPart(const std::string& step, std::int64_t done, std::int64_t total) = 0;
    // Redraws the getting-ready page from the wait box.
    virtual void pushGettingReadyState() = 0;
    // The administrator e-mail the operator typed (untrimmed; empty when none).
    virtual std::string typedAdminEmail() = 0;
    virtual ModelChoiceValues modelChoice() = 0;
    // The set-up wizard's and the model choice's fields of the state file.
    virtual Json setupStateFields() = 0;
    // First set-up saved its key: the typed password is forgotten and the tools are looked for again.
    virtual void firstSetupSaved() = 0;
    // The hosted-key page's state ("starting", "started").
    virtual void pushJevKeyState(const std::string& state, const std::string& message) = 0;
    // The backup a set-up will restore, if any, and its restore.
    virtual std::optional<std::filesystem::path> pendingRestoreArchive() = 0;
    virtual void runPendingRestore() = 0;

    // ---- The update flow ----
    virtual bool updatingInFlight() = 0;
    virtual void setUpdatingInFlight(bool flag) = 0;
    virtual bool updateChainActive() = 0;
    virtual void setUpdateChainActive(bool flag) = 0;
    virtual bool sparkleRelaunching() = 0;
    // The installed runtime's version (none: not installed).
    virtual std::optional<std::string> installedAppVersion() = 0;
    // Stages this build's payload; the deploy folder, or none when it could not be staged.
    virtual std::optional<std::filesystem::path> prepareRuntime() = 0;
    // The install step the update flow last showed.
    virtual int installProgressIndex() = 0;
    virtual void captureUpdateSky(std::function<void()> then) = 0;
    virtual void playUpdateWake(std::function<void()> then) = 0;
    virtual void writeUpdateTimingPayload() = 0;
    // The update landed but the running runtime answers another version.
    virtual void showStackSkewPage(const std::string& stack) = 0;
    virtual void landAfterUpdate() = 0;
    // Starts the pending runtime update once nothing else runs (force: reinstall even this build's version).
    virtual void startPendingUpdateWhenIdle(bool force, std::optional<int> episode) = 0;
    virtual void keepUpdateSkyOncePerLaunch() = 0;
    // On the change into healthy: the update check that waited for a healthy runtime.
    virtual void runDeferredUpdateCheck() = 0;

    // ---- The tools (an uninstall disconnects them) ----
    virtual std::vector<std::string> recordedSurfaces() = 0;
    // Revokes the keys of, and removes the configuration of, every recorded tool and every one of `known` that
    // still holds our entry, off the main thread; `done` runs on the main thread once all of it ended.
    virtual void disconnectForUninstall(const std::vector<std::string>& known, std::function<void()> done) = 0;
    virtual std::optional<std::string> recordedServerName(const std::string& surface) = 0;
    virtual void sweepOwnedGuidanceFiles(const std::set<std::string>& names) = 0;
    virtual void verifyRecordedSurfaces() = 0;
    virtual void repairLauncherForRuntime() = 0;

    // ---- Other services ----
    // A healthy tick: the health summary and the model state are read again.
    virtual void runtimeAnswered() = 0;
    // A dream has just finished (the beta report goes out).
    virtual void dreamFinished() = 0;
    virtual void sendBetaHeartbeat() = 0;
    // The local-only flag configured in the reports' settings (none: not set).
    virtual std::optional<std::string> localOnlyConfiguredFlag() = 0;
    // The resident polling (sign-in, the engine-state poll and the periodic work), once per process.
    virtual void startStatusPolling() = 0;
    virtual void syncTelepathyPreference() = 0;
    // A night's dreaming ended.
    virtual void noteNightEnded() = 0;
};

}  // namespace jev
