#pragma once
// The runtime lifecycle as one service (RuntimeApi): a thin face over its three parts, each a class of its own.
// - InstallRun (install_run.h): install and update with their progress, first set-up, the failure classes and
//   the trouble page;
// - RuntimeWatch (runtime_watch.h): the 12 s engine-state poll, revival with start-up progress, the native
//   watch, the skew self-heal, the failure records, the stack probes and Docker;
// - RuntimeStop (runtime_stop.h): the quit path, stop, reset, uninstall, start fresh, the terms hold and the
//   Docker-to-native offer.
// The runtime owns its status (RuntimeApi) and hands its parts the one way to change it. Each part asks the other
// services through its own host (RuntimeHosts hands them out), the update flow through the update hand-over, and
// the application core through the RuntimeCore.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/runtime_api.h"
#include "runtime/install_run.h"
#include "runtime/runtime_core.h"
#include "runtime/runtime_host.h"
#include "runtime/runtime_parts.h"
#include "runtime/runtime_stop.h"
#include "runtime/runtime_watch.h"
#include "runtime/script_runner.h"

namespace jev {

class Scheduler;

class Runtime final : public RuntimeApi, private RuntimeSelf {
public:
    Runtime(std::unique_ptr<RuntimeCore> core, std::unique_ptr<RuntimeHosts> hosts, Scheduler& scheduler);
    ~Runtime() override;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    using RuntimeApi::status;

    RuntimeHosts& hosts() { return *hosts_; }
    RuntimeCore& core() { return *core_; }
    ScriptRunner& scripts() { return *scripts_; }
    InstallRun& install() { return *install_; }
    std::string mcpURL() override;
    std::optional<nlohmann::json> dreamHealthRecord() const override;
    std::optional<nlohmann::json> deadProducersRecord() const override;
    RuntimeWatch& watch() { return *watch_; }
    RuntimeStop& stop() { return *stop_; }

    // ---- RuntimeApi: the install run ----
    void waitForHealth(int maxAttempts, std::function<void(int)> onAttempt,
                       std::function<void(bool)> completion) override;
    void clearOperatorStopMarker() override;
    bool firstSetupIsBlocked() override;
    void loadStagingTrouble(const std::optional<std::string>& error) override;
    void stageAndRunInstall(const std::filesystem::path& deployFolder, bool updateAttempt) override;
    void continueAfterHealthCheck() override;
    void requestForceRebuild() override;
    void completeNativeSetup(const std::string& installerOutput) override;
    void saveMcpToken(const std::string& token) override;
    void finishNativeSetupFailure(const std::string& headline, const std::string& error,
                                  const std::string& output) override;
    // Starting the runtime for set-up.
    InstallProgressFacts installProgressFacts() override;
    void recordUpdateBlocked(const std::string& detail) override;
    void recordUpdateFailure(const std::string& kind, const std::string& detail) override;
    void memoryWorkActive(std::function<void(bool)> completion) override;
    std::string lastScriptLogTail(int lines) override;
    void retryFirstSetupSteps(const std::optional<std::string>& installedVersion) override;
    bool takeUpdateJustLanded() override;

    // ---- RuntimeApi: the watch ----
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
    void stackVersion(std::function<void(std::optional<std::string>)> completion) override;
    void checkStackSkew(std::function<void(std::optional<std::string>)> completion) override;

    // ---- RuntimeApi: the stop ----
    void quit() override;
    TerminateReply applicationShouldTerminate(QuitReason reason) override;
    void stopServicesForTerms() override;
    void carryOnAfterTerms() override;
    void stopJev() override;
    void confirmReset() override;
    void resetJev() override;
    void confirmUninstall() override;
    void uninstallJev() override;
    void startFreshFromLeftover() override;
    void loadMigrationOfferPage() override;

private:
    // RuntimeSelf: what the parts see of the runtime's own status.
    RuntimeApi& api() override { return *this; }
    void changeStatus(const std::function<void(RuntimeStatus&)>& change) override { RuntimeApi::changeStatus(change); }

    std::unique_ptr<RuntimeCore> core_;
    std::unique_ptr<RuntimeHosts> hosts_;
    Scheduler& scheduler_;
    std::unique_ptr<ScriptRunner> scripts_;
    std::unique_ptr<HealthWait> health_;
    std::unique_ptr<RuntimeWatch> watch_;
    std::unique_ptr<InstallRun> install_;
    std::unique_ptr<RuntimeStop> stop_;
};

// The runtime lifecycle's service (the wiring builds it over the application; tests over a fake host).
std::unique_ptr<Runtime> makeRuntime(std::unique_ptr<RuntimeCore> core, std::unique_ptr<RuntimeHosts> hosts,
                                     Scheduler& scheduler);

}  // namespace jev
