#pragma once
// Services of software updates and runtime payload staging.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace jev {

class UpdatesApi {
public:
    virtual ~UpdatesApi() = default;

    bool updatingInFlight = false;
    bool updateChainActive = false;
    bool sparkleRelaunching = false;
    int installProgressIndex = 0;

    // Stages this build's runtime payload into <support>/runtime and answers the deploy folder, or none when
    // staging failed (it then shows the unpack trouble page itself).
    virtual std::optional<std::filesystem::path> prepareRuntime(bool holdForUpdate) = 0;
    // The application version the runtime was last installed for.
    virtual std::optional<std::string> installedAppVersion() = 0;
    virtual std::optional<std::filesystem::path> locateRepoDeployDir() = 0;
    virtual void startUpdateChecks(bool force) = 0;

    // ---- Runtime update hand-over (main thread). Until the update flow is built, the defaults log and end the
    // chain at once. ----
    // Brings the runtime to this build's version once the memory engine is idle (force: reinstall even when
    // the versions match). The caller sets updateChainActive; the update flow clears it.
    virtual void startPendingUpdateWhenIdle(bool force, std::optional<int> episode);
    // The "Update not applied" page for the runtime's version.
    virtual void loadStackSkewPage(const std::string& stack);
};

}  // namespace jev
