#pragma once
// The runtime lifecycle as the application drives it: install and update as one operation (staging, install.sh,
// the health wait), the pre-flight of a first install, first set-up over the local API with the MCP token, and
// the set-up trouble page. Everything here runs on the main thread unless a comment says otherwise.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/runtime_api.h"
#include "platform/life_token.h"
#include "platform/scheduler.h"
#include "runtime/engine_state_poll.h"
#include "runtime/runtime_host.h"
#include "runtime/setup_shell_page.h"
#include "setup/setup_trouble_words.h"
#include "runtime/install_progress.h"

namespace jev {

class JevDomoApp;
class ScriptRunner;
class InstallProgress;
class InstallFailure;
struct RuntimeFailureServices;
using Json = nlohmann::json;

// The signal lines of a list of texts, joined with nothing.
std::string signalLines(const std::vector<std::string>& texts);
// The button link of a move on the trouble page; the retry moves take the caller's retry link.
std::string troubleMoveLink(SetupTroubleWords::Move move, const std::string& retryURL);
// The trouble page for a trouble. `jev` is the display name, `backURL` the page's back link.
SetupShellPage setupTroublePage(const SetupTroubleWords::Trouble& trouble, const std::string& detail,
                                  const std::string& retryURL, bool dockerRollback, const std::string& jev,
                                  const std::string& backURL);
// The message page shown when the first sign-in meets another account's runtime.
MessagePage differentJevPage(const std::string& errorMessage, const std::string& installOutput);

// The texts other subsystems own that the install run needs. Until the owners are built, each is the least
// that keeps the road working; main() and the tests replace them as needed.
std::string slugifyName(const std::string& name);
bool providerCredentialSatisfied(const std::string& provider, const std::string& key, const std::string& baseUrl);
std::string providerMissingCredentialMessage(const std::string& provider);

// The install wait's progress text for check number n (none: no change). `native`: the runtime mode.
std::optional<std::string> installAttemptText(int n, const std::string& jev, bool native);
// The check-again wait's progress text for check number n (none: no change).
std::optional<std::string> checkAgainAttemptText(int n, const std::string& jev, bool native);

// What the getting-ready page reads of the last trouble shown.
struct SetupWaitTrouble {
    std::string kind;
    std::string title;
    std::string detail;
};

class Runtime final : public RuntimeApi {
public:
    // The links between the runtime's own parts (install failure, failure records, stack probes), set when the
    // runtime is built; tests may replace one to watch it.
    struct Links {
        // The classification of a failed install (InstallFailure, whose pages go to the host).
        std::function<void(const std::string& output)> handleInstallFailure;
        std::function<void(const std::string& kind, const std::string& detail, const std::string& output)>
            recordUpdateFailure;
        // Completion (any thread): the running stack's version when it differs from this build's, else none.
        std::function<void(std::function<void(std::optional<std::string>)>)> checkStackSkew;
    };

    Runtime(JevDomoApp& app, std::unique_ptr<RuntimeHost> host);
    ~Runtime() override;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Links links;
    RuntimeHost& host() { return *host_; }

    // ---- Fields of the runtime group read and written by the install run ----
    // Reinstall the runtime even when it is this build's version (set by the update driver).
    bool pendingForceRebuild = false;
    // Set when an update has landed; the landing page reads and clears it.
    bool updateJustLanded = false;
    // The entry the next page takes ("update" with this build's version after an update).
    std::optional<std::pair<std::string, std::string>> pendingEntry;

    ScriptRunner& scripts();
    InstallProgress& installProgress();
    // The last trouble shown (under the wait box's lock).
    std::optional<SetupWaitTrouble> setupWaitTrouble() const;
    // The download progress the wait box holds for the getting-ready page (under the same lock).
    SetupWaitHeld setupWaitHeld() const;

    // ---- RuntimeApi ----
    void stopServicesForTerms() override;
    void carryOnAfterTerms() override;
    void waitForHealth(int maxAttempts, std::function<void(int)> onAttempt,
                       std::function<void(bool)> completion) override;
    void clearOperatorStopMarker() override;
    bool firstSetupIsBlocked() override;
    void loadStagingTrouble(const std::optional<std::string>& error) override;
    void stageAndRunInstall(const std::filesystem::path& deployFolder, bool updateAttempt) override;
    void continueAfterHealthCheck() override;
    void completeNativeSetup(const std::string& installerOutput) override;
    void saveMcpToken(const std::string& token) override;
    void finishNativeSetupFailure(const std::string& headline, const std::string& error,
                                  const std::string& output) override;
    // Stop, reset, uninstall and start fresh (stop_reset_uninstall.cpp).
    void stopJev() override;
    void confirmReset() override;
    void resetJev() override;
    void confirmUninstall() override;
    void uninstallJev() override;
    void startFreshFromLeftover() override;

