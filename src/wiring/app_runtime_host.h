#pragma once
// The runtime's surroundings over the application: the hosts of its three parts (the shell shows its pages and
// status, the set-up wizard takes its steps around an install, the tools' records an uninstall clears, the periodic
// work of other services) as one object, and the update subsystem's hand-over over the update service; and its
// core (the application core's local API client, .env, support paths, the terms rule and the launch). Where an
// owner is not built yet, the least that keeps the road working.
#include <functional>
#include <memory>
#include <string>

#include "runtime/install_host.h"
#include "runtime/runtime_core.h"
#include "runtime/script_runner.h"
#include "runtime/stop_host.h"
#include "runtime/watch_host.h"
#include "updates/runtime_staging.h"
#include "updates/update_hand_over.h"

namespace jev {

class JevDomoApp;
class RuntimeApi;

class AppRuntimeHost : public InstallHost,
                       public WatchHost,
                       public StopHost,
                       public RuntimeHosts,
                       protected UpdateHandOverHost {
public:
    explicit AppRuntimeHost(JevDomoApp& app) : app_(app), handOver_(*this) {}

    // RuntimeHosts: this object is every part's host.
    InstallHost& installHost() override { return *this; }
    WatchHost& watchHost() override { return *this; }
    StopHost& stopHost() override { return *this; }
    UpdateHandOver& updateHandOver() override { return handOver_; }

    // ---- Shared by the parts ----
    void setStatus(const std::string& text) override;
    void setBusy(bool busy) override;
    bool busy() override;
    void showWindow() override;
    void showRuntimePage(const RuntimePage& page) override;
    bool hasStatusItem() override;
    void holdForStartup() override;
    void sendBetaHeartbeat() override;

    // ---- The install run ----
    void showInstallingOrChoosing() override;
    void showInstallingPage() override;
    void showApiKeyPage(const std::string& message, bool welcomeBack) override;
    void showUpdatingPage() override;
    void showReadyPage(bool welcomeBack) override;
    void installFinishedDuringChoice() override;
    void noteSetupStopped(const SetupTroubleWords::Trouble& trouble) override;
    void clearSetupSelections() override;
    void installProgressChanged(const InstallProgress& progress) override;
    bool showInstallPart(const std::string& step, std::int64_t done, std::int64_t total) override;
    void pushGettingReadyState() override;
    std::string typedAdminEmail() override;
    ModelChoiceValues modelChoice() override;
    Json setupStateFields() override;
    void firstSetupSaved() override;
    std::optional<std::filesystem::path> pendingRestoreArchive() override;
    void runPendingRestore() override;
    void startStatusPolling() override;
    void repairLauncherForRuntime() override;

    // ---- The watch ----
    void showPage(const Page& page) override;
    void showEngineState(JevState state) override;
    void tellStartupPage(const Json& state) override;
    bool mainWindowExists() override;
    bool mainWindowShown() override;
    bool setupBusy() override;
    void pushJevKeyState(const std::string& state, const std::string& message) override;
    void verifyRecordedSurfaces() override;
    void runtimeAnswered() override;
    void dreamFinished() override;
    std::optional<std::string> localOnlyConfiguredFlag() override;
    void syncTelepathyPreference() override;
    void noteNightEnded() override;

    // ---- The stop ----
    void hideMainWindow() override;
    void comeForward() override;
    void routeToWindowOwner() override;
    void removeStatusItem() override;
    void loadWelcomePage(const std::string& notice) override;
    bool firstDreamRunning() override;
    void disconnectForUninstall(const std::vector<std::string>& known, std::function<void()> done) override;
    std::optional<std::string> recordedServerName(const std::string& surface) override;
    void sweepOwnedGuidanceFiles(const std::set<std::string>& names) override;

protected:
    // UpdateHandOverHost: the update service, the window's page, set-up's landing.
    UpdatesApi& updates() override;
    void showStackSkewPage(const std::string& stack) override;
    void landAfterUpdate() override;

    JevDomoApp& app_;
    UpdatesHandOver handOver_;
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

// The product's runtime, on its hosts and a core over the application's services.
std::unique_ptr<RuntimeApi> makeWiredRuntime(JevDomoApp& app);

// What the update service asks of the application: its support folder and the shell's start-up hold.
class AppUpdatesHost : public UpdatesHost {
public:
    explicit AppUpdatesHost(JevDomoApp& app) : app_(app) {}
    std::filesystem::path applicationSupportURL() override;
    void whenHoldPainted(std::function<void()> work) override;
    std::string domoRuntimeMode() override;
    std::string bundledAppVersion() override;
    bool onboardingComplete() override;
    void requestJSON(const std::string& path, double timeout, std::function<void(Result<Json>)> done) override;
    Scheduler& scheduler() override;
    Json launchSurfacesSnapshot() override;
    void evaluateInMainPage(const std::string& script) override;

private:
    JevDomoApp& app_;
};

// [{"slug", "label", "mark"}] of the launchable tools in launch order (the update sky and the updating page).
Json launchSurfacesSnapshot(JevDomoApp& app);

// The product's update service over the application; `onStagingTrouble` as Updates takes it.
std::unique_ptr<UpdatesApi> makeWiredUpdates(JevDomoApp& app,
                                             std::function<void(const std::string&)> onStagingTrouble = {});

}  // namespace jev
