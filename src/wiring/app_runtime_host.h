#pragma once
// The runtime's surroundings over the application: its host (the shell shows its pages and status, the set-up
// wizard and the update flow take their steps, the tools' records an uninstall clears) and its core (the
// application core's local API client, .env, support paths, the terms rule and the launch). Where an owner is not
// built yet, the least that keeps the road working.
#include <memory>

#include "runtime/runtime_core.h"
#include "runtime/runtime_host.h"
#include "runtime/script_runner.h"

namespace jev {

class JevDomoApp;
class RuntimeApi;

class AppRuntimeHost : public RuntimeHost {
public:
    explicit AppRuntimeHost(JevDomoApp& app) : app_(app) {}

    void showPage(const Page& page) override;
    void showRuntimePage(const RuntimePage& page) override;
    void setStatus(const std::string& text) override;
    void setBusy(bool busy) override;
    bool busy() override;
    void showWindow() override;
    void hideMainWindow() override;
    void comeForward() override;
    void routeToWindowOwner() override;
    void showEngineState(JevState state) override;
    void tellStartupPage(const Json& state) override;
    bool mainWindowExists() override;
    bool mainWindowShown() override;
    bool hasStatusItem() override;
    void removeStatusItem() override;
    void holdForStartup() override;

    void showInstallingOrChoosing() override;
    void showInstallingPage() override;
    void showApiKeyPage(const std::string& message, bool welcomeBack) override;
    void showUpdatingPage() override;
    void showReadyPage(bool welcomeBack) override;
    void loadWelcomePage(const std::string& notice) override;
    void installFinishedDuringChoice() override;
    void noteSetupStopped(const SetupTroubleWords::Trouble& trouble) override;
    void clearSetupSelections() override;
    bool setupBusy() override;
    bool firstDreamRunning() override;
    void installProgressChanged(const InstallProgress& progress) override;
    bool showInstallPart(const std::string& step, std::int64_t done, std::int64_t total) override;
    void pushGettingReadyState() override;
    std::string typedAdminEmail() override;
    ModelChoiceValues modelChoice() override;
    Json setupStateFields() override;
    void firstSetupSaved() override;
    void pushJevKeyState(const std::string& state, const std::string& message) override;
    std::optional<std::filesystem::path> pendingRestoreArchive() override;
    void runPendingRestore() override;

    bool updatingInFlight() override;
    void setUpdatingInFlight(bool flag) override;
    bool updateChainActive() override;
    void setUpdateChainActive(bool flag) override;
    bool sparkleRelaunching() override;
    std::optional<std::string> installedAppVersion() override;
    std::optional<std::filesystem::path> prepareRuntime() override;
    int installProgressIndex() override;
    void captureUpdateSky(std::function<void()> then) override;
    void playUpdateWake(std::function<void()> then) override;
    void writeUpdateTimingPayload() override;
    void showStackSkewPage(const std::string& stack) override;
    void landAfterUpdate() override;
    void startPendingUpdateWhenIdle(bool force, std::optional<int> episode) override;
    void keepUpdateSkyOncePerLaunch() override;
    void runDeferredUpdateCheck() override;

    std::vector<std::string> recordedSurfaces() override;
    void disconnectForUninstall(const std::vector<std::string>& known, std::function<void()> done) override;
    std::optional<std::string> recordedServerName(const std::string& surface) override;
    void sweepOwnedGuidanceFiles(const std::set<std::string>& names) override;
    void verifyRecordedSurfaces() override;
    void repairLauncherForRuntime() override;

    void runtimeAnswered() override;
    void dreamFinished() override;
    void sendBetaHeartbeat() override;
    std::optional<std::string> localOnlyConfiguredFlag() override;
    void startStatusPolling() override;
    void syncTelepathyPreference() override;
    void noteNightEnded() override;

protected:
    JevDomoApp& app_;
};

// The application core as the runtime asks it. The one place the runtime's parts reach JevDomoApp's own groups;
// when those become classes of their own, only this changes.
class AppRuntimeCore : public RuntimeCore {
public:
    explicit AppRuntimeCore(JevDomoApp& app) : app_(app) {}

    std::string displayName() override;
    std::string bundledAppVersion() override;
    Platform& platform() override;
    Defaults& defaults() override;
    std::filesystem::path applicationSupportURL() override;
    std::filesystem::path operatorHomeURL() override;
    std::optional<std::filesystem::path> stateFileURL() override;
    std::optional<std::string> envValue(const std::string& key) override;
    std::string domoRuntimeMode() override;
    std::string healthURL() override;
    std::optional<std::filesystem::path> deployDir() override;
    void setDeployDir(const std::filesystem::path& folder) override;
    std::optional<std::string> mcpToken() override;
    void setMcpToken(std::optional<std::string> token) override;
    bool onboardingComplete() override;
    std::string termsAcceptedVersion() override;
    std::string termsAcceptedAt() override;
    std::optional<std::string> adminPassword() override;
    bool writeStateFilePrivately(const Json& object, const std::filesystem::path& to) override;
    void clearOnboardingIdentity() override;
    ScriptSnapshot scriptSnapshot() override;
    bool heldForTerms() override;
    void requestJSON(const std::string& path, const std::string& method, const Json& payload,
                     const std::optional<std::string>& bearer, double timeout, bool retried,
                     std::function<void(Result<Json>)> completion) override;
    void checkHealth(std::function<void(bool)> completion) override;
    void ensureFreshResidentSession(std::function<void(bool)> report) override;
    std::optional<std::chrono::system_clock::time_point> appLaunchedAt() override;
    std::optional<std::chrono::system_clock::time_point> lastWakeAt() override;
    void landAfterStartup() override;
    void attemptAutoRevive(bool canStartDocker) override;
    void continueLaunch() override;
    void enterSetupMode() override;
    std::vector<std::string> knownSurfaceIDs() override;

private:
    JevDomoApp& app_;
};

// What a script run reads of the set-up wizard's identity and the model choice.
ScriptSnapshot takeScriptSnapshot(JevDomoApp& app);

// The product's runtime, on a host and a core over the application's services.
std::unique_ptr<RuntimeApi> makeWiredRuntime(JevDomoApp& app);

}  // namespace jev
