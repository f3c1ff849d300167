#pragma once
// The hand-over between a runtime install and the update flow: what the runtime's parts ask of an update around
// them (whether one runs, its chain, the staged payload, its pictures before and after, its landing and the
// pending update the self-heal starts again). The update subsystem owns it: UpdatesHandOver answers it from the
// update service; the runtime's tests answer it in a few lines.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/features/page_models.h"
#include "updates/update_timing.h"

namespace jev {

class UpdatesApi;

class UpdateHandOver {
public:
    virtual ~UpdateHandOver() = default;

    // ---- Where the update stands ----
    virtual bool updatingInFlight() = 0;
    virtual void setUpdatingInFlight(bool flag) = 0;
    virtual bool updateChainActive() = 0;
    virtual void setUpdateChainActive(bool flag) = 0;
    virtual bool sparkleRelaunching() = 0;
    // The installed runtime's version (none: not installed).
    virtual std::optional<std::string> installedAppVersion() = 0;
    // The install step the update flow last showed.
    virtual int installProgressIndex() = 0;

    // ---- The install of an update ----
    // Stages this build's payload; the deploy folder, or none when it could not be staged.
    virtual std::optional<std::filesystem::path> prepareRuntime() = 0;
    virtual void captureUpdateSky(std::function<void()> then) = 0;
    virtual void playUpdateWake(std::function<void()> then) = 0;
    // The install's clock was reset for a run of this kind.
    virtual void noteUpdateTimingKind(const std::string& kind) = 0;
    // The update landed: its finished clock is recorded in the timing history.
    virtual void writeUpdateTimingPayload(const UpdateProgress::StageTiming& timing) = 0;
    // The update landed but the running runtime answers another version.
    virtual void showStackSkewPage(const std::string& stack) = 0;
    // The update landed: the page after it.
    virtual void landAfterUpdate() = 0;

    // ---- The update the runtime's watch starts or waits for ----
    // Starts the pending runtime update once nothing else runs (force: reinstall even this build's version).
    virtual void startPendingUpdateWhenIdle(bool force, std::optional<int> episode) = 0;
    virtual void keepUpdateSkyOncePerLaunch() = 0;
    // On the change into healthy: the update check that waited for a healthy runtime.
    virtual void runDeferredUpdateCheck() = 0;
};

// What the hand-over needs around it: the update service (built after the runtime, so reached when asked), the
// window's page and set-up's landing.
class UpdateHandOverHost {
public:
    virtual ~UpdateHandOverHost() = default;
    virtual UpdatesApi& updates() = 0;
    // The "Update not applied" page for the version the running runtime answers.
    virtual void showStackSkewPage(const std::string& stack) = 0;
    virtual void landAfterUpdate() = 0;
};

// The update flow's side of the hand-over, over the update service's state and staging.
class UpdatesHandOver : public UpdateHandOver {
public:
    explicit UpdatesHandOver(UpdateHandOverHost& host) : host_(host) {}

    bool updatingInFlight() override;
    void setUpdatingInFlight(bool flag) override;
    bool updateChainActive() override;
    void setUpdateChainActive(bool flag) override;
    bool sparkleRelaunching() override;
    std::optional<std::string> installedAppVersion() override;
    int installProgressIndex() override;
    std::optional<std::filesystem::path> prepareRuntime() override;
    void captureUpdateSky(std::function<void()> then) override;
    void playUpdateWake(std::function<void()> then) override;
    void noteUpdateTimingKind(const std::string& kind) override;
    void writeUpdateTimingPayload(const UpdateProgress::StageTiming& timing) override;
    void showStackSkewPage(const std::string& stack) override;
    void landAfterUpdate() override;
    void startPendingUpdateWhenIdle(bool force, std::optional<int> episode) override;
    void keepUpdateSkyOncePerLaunch() override;
    void runDeferredUpdateCheck() override;

private:
    UpdateHandOverHost& host_;
};

}  // namespace jev
