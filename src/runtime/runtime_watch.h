#pragma once
// The watch over a running runtime: the 12 s engine-state poll (its timer and its tick together), revival of a
// runtime that went down with its start-up progress, the native process watch, the version-skew self-heal, the
// failure records, the stack probes and the Docker probe. Main thread unless a comment says otherwise.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/features/runtime_api.h"
#include "platform/life_token.h"
#include "platform/scheduler.h"
#include "runtime/engine_state_poll.h"
#include "runtime/failure_records.h"
#include "runtime/native_watch.h"
#include "runtime/runtime_parts.h"
#include "runtime/skew_self_heal.h"
#include "runtime/stack_probes.h"
#include "runtime/watch_host.h"

namespace jev {

class RuntimeWatch final : private NativeWatch::Outlet, private RuntimePart<WatchHost> {
public:
    RuntimeWatch(const RuntimeContext& context, WatchHost& host);
    ~RuntimeWatch() override;
    RuntimeWatch(const RuntimeWatch&) = delete;
    RuntimeWatch& operator=(const RuntimeWatch&) = delete;

    // ---- The engine-state poll (engine_state_poll.cpp) ----
    // Starts (or restarts) the 12 s poll and runs one tick at once.
    void startEnginePoll();
    void pollJevStateTick();
    void notifyJevDown();
    void notifyLoginItemNeedsApproval();
    void openLoginItemSettings();
    // Posts the down notice unless the operator stopped the runtime or one went out within 1800 s.
    void postDownNoticeUnlessRecent();
    // The last dream_health and dead_producers objects of the engine state (none until one was read).
    std::unique_ptr<Json> dreamHealth;
    std::unique_ptr<Json> deadProducers;

    // ---- Revival (revival.cpp) ----
    void reviveStack(bool alreadyBusy);
    void continueAfterDockerWait(bool dockerUp);
    void ensureRuntimeForSetup(std::function<void(bool)> completion);
    // Ends a revival: busy off, the status, the end of start-up progress, then surfaces or the down notice.
    void settleAfterRevive(bool healthy, const std::optional<std::string>& failure);
    // A set-up resume is starting the runtime (the hosted-key page shows "starting").
    bool setupResumeStarting = false;

    // ---- Start-up progress (startup_progress.cpp); any thread, the work runs on the main thread ----
    void advanceStartup(StartupStep step);
    void endStartup(bool healthy, const std::optional<std::string>& failure, bool onDocker);
    // The install script's note as the detail line of the current step (dropped when no step runs).
    void noteStartup(const std::string& text);
    void pushStartupState();
    std::string startupStateJSON();
    void showStartupProgress();
    void showStartupPage();
    std::int64_t startupElapsedSeconds() const;
    // The 1 s ticker of the menu's start-up line while a step runs.
    std::optional<TimerId> startupTicker;

    // ---- Docker (docker_probe.cpp) ----
    // The completion runs off the main thread.
    void dockerDaemonReachable(std::function<void(bool)> completion);
    void waitForDockerDaemon(int maxAttempts, std::function<void(bool)> completion);
    void openDockerDesktopInBackground();
    void openDocker();
    void openRuntimeFolder();

    // ---- Failure records, stack probes, skew self-heal, native watch ----
    FailureRecords& records() { return records_; }
    StackProbes& probes() { return probes_; }
    SkewSelfHeal& selfHeal() { return selfHeal_; }
    NativeWatch& nativeWatch() { return nativeWatch_; }

private:
    void healthyTick();
    void failedTick();
    void applyEngineState(const ExtractionReading& reading, const std::optional<Json>& state);
    void rerunInstallForRevival(const std::filesystem::path& deploy);
    // Puts the start-up page up when the operator has the window on screen after set-up.
    void showRevivalToTheWatcher();
    void refreshStartupMenuLine();
    void startStartupTicker();

    // NativeWatch::Outlet
    bool operatorStopped() override;
    void recordRuntimeFailure(const std::string& kind, const std::string& detail,
                              const std::optional<std::string>& at, const std::optional<std::string>& logTail,
                              const std::string& marker, const Json& fields) override;
    void runInstall(const std::filesystem::path& deploy, const std::map<std::string, std::string>& extraEnv) override;

    FailureRecords records_;
    StackProbes probes_;
    SkewSelfHeal selfHeal_;
    NativeWatch nativeWatch_;
    std::optional<TimerId> enginePollTimer_;
    LifeToken life_;
};

}  // namespace jev
