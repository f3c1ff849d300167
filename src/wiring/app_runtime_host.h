#pragma once
// The runtime's host over the application's services: the shell shows its pages and status, the set-up wizard
// and the update flow take their steps. Where an owner is not built yet, the least that keeps the road working.
#include <memory>

#include "runtime/runtime_host.h"

namespace jev {

class JevDomoApp;
class RuntimeApi;

class AppRuntimeHost : public RuntimeHost {
public:
    explicit AppRuntimeHost(JevDomoApp& app) : app_(app) {}

    void showPage(const Page& page) override;
    void setStatus(const std::string& text) override;
    void setBusy(bool busy) override;
    bool busy() override;
    void showWindow() override;
    void showEngineState(JevState state) override;
    void evaluateInPage(const std::string& script) override;
    bool mainWindowExists() override;
    bool hasStatusItem() override;
    void holdForStartup() override;

    void showSetupPage(const SetupShellPage& page) override;
    void showInstallingOrChoosing() override;
    void showInstallingPage() override;
    void showApiKeyPage(const std::string& message, bool welcomeBack) override;
    void showUpdatingPage() override;
    void showReadyPage(bool welcomeBack) override;
    void installFinishedDuringChoice() override;
    void noteSetupStopped(const SetupTroubleWords::Trouble& trouble) override;
    void clearSetupSelections() override;
    bool setupBusy() override;
    void installProgressChanged(const InstallProgress& progress) override;
    bool showInstallPart(const std::string& step, std::int64_t done, std::int64_t total) override;
    void pushGettingReadyState() override;

    bool updatingInFlight() override;
    void setUpdatingInFlight(bool flag) override;
    void captureUpdateSky(std::function<void()> then) override;
    void playUpdateWake(std::function<void()> then) override;
    void writeUpdateTimingPayload() override;
    void showStackSkewPage(const std::string& stack) override;
    void landAfterUpdate() override;
    void startPendingUpdateWhenIdle(bool force, std::optional<int> episode) override;
    void keepUpdateSkyOncePerLaunch() override;
    void runDeferredUpdateCheck() override;

    void runtimeAnswered() override;
    void dreamFinished() override;
    std::optional<std::filesystem::path> pendingRestoreArchive() override;
    void startStatusPolling() override;
    void syncTelepathyPreference() override;
    void noteNightEnded() override;

protected:
    JevDomoApp& app_;
};

// The product's runtime, on a host over the application's services.
std::unique_ptr<RuntimeApi> makeWiredRuntime(JevDomoApp& app);

}  // namespace jev
