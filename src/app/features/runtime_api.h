#pragma once
// Services of the runtime lifecycle: scripts, health waits, polling, revival, stops and the quit path.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/jev_state.h"
#include "app/lantern_entry.h"
#include "platform/app_host.h"
#include "platform/life_token.h"

namespace jev {

// The steps of a start or revival, in their order.
enum class StartupStep { docker = 0, services = 1, answering = 2 };

// What the runtime knows of itself, owned by the runtime: others read it through status() and are told of each
// change through onStatusChanged; they change it only through the runtime's methods.
struct RuntimeStatus {
    // The engine's state as the last poll saw it.
    JevState jevState = JevState::unknown;
    // Set by an operator stop and by the terms hold, so that no down notice or revival starts the runtime.
    bool userInitiatedStop = false;
    // The operator chose Quit (menu, SIGINT, the terms page).
    bool operatorAskedToQuit = false;
    // True from the moment a terms stop launches "uninstall.sh" until its completion is handled.
    bool termsStopRunning = false;
    // Set once automatic revival has been tried; cleared when the runtime answers again or the terms are accepted.
    bool autoReviveAttempted = false;
    int consecutiveHealthFails = 0;
    // A down notice is owed for the current outage.
    bool downNotifyArmed = false;
    // When a down notice was last posted (by the poll or by a failed revival).
    std::optional<std::chrono::system_clock::time_point> lastNotifiedDownAt;
    // The menu's texts while the runtime dreams, extracts, or stopped extracting with an error.
    std::optional<std::string> dreamingText;
    std::optional<std::string> importingText;
    std::optional<std::string> importFailedText;
    // The engine's dream-health record as the last poll read it (none when the engine state had none).
    std::optional<DreamHealth> dreamHealth;
    // Start-up progress: the step under way, when the start began, the install's last note in this step, the
    // sentence of the last failed start (shown until the next start) and whether it failed on Docker.
    std::optional<StartupStep> startupStep;
    std::optional<std::chrono::system_clock::time_point> startupStartedAt;
    std::optional<std::string> startupDetail;
    std::optional<std::string> startupFailure;
    bool startupFailedOnDocker = false;
    // The start-up page is in the main window.
    bool startupPageShowing = false;
    // The menu's start-up line ("<step sentence> · <elapsed>"), refreshed every second while a step runs.
    std::optional<std::string> startupMenuLine;
    // The operator left the dream screen during this dreaming or importing spell (the window router reads it).
    bool leftDreamScreenThisCycle = false;
    // The 12 s engine-state poll runs.
    bool enginePolling = false;
    // The entry the compact window takes at its next opening: ("update", this build's version) once an update
    // landed, ("install", "") while set-up ends in first light.
    std::optional<LanternEntry> pendingEntry;

    bool operator==(const RuntimeStatus&) const = default;
};

class RuntimeApi {
public:
    virtual ~RuntimeApi() = default;

    // ---- The runtime's state (main thread) ----
    const RuntimeStatus& status() const { return status_; }
    using StatusObserver = std::function<void(const RuntimeStatus&)>;
    // Calls fn after each change of the status (once per change, with the new value), until it is removed.
    std::size_t onStatusChanged(StatusObserver fn);
    void removeStatusObserver(std::size_t id);

    // The operator stopped the runtime (menu, terms hold): no down notice or revival starts it again.
    void noteOperatorStop();
    // The operator chose Quit; withdrawn when the quit turns out not to happen.
    void noteOperatorQuit();
    void withdrawOperatorQuit();
    // Takes the one automatic revival of this outage: false when it was taken already.
    bool takeAutoReviveTurn();
    // A resumed set-up may try a revival again.
    void clearAutoReviveAttempt();
    // The terms were accepted: the stop they caused is over and revival may be tried again.
    void releaseTermsHold();
    // The main window left the start-up page.
    void noteStartupPageLeft();
    // The terms hold's stop script runs (true) or has ended (false).
    void noteTermsStopRunning(bool running);
    // The operator left the dream screen while the runtime imports or dreams.
    void noteLeftDreamScreen();
    // Leaves the entry the compact window takes at its next opening (replacing one left earlier).
    void leavePendingEntry(LanternEntry entry);
    void clearPendingEntry();
    // The pending entry, which is cleared.
    std::optional<LanternEntry> takePendingEntry();
    // Whether an update of the application has just landed; the first page that reads it clears it, so that only
    // the first home page after an update says so. By default none has.
    virtual bool takeUpdateJustLanded() { return false; }

