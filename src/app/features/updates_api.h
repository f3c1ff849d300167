#pragma once
// Services of software updates and runtime payload staging.
#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/owned_state.h"

namespace jev {

// Where updates stand, owned by the update service: others read it through status() and are told of each
// change through onStatusChanged; they change it only through the service's methods.
struct UpdateStatus {
    // An update of the runtime runs (its install, its health wait).
    bool updatingInFlight = false;
    // A runtime update was asked for and the update flow has not ended it yet.
    bool updateChainActive = false;
    // The application relaunches itself into a new version.
    bool sparkleRelaunching = false;
    // The install stage an update's progress last reached.
    int installProgressIndex = 0;
    // Surface ids in the order the operator last launched them (most recent first); empty until the update
    // flow's launch record fills it.
    std::vector<std::string> recentLaunchSurfaceOrder;
    // The kind of the update run being timed: "rerun" or "upgrade" ("upgrade" before the first run).
    std::string updateTimingKind = "upgrade";
    // A scheduled update check was refused while the runtime was busy; the next change into healthy repeats it.
    bool updateCheckDeferred = false;
    // When the current wait for a quiet runtime began; none while no update waits.
    std::optional<std::chrono::system_clock::time_point> updateWaitStart;

    bool operator==(const UpdateStatus&) const = default;
};

class UpdatesApi {
public:
    virtual ~UpdatesApi() = default;

    // ---- Where updates stand (main thread) ----
    const UpdateStatus& status() const { return status_.value(); }
    using StatusObserver = OwnedState<UpdateStatus>::Observer;
    std::size_t onStatusChanged(StatusObserver fn) { return status_.observe(std::move(fn)); }
    void removeStatusObserver(std::size_t id) { status_.remove(id); }

    // A runtime update's install starts; noteUpdateFinished when it has landed or failed.
    void noteUpdateStarted();
    void noteUpdateFinished();
    // A runtime update was asked for (the caller then starts it); the update flow ends the chain.
    void noteUpdateChainStarted();
    void noteUpdateChainEnded();
    // The application relaunches into a new version.
    void noteRelaunchingForUpdate();
    // The install stage an update's progress reached.
    void noteInstallProgress(int index);
    // An update run's clock was reset for a run of this kind ("rerun" or "upgrade").
    void noteUpdateTimingKind(const std::string& kind);

    void noteUpdateCheckDeferred(bool deferred);
    void noteUpdateWaitStart(std::optional<std::chrono::system_clock::time_point> start);

    // The runtime's recent-use order of the tools (most recent first).
    void noteRecentLaunchSurfaceOrder(std::vector<std::string> order);

    // ---- The update sky (main thread). The update service builds them; the defaults, for services in tests that
    // stand in for it, keep nothing and carry straight on. ----
    // Fetches the memory galaxy and keeps its compact snapshot (set-up complete, no update running).
    virtual void prefetchUpdateSky() {}
    // On a healthy tick: the first of a launch prefetches the sky two minutes later.
    virtual void keepUpdateSkyOncePerLaunch() {}
    // Just before a runtime update's install: a fresh snapshot, bounded; `then` runs exactly once.
    virtual void captureUpdateSky(std::function<void()> then);
    virtual void refreshRecentLaunchSurfaceOrder(std::function<void()> then);
    // An update has settled: the updating page is told, and `then` runs 0.45 s later.
    virtual void playUpdateWake(std::function<void()> then);

    // ---- Update timing history (main thread) ----
    // Records a landed update's stage durations (seconds, steps 0-4) in <support>/update-sky/update-timing.json
    // under the runtime mode; a failure is logged and changes nothing else.
    virtual void writeUpdateTimingPayload(const std::string& kind, const std::array<double, 5>& durations) {
        (void)kind;
        (void)durations;
    }
    // The updating page's "timing": the measured per-step seconds of the current mode for the current kind.
    // By default: no measurements ({"measured": {}, "kind", "runs": 0}).
    virtual nlohmann::json updateTimingPayloadForPage();

    // Stages this build's runtime payload into <support>/runtime and answers the deploy folder, or none when
    // staging failed (it then shows the unpack trouble page itself).
    virtual std::optional<std::filesystem::path> prepareRuntime(bool holdForUpdate) = 0;
    // The application version the runtime was last installed for.
    virtual std::optional<std::string> installedAppVersion() = 0;
    virtual std::optional<std::filesystem::path> locateRepoDeployDir() = 0;
    virtual void startUpdateChecks(bool force) = 0;
    // The menu's "Check for updates": a check the operator asked for (refused with an alert under Local only).
    virtual void checkForUpdatesManual() {}
    // The scheduled check that waited for a busy runtime, repeated once it is healthy again.
    virtual void runDeferredUpdateCheck() {}

    // ---- Runtime update hand-over (main thread). Until the update flow is built, the defaults log and end the
    // chain at once. ----
    // Brings the runtime to this build's version once the memory engine is idle (force: reinstall even when
    // the versions match). The caller notes the chain started; the update flow ends it.
    virtual void startPendingUpdateWhenIdle(bool force, std::optional<int> episode);
    // The "Update now" of a page while an update waits for the memory engine to be idle: the waiting update is
    // handed over at once (forced when it was asked forced). While no update waits, nothing happens; no update
    // waits until the update flow's wait is built.
    virtual void handOverPendingUpdate() {}
    // The "Update not applied" page for the runtime's version.
    virtual void loadStackSkewPage(const std::string& stack);
    // Starting the runtime for set-up: runs `work` once the start-up hold page has painted, at the latest after
    // 1.5 s. By default at once.
    virtual void whenHoldPainted(std::function<void()> work) {
        if (work) work();
    }

private:
    OwnedState<UpdateStatus> status_;
};

}  // namespace jev
