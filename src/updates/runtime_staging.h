#pragma once
// Staging of the runtime payload: the bundle's "jev-template" folder copied whole to <support>/runtime, whose
// deploy/domo folder becomes the application's deploy folder. The operator's .env and state file are carried
// across a re-stage; everything the runtime keeps lives under <support>/native and is never touched here.
//
// A stage never leaves the runtime without the operator's files: the payload is copied into a folder beside the
// runtime root, the carried files are put into that copy, and only then does it take the root's place (one
// atomic exchange where the file system has it). While it works, the carried files also wait in
// <support>/runtime-preserve-<UUID>; a stage that was cut short leaves that folder, and the next stage takes the
// files back from it when the runtime lacks them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/updates_api.h"
#include "app/result.h"
#include "platform/life_token.h"
#include "updates/update_driver.h"
#include "updates/update_sky.h"
#include "updates/update_wait.h"

namespace jev {

class HttpEngine;

// Moves the runtime folder into <support>/store.noindex/runtime and leaves at `runtime` a link whose stored
// destination is the relative text "store.noindex/runtime". Answers the new location, or none (the runtime
// then stays where it is). A link already pointing there answers at once; a link elsewhere and a `runtime` that
// is not a folder are left alone (none).
//
// Linux has no Spotlight indexer to keep out, but the layout is kept all the same: staging removes and
// re-creates the real folder behind the link, and the scripts and later steps reach the runtime both through
// <support>/runtime and through store.noindex/runtime, so every platform must agree on it.
//
// An earlier folder found at the target is moved aside (store.noindex/runtime-aside-<UUID>), never deleted: it
// may hold an operator's .env or state file from an interrupted move.
std::optional<std::filesystem::path> keepRuntimeOutOfSpotlight(const std::filesystem::path& runtime,
                                                               const std::filesystem::path& support);

// A version file's text trimmed of white space and newlines; none when it is missing, unreadable or not
// UTF-8 (an empty file answers "").
std::optional<std::string> readVersionFile(const std::filesystem::path& file);

// What the update service asks of the application around it.
class UpdatesHost {
public:
    virtual ~UpdatesHost() = default;
    // The application's support folder, where the runtime is staged and its installed version recorded.
    virtual std::filesystem::path applicationSupportURL() = 0;
    // Runs `work` once the shell's start-up hold has painted.
    virtual void whenHoldPainted(std::function<void()> work) = 0;
    // "native" or "docker", from the deploy folder's .env.
    virtual std::string domoRuntimeMode() = 0;
    virtual std::string bundledAppVersion() = 0;
    virtual bool onboardingComplete() = 0;
    // A GET through the local API client; the completion may run on any thread.
    virtual void requestJSON(const std::string& path, double timeout,
                             std::function<void(Result<nlohmann::json>)> done) = 0;
    virtual Scheduler& scheduler() = 0;
    // [{"slug", "label", "mark"}] of the launchable tools in launch order.
    virtual nlohmann::json launchSurfacesSnapshot() = 0;
    // Runs a script in the main window's page (nothing when there is none).
    virtual void evaluateInMainPage(const std::string& script) = 0;
};

class Updates final : public UpdatesApi, private UpdateSkyHost, private UpdateLifeKeeper {
public:
    // `onStagingTrouble` receives the description of a staging failure (the unpack trouble page); without it
    // the failure is only logged.
    explicit Updates(std::unique_ptr<UpdatesHost> host, std::function<void(const std::string&)> onStagingTrouble = {});
    ~Updates() override;

    // The application's own updates and the runtime's wait for a quiet moment, over their hosts. Without them
    // (services in tests that only stage), the update checks log and the runtime update ends its chain at once.
    void attachUpdateFlow(std::unique_ptr<UpdateDriverHost> driverHost, std::unique_ptr<PendingUpdateHost> waitHost);

