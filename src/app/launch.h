#pragma once
// The launch and reopen rules, set-up mode, and the resident start: how the application becomes resident once a
// runtime token is saved (the status item, the resident polling with its sign-in, the health check after launch
// and what follows it, the guarded automatic revival, the Docker-to-native offer and the return to the last view
// after a start-up page). The launch drives every service, so it works over the application object. Main
// thread, unless a comment says otherwise.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/life_token.h"
#include "platform/scheduler.h"

namespace jev {

class JevDomoApp;
struct MenuModel;

class Launch {
public:
    explicit Launch(JevDomoApp& app);
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    void applicationDidFinishLaunching();
    // The reopen rules (a second launch, a launcher click). Always answers true.
    bool applicationShouldHandleReopen();
    void enterSetupMode();
    bool hasUnfinishedInstall() const;
    std::optional<std::filesystem::path> jevAppIconImage();
    // The main menu: "Jev" (Quit Jev), "Edit" (Cut, Copy, Paste, Select All), "View" (Bigger Text, Smaller
    // Text, Actual Size).
    static MenuModel mainMenu();
    // True when this build is a test-rig build that may not run here (the launch then stops).
    static bool rigGuardRefuses(const std::string& bundleIdentifier);

    // When this launch began, and the last wake from sleep (noted on the main thread).
    const std::optional<std::chrono::system_clock::time_point>& appLaunchedAt() const { return appLaunchedAt_; }
    const std::optional<std::chrono::system_clock::time_point>& lastWakeAt() const { return lastWakeAt_; }
    void noteLaunchedAt(std::chrono::system_clock::time_point at) { appLaunchedAt_ = at; }
    void noteWokeAt(std::chrono::system_clock::time_point at) { lastWakeAt_ = at; }

    // ---- The resident start --------------------------------------------------------------------------------
    // A saved token: resident at once when set-up finished and the runtime matches this version, else on with
    // set-up or the runtime's update.
    void continueLaunch();
    // Status item, Dock policy and the resident polling.
    void enterResidentMode();
    // Regular (task bar) when jevKeepDockIcon is true or not a Boolean, else accessory; set only when it differs.
    void applyResidentDockPolicy();
    // Sign-in, the engine-state poll and the periodic work, once per process.
    void startStatusPolling();
    bool jevStatePolling() const { return jevStatePolling_; }
    // Queues one guarded automatic revival on the main thread (canStartDocker: may start Docker Desktop).
    void attemptAutoRevive(bool canStartDocker);
    // The Docker-to-native offer, at most once per application version.
    void maybeOfferMigration();
    // "<operator home>/.local/share/Jev Domo/.migration-offered": the version the offer was last shown for.
    std::filesystem::path migrationOfferedMarkerURL() const;
    // Reopens the pending or last view once the start-up page is done.
    void landAfterStartup();
    // Queues a tool scan on the main thread.
    void scanEnvironmentAfterLaunchHealth();
    // The operator stopped the runtime: ".operator-stopped" exists in the support folder.
    bool operatorStopMarkerPresent() const;
    // One forced retry of the runtime update when the running runtime answers another version (once a process).
    bool autoSkewRetryAttempted() const { return autoSkewRetryAttempted_; }

    // Test seam: the bundle identifier that the launch's test-rig guard judges (the real one is the build's).
    void setBundleIdentifierForTesting(std::function<std::string()> id) { bundleIdentifierForTesting_ = std::move(id); }

private:
    // The post-health chain of the launch, and what a skewed (or matching) runtime version leads to.
    void afterLaunchHealth(bool healthy);
    void handleStackSkew(const std::optional<std::string>& stack);
    void onMainWhileAlive(std::function<void()> fn) const;

    JevDomoApp& app_;
    std::optional<std::chrono::system_clock::time_point> appLaunchedAt_;
    std::optional<std::chrono::system_clock::time_point> lastWakeAt_;
    bool jevStatePolling_ = false;
    bool autoSkewRetryAttempted_ = false;
    // The daily beta-heartbeat timer.
    std::optional<TimerId> betaHeartbeatTimer_;
    std::function<std::string()> bundleIdentifierForTesting_;
    LifeToken life_;
};

}  // namespace jev
