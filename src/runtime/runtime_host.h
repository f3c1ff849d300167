#pragma once
// What the runtime asks of its surroundings: the pages and the status line it shows, the set-up wizard's few
// steps around an install, the update flow's hooks, and the periodic work of other services that the engine-state
// poll starts. The wiring implements it over the application's services; tests fake it in a few lines.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/features/page_models.h"
#include "app/jev_state.h"
#include "setup/setup_trouble_words.h"

namespace jev {

class InstallProgress;

class RuntimeHost {
public:
    virtual ~RuntimeHost() = default;

    // ---- The shell ----
    virtual void showPage(const Page& page) = 0;
    virtual void setStatus(const std::string& text) = 0;
    virtual void setBusy(bool busy) = 0;
    virtual bool busy() = 0;
    virtual void showWindow() = 0;
    // The status line and icon for an engine state.
    virtual void showEngineState(JevState state) = 0;
    // Runs a script in the main window's page; nothing without a window.
    virtual void evaluateInPage(const std::string& script) = 0;
    virtual bool mainWindowExists() = 0;
    virtual bool hasStatusItem() = 0;
    // The start-up page holds the window; the view the operator last used opens after it.
    virtual void holdForStartup() = 0;

    // ---- The set-up wizard ----
    // A set-up page (the wizard's current page becomes its name).
    virtual void showSetupPage(const SetupShellPage& page) = 0;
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
    // The set-up wizard has a busy line (its work counts as importing).
    virtual bool setupBusy() = 0;
    // The install progress changed (step, detail or note): the page that draws it redraws.
    virtual void installProgressChanged(const InstallProgress& progress) = 0;
    // A part's download progress: true when a page showed it; false leaves it to the getting-ready wait box.
    virtual bool showInstallPart(const std::string& step, std::int64_t done, std::int64_t total) = 0;
    // Redraws the getting-ready page from the wait box.
    virtual void pushGettingReadyState() = 0;

    // ---- The update flow ----
    virtual bool updatingInFlight() = 0;
    virtual void setUpdatingInFlight(bool flag) = 0;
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

    // ---- Other services ----
    // A healthy tick: the health summary and the model state are read again.
    virtual void runtimeAnswered() = 0;
    // A dream has just finished (the beta report goes out).
    virtual void dreamFinished() = 0;
    // The backup a set-up will restore, if any.
    virtual std::optional<std::filesystem::path> pendingRestoreArchive() = 0;
    // The resident polling (sign-in, the engine-state poll and the periodic work), once per process.
    virtual void startStatusPolling() = 0;
    virtual void syncTelepathyPreference() = 0;
    // A night's dreaming ended.
    virtual void noteNightEnded() = 0;
};

}  // namespace jev