    // Stops a running runtime for the terms hold and keeps checking until the operator decides.
    virtual void stopServicesForTerms() = 0;
    // The engine state's last "dream_health" and "dead_producers" objects, for the health report; none until read.
    virtual std::optional<nlohmann::json> dreamHealthRecord() const;
    virtual std::optional<nlohmann::json> deadProducersRecord() const;
    // One health check at once, then one every 2 s until healthy or maxAttempts (kNoLimit: until healthy).
    // The observer gets the number of the check about to run (2, 3, ...); the completion runs once.
    static constexpr int kNoLimit = 0;
    virtual void waitForHealth(int maxAttempts, std::function<void(int)> onAttempt,
                               std::function<void(bool)> completion) = 0;
    // Posts the notice that starting at login waits for the operator's approval. By default nothing is posted.
    virtual void notifyLoginItemNeedsApproval() {}
    // The page's "try reading again" after extraction stopped: starts the extraction again and draws the page
    // that follows. By default nothing happens.
    virtual void retryExtraction() {}

    // ---- Install and update, first set-up (main thread). The defaults do nothing. ----
    // Removes the operator's stop marker; errors are ignored.
    virtual void clearOperatorStopMarker() {}
    // True when a pre-flight trouble page is up and the start must not go on.
    virtual bool firstSetupIsBlocked() { return false; }
    // Puts up the unpack trouble page (no error: the installer payload was not found).
    virtual void loadStagingTrouble(const std::optional<std::string>& error) { (void)error; }
    // Makes sure the deploy folder holds this build's payload, runs install.sh and waits for the runtime.
    virtual void stageAndRunInstall(const std::filesystem::path& deployFolder, bool updateAttempt) {
        (void)deployFolder;
        (void)updateAttempt;
    }
    // The set-up pages' "check again" action.
    virtual void continueAfterHealthCheck() {}
    // The next install reinstalls the runtime even when it is this build's version.
    virtual void requestForceRebuild() {}
    // Finishes first set-up over the local API and saves the MCP token.
    virtual void completeNativeSetup(const std::string& installerOutput) { (void)installerOutput; }
    // Rewrites the state file whole around the token.
    virtual void saveMcpToken(const std::string& token) { (void)token; }
    // Shows the trouble page of a failed first-set-up step.
    virtual void finishNativeSetupFailure(const std::string& headline, const std::string& error,
                                          const std::string& output) {
        (void)headline;
        (void)error;
        (void)output;
    }

    // ---- Starting the runtime for set-up: what set-up reads of the install and asks of it (main thread). The
    // defaults do the least: step 0, no record, nothing run. ----
    struct InstallProgressFacts {
        int index = 0;       // the install step, 0 to 4
        std::string detail;  // the step's sentence
        std::string note;    // the last note of the install script
    };
    virtual InstallProgressFacts installProgressFacts() { return {}; }
    // The "update_blocked" record of an update that could not start.
    virtual void recordUpdateBlocked(const std::string& detail) { (void)detail; }
    // An update record of this kind (an update that waits, ...), without output.
    virtual void recordUpdateFailure(const std::string& kind, const std::string& detail) {
        (void)kind;
        (void)detail;
    }
    // True while the memory engine extracts or links an import, or dreams; false when idle or not healthy. The
    // completion may run off the main thread. The default answers false.
    virtual void memoryWorkActive(std::function<void(bool)> completion) {
        if (completion) completion(false);
    }
    // The last `lines` lines of the newest script log ("" when there is none).
    virtual std::string lastScriptLogTail(int lines) {
        (void)lines;
        return "";
    }
    // After a set-up trouble: waits for the runtime (at most 15 checks) and finishes the first set-up, or runs
    // install.sh again in the deploy folder (JEV_APP_VERSION the installed version when one is recorded) and
    // finishes or shows the trouble it ends with. The caller has set busy and shown the getting-ready page.
    virtual void retryFirstSetupSteps(const std::optional<std::string>& installedVersion) { (void)installedVersion; }
    // ---- First light: the failure line of the reading and the engine state set-up decides (main thread) ----
    void noteImportFailedText(const std::optional<std::string>& text) {
        changeStatus([&text](RuntimeStatus& s) { s.importFailedText = text; });
    }
    void noteJevState(JevState state) {
        changeStatus([state](RuntimeStatus& s) { s.jevState = state; });
    }
    // A start asked for by the operator or set-up undoes the operator's stop.
    void noteOperatorStart() {
        changeStatus([](RuntimeStatus& s) { s.userInitiatedStop = false; });
    }