    // ---- Install run ----
    // Free bytes on the volume of the user's home folder.
    std::optional<std::int64_t> freeBytesForSetup();
    // The staged payload's VERSION (two levels above the deploy folder), trimmed; none when empty or unreadable.
    std::optional<std::string> deployPayloadVersion();
    void installStagingFailed();
    void runInstallScript(const std::filesystem::path& deployFolder);
    void installDidNotAnswer(const std::string& output);

    // Whether the machine is online (none: unknown).
    std::optional<bool> macIsOnline();
    // The local MCP endpoint the state file names.
    std::string mcpURL();

    // ---- First set-up ----
    // adminAccountEmail trimmed, else the .env JEV_ADMIN_EMAIL.
    std::optional<std::string> adminEmail();
    void carryJevsModelState(Json& state);

    // ---- Trouble page ----
    void loadSetupTrouble(const SetupTroubleWords::Trouble& trouble, const std::string& detail,
                          const std::string& retryURL, bool dockerRollback);
    std::string installTroubleBackURL();

    // ---- Engine-state poll, revival with start-up progress, Docker (engine_state_poll.cpp, revival.cpp,
    // startup_progress.cpp, docker_probe.cpp) ----
    EnginePollLinks pollLinks;
    // The last dream_health and dead_producers objects of the engine state (none until one was read).
    std::unique_ptr<Json> dreamHealth;
    std::unique_ptr<Json> deadProducers;
    // The 1 s ticker of the menu's start-up line while a step runs.
    std::optional<TimerId> startupTicker;
    // A set-up resume is starting the runtime (the hosted-key page shows "starting").
    bool setupResumeStarting = false;

    void startEnginePoll() override;
    void pollJevStateTick() override;
    void notifyJevDown() override;
    void notifyLoginItemNeedsApproval() override;
    void openLoginItemSettings() override;
    void reviveStack(bool alreadyBusy) override;
    void continueAfterDockerWait(bool dockerUp) override;
    void ensureRuntimeForSetup(std::function<void(bool)> completion) override;
    void advanceStartup(StartupStep step) override;
    void endStartup(bool healthy, const std::optional<std::string>& failure, bool onDocker) override;
    void pushStartupState() override;
    std::string startupStateJSON() override;
    void showStartupProgress() override;
    void showStartupPage() override;
    void dockerDaemonReachable(std::function<void(bool)> completion) override;
    void waitForDockerDaemon(int maxAttempts, std::function<void(bool)> completion) override;
    void openDockerDesktopInBackground() override;
    void openDocker() override;
    void openRuntimeFolder() override;
    // The Docker-to-native offer page (migration_offer.cpp's page).
    void loadMigrationOfferPage() override;
    void stackVersion(std::function<void(std::optional<std::string>)> completion) override;
    void checkStackSkew(std::function<void(std::optional<std::string>)> completion) override;
    // Failure records, stack probes, skew self-heal and the native process watch (failure_services.cpp).
    std::shared_ptr<RuntimeFailureServices> failureServices;
    // Ends a revival: busy off, the status, the end of start-up progress, then surfaces or the down notice.
    void settleAfterRevive(bool healthy, const std::optional<std::string>& failure);
    // The install script's note as the detail line of the current step (dropped when no step runs).
    void noteStartup(const std::string& text);
    void startStartupTicker();
    std::int64_t startupElapsedSeconds() const;

private:
    void installFinished(std::int32_t status, const std::string& output);
    void installWaitEnded(bool healthy, const std::string& output);
    void landUpdate(const std::string& output);
    struct FirstSetup;
    void firstSetupStep(int step, std::shared_ptr<FirstSetup> setup);
    void failSetupStep(const std::string& headline, const std::string& error, const std::string& output);
    bool updatingInFlight();
    void setUpdatingInFlight(bool flag);
    void setProgress(int step, std::optional<std::string> detail);
    void healthyTick();
    void failedTick();
    void applyEngineState(const ExtractionReading& reading, const std::optional<Json>& state);
    // Posts the down notice unless the operator stopped the runtime or one went out within 1800 s.
    void postDownNoticeUnlessRecent();
    void rerunInstallForRevival(const std::filesystem::path& deploy);
    void refreshStartupMenuLine();

    JevDomoApp& app_;
    std::unique_ptr<RuntimeHost> host_;
    std::unique_ptr<ScriptRunner> scripts_;
    std::shared_ptr<InstallProgress> progress_;
    std::unique_ptr<InstallFailure> installFailure_;
    mutable std::mutex setupWaitLock_;
    std::optional<SetupWaitTrouble> setupWaitTrouble_;
    SetupWaitHeld setupWaitHeld_;
    std::optional<TimerId> enginePollTimer_;
    LifeToken life_;
};

// The runtime lifecycle's services for the application (main() and the test fixture wire it).
std::unique_ptr<RuntimeApi> makeRuntime(JevDomoApp& app, std::unique_ptr<RuntimeHost> host);

}  // namespace jev
