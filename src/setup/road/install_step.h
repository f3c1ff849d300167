#pragma once
// The install step: the one trigger that installs, re-runs or updates the runtime, the getting-ready and
// installing pages drawn from the install's progress and the wait box, and the set-up trouble page's links.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/life_token.h"
#include "platform/workspace.h"

namespace jev {

class RuntimeApi;
class SetupApi;
class SetupHost;
class SetupRoad;
using Json = nlohmann::json;

// What the install step asks beyond the set-up road's host: the runtime it installs and starts, the staged
// payload, the versions, the update's hold, the shell's busy flag and window, and the desktop's links.
class InstallStepHost {
public:
    virtual ~InstallStepHost() = default;
    // The runtime's install, its progress and its first steps: the step drives many of its calls.
    virtual RuntimeApi& runtime() = 0;
    // The staged runtime payload; staging it again from this copy of the application (none when that fails).
    virtual std::optional<std::filesystem::path> deployDir() = 0;
    virtual void setDeployDir(const std::filesystem::path& dir) = 0;
    virtual std::optional<std::filesystem::path> prepareRuntime() = 0;
    // The runtime version installed before (none before the first install), this application's own version and
    // its support folder.
    virtual std::optional<std::string> installedAppVersion() = 0;
    virtual std::string bundledAppVersion() = 0;
    virtual std::filesystem::path applicationSupportDir() = 0;
    virtual void showTermsGate() = 0;
    // An update: noted as started; work run once the start-up hold is painted; the hold drawn over the view to
    // come back to.
    virtual void noteUpdateStarted() = 0;
    virtual void whenHoldPainted(std::function<void()> work) = 0;
    virtual void holdForStartup() = 0;
    // The shell: work under way, the main window.
    virtual void setBusy(bool busy) = 0;
    virtual void showWindow() = 0;
    virtual bool mainWindowExists() = 0;
    // The desktop: a link in its program, a settings pane.
    virtual void openURL(const std::string& url) = 0;
    virtual void openSettingsPane(SettingsPane pane) = 0;
};

class InstallStep {
public:
    InstallStep(SetupHost& host, InstallStepHost& install, SetupApi& road, SetupRoad& wizard)
        : host_(host), install_(install), road_(road), wizard_(wizard) {}

    // Starts the runtime for set-up behind the guards (terms, busy, staged payload, credential): a first install
    // the set-up pages follow, or an update and re-run behind the start-up hold.
    void startJev();
    // The same, counted as an update attempt: a stop is recorded as the update being blocked.
    void startJevForUpdate();
    // Checks the runtime and starts it when it is stopped (also with no completion: the resumed set-up still needs
    // the runtime).
    void ensureRuntimeForSetup(std::function<void(bool)> completion);

    void loadGettingReadyPage();
    void loadInstallingPage();
    // The installing page while a restore waits, the tools once installed, else getting ready.
    void loadInstallingOrChoosing();
    std::string gettingReadyState();
    void pushGettingReadyState();
    // Asks the installer to start its download again, only while it downloads.
    void restartSetupDownload();

    // A link of the set-up trouble page; answers whether it was one.
    bool handleSetupTroubleLink(const std::string& host);
    void retryFirstSetupSteps();
    // Where and as what a stop of the first set-up is recorded (nothing once the runtime holds a key).
    void noteSetupStopped(const std::string& kind, bool checkFirst);

    // Whether the getting-ready page shows the download as under way, and the page's wait state.
    bool setupIsDownloading();
    Json setupWaitState();
    // Opens a support letter about the trouble shown last.
    void writeToUsAboutSetup();

private:
    SetupHost& host_;
    InstallStepHost& install_;
    SetupApi& road_;
    SetupRoad& wizard_;
    bool updateAttemptContext_ = false;
    LifeToken life_;
};

}  // namespace jev