    // ---- Stop, reset, uninstall and start fresh (main thread). The defaults do nothing. ----
    // Stops the runtime's services, keeping its data; revival stays off until the operator starts Jev again.
    virtual void stopJev() {}
    // Asks, then wipes the runtime and forgets the install.
    virtual void confirmReset() {}
    virtual void resetJev() {}
    // Asks, then disconnects every tool, wipes the runtime, deletes our support folder, trashes the bundle
    // and quits.
    virtual void confirmUninstall() {}
    virtual void uninstallJev() {}
    // Wipes a leftover, unfinished set-up so that set-up can begin again.
    virtual void startFreshFromLeftover() {}

    // ---- Quit path and terms hold (main thread) ----
    // The quit action (the menu's Quit, the terms page's quit): the operator asked, so the runtime is stopped
    // before the process ends. By default nothing happens.
    virtual void quit() {}
    // The application's answer to a terminate request. By default: at once.
    virtual TerminateReply applicationShouldTerminate(QuitReason reason) {
        (void)reason;
        return TerminateReply::now;
    }
    // Resumes the launch after the operator accepted the terms (waits for a terms stop still running).
    virtual void carryOnAfterTerms() {}
    // Tells work that may end after this service is gone (a stop script's completion) whether it still lives.
    const LifeToken& life() const { return life_; }

    // ---- Engine-state poll, revival with start-up progress, Docker (main thread unless said otherwise) ----
    // Starts (or restarts) the 12 s engine-state poll and runs one tick at once.
    virtual void startEnginePoll() {}
    // One 12 s tick of the engine-state poll.
    virtual void pollJevStateTick() {}
    // Posts the down notice; the caller applied the guards and set lastNotifiedDownAt.
    virtual void notifyJevDown() {}
    // The revival ladder; alreadyBusy: the caller set busy (the Docker road).
    virtual void reviveStack(bool alreadyBusy) { (void)alreadyBusy; }
    // Where the Docker wait of an automatic revival ends (dockerUp: the daemon answered).
    virtual void continueAfterDockerWait(bool dockerUp) { (void)dockerUp; }
    virtual void advanceStartup(StartupStep step) { (void)step; }
    virtual void endStartup(bool healthy, const std::optional<std::string>& failure, bool onDocker) {
        (void)healthy;
        (void)failure;
        (void)onDocker;
    }
    virtual void pushStartupState() {}
    // The start-up page's state as compact JSON text.
    virtual std::string startupStateJSON() { return "{}"; }
    // The local MCP endpoint the tools connect to (the .env JEV_DOMO_MCP_PORT, else 8211).
    virtual std::string mcpURL() { return ""; }
    // The menu's "Show startup progress".
    virtual void showStartupProgress() {}
    // Puts the start-up page in the main window, or brings it forward with the current state when it is up.
    virtual void showStartupPage() {}
    // Whether the Docker daemon answers; the completion runs off the main thread.
    virtual void dockerDaemonReachable(std::function<void(bool)> completion) {
        if (completion) completion(false);
    }
    // Probes up to maxAttempts times, 3 s apart; the completion (off the main thread) says whether it answered.
    virtual void waitForDockerDaemon(int maxAttempts, std::function<void(bool)> completion) {
        (void)maxAttempts;
        if (completion) completion(false);
    }
    virtual void openDockerDesktopInBackground() {}
    // The operator's "Open Docker Desktop" and "show the runtime folder" actions.
    virtual void openDocker() {}
    virtual void openRuntimeFolder() {}
    // The Docker-to-native offer page.
    virtual void loadMigrationOfferPage() {}
    // The running runtime's version from GET /health (5 s, no cookie): its "app_version" when a non-empty text,
    // else none. The completion may run off the main thread. The default answers none.
    virtual void stackVersion(std::function<void(std::optional<std::string>)> completion) {
        if (completion) completion(std::nullopt);
    }
    // The same version only when it differs from this build's, else none (completion off the main thread).
    virtual void checkStackSkew(std::function<void(std::optional<std::string>)> completion) {
        if (completion) completion(std::nullopt);
    }
    // Set-up resumed: answers (on the main thread) whether the runtime answers, starting it when it is stopped.
    // The default answers false.
    virtual void ensureRuntimeForSetup(std::function<void(bool)> completion);
    // The menu's "Allow start at login…": opens the system's login-item settings.
    virtual void openLoginItemSettings() {}

protected:
    // Applies a change to the status and tells the observers when it changed anything.
    void changeStatus(const std::function<void(RuntimeStatus&)>& change);

private:
    LifeToken life_;
    RuntimeStatus status_;
    std::vector<std::pair<std::size_t, StatusObserver>> statusObservers_;
    std::size_t nextObserverId_ = 1;
};

}  // namespace jev