    // Main thread. The deploy folder, staged from this build's payload when it is not staged yet at the
    // payload's version (unless an installed runtime holds on to the older one and holdForUpdate is true).
    std::optional<std::filesystem::path> prepareRuntime(bool holdForUpdate) override;
    // The trimmed content of <support>/.installed-version; none when missing, unreadable or empty.
    std::optional<std::string> installedAppVersion() override;
    // A development checkout's deploy folder (install.sh with docker-compose.yml beside it, in one of the ten
    // nearest folders from the program's own folder up), or none. Builds from this tree always carry the
    // payload in their resources, so on Linux this answers none unless such a checkout surrounds the program.
    std::optional<std::filesystem::path> locateRepoDeployDir() override;
    void startUpdateChecks(bool force) override;
    void checkForUpdatesManual() override;
    void runDeferredUpdateCheck() override;
    void startPendingUpdateWhenIdle(bool force, std::optional<int> episode) override;
    void handOverPendingUpdate() override;
    void loadStackSkewPage(const std::string& stack) override;
    // The release payload of the update found or installing (none before one is found and after an abort).
    const std::optional<nlohmann::json>& selectedUpdateReleasePayload() const { return selectedRelease_; }
    PendingUpdate* pendingUpdate() { return pending_.get(); }
    UpdateDriver* driver() { return driver_.get(); }
    // The shell's start-up hold tells when it has painted.
    void whenHoldPainted(std::function<void()> work) override;
    void writeUpdateTimingPayload(const std::string& kind, const std::array<double, 5>& durations) override;
    nlohmann::json updateTimingPayloadForPage() override;
    void playUpdateWake(std::function<void()> then) override;
    void prefetchUpdateSky() override { sky_.prefetchUpdateSky(); }
    void keepUpdateSkyOncePerLaunch() override { sky_.keepUpdateSkyOncePerLaunch(); }
    void captureUpdateSky(std::function<void()> then) override { sky_.captureUpdateSky(std::move(then)); }
    void refreshRecentLaunchSurfaceOrder(std::function<void()> then) override {
        sky_.refreshRecentLaunchSurfaceOrder(std::move(then));
    }
    void writeUpdateSkySnapshot(const std::optional<Result<nlohmann::json>>& outcome) {
        sky_.writeUpdateSkySnapshot(outcome);
    }

    // Test seams: where the bundle's resources are (default resourcesDir()) and the folder the development
    // search starts from (default the program's own folder).
    std::function<std::filesystem::path()> resourcesFolder;
    std::function<std::filesystem::path()> bundleFolder;

private:
    std::optional<std::filesystem::path> stage(const std::filesystem::path& payload,
                                               const std::filesystem::path& support,
                                               const std::filesystem::path& runtimeRoot,
                                               const std::filesystem::path& deploy);
    void stagingTrouble(const std::string& description);

    // UpdateSkyHost: the service's surroundings and its own state.
    std::filesystem::path applicationSupportURL() override { return host_->applicationSupportURL(); }
    void requestJSON(const std::string& path, double timeout,
                     std::function<void(Result<nlohmann::json>)> done) override {
        host_->requestJSON(path, timeout, std::move(done));
    }
    Scheduler& scheduler() override { return host_->scheduler(); }
    bool onboardingComplete() override { return host_->onboardingComplete(); }
    bool updatingInFlight() override { return status().updatingInFlight; }
    nlohmann::json launchSurfacesSnapshot() override { return host_->launchSurfacesSnapshot(); }
    std::optional<nlohmann::json> releaseForSnapshot() override;
    void setRecentLaunchSurfaceOrder(std::vector<std::string> order) override {
        noteRecentLaunchSurfaceOrder(std::move(order));
    }

    // UpdateLifeKeeper: the release payload and the clean stop around an application update.
    void updateFound(const AppcastItem& item) override;
    void updateWillInstall(const AppcastItem& item) override;
    void updateWillRelaunch() override;
    void updateAborted() override;
    void noteUpdateCheckDeferred(bool deferred) override { UpdatesApi::noteUpdateCheckDeferred(deferred); }
    bool updateCheckDeferred() override { return status().updateCheckDeferred; }

    std::unique_ptr<UpdatesHost> host_;
    std::function<void(const std::string&)> onStagingTrouble_;
    UpdateSkyKeeper sky_{*this};
    std::unique_ptr<UpdateDriverHost> driverHost_;
    std::unique_ptr<UpdateDriver> driver_;
    std::unique_ptr<PendingUpdateHost> waitHost_;
    std::unique_ptr<PendingUpdate> pending_;
    std::optional<nlohmann::json> selectedRelease_;
    std::uint64_t releaseRound_ = 0;             // one per found or aborted update
    std::optional<std::string> stagedBuild_;     // the build whose release was staged for its install
    std::shared_ptr<HttpEngine> http_;  // the release-notes page, made when first asked
    LifeToken life_;
};

std::unique_ptr<UpdatesApi> makeUpdates(std::unique_ptr<UpdatesHost> host,
                                        std::function<void(const std::string&)> onStagingTrouble = {});

}  // namespace jev
