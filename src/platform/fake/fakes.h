#pragma once
// Fakes of the system services, for tests: each records its calls in order (calls(), as short lines such as
// "post jev-down-12") and answers what the test set. Callbacks the services would deliver asynchronously
// (authorisation answers) arrive on the main loop; events the test fires (clicks, wake, session end) are
// delivered at once. Reach a fake through its type:
//   auto& notifier = jev::fake<jev::FakeNotifier>(platform.notifier);
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/life_token.h"
#include "platform/platform.h"

namespace jev {

template <class T, class I>
T& fake(const std::unique_ptr<I>& object) {
    return dynamic_cast<T&>(*object);
}

// The call list every fake keeps. Safe from any thread.
class FakeCalls {
public:
    std::vector<std::string> calls() const;
    bool called(std::string_view fragment) const;
    std::size_t count(std::string_view fragment) const;
    void clearCalls();

protected:
    void note(std::string line) const;

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

class FakeNotifier final : public Notifier, public FakeCalls {
public:
    enum class Mode { normal, noServer, refused };

    void requestAuthorization(std::function<void(bool)> completion) override;
    bool available() const override { return mode_ == Mode::normal; }
    void post(const NotificationRequest& request) override;
    void withdrawPending(const std::string& id) override;
    void onClick(std::function<void(const std::string&)> handler) override { click_ = std::move(handler); }

    void setMode(Mode mode) { mode_ = mode; }
    // Every post, in order (withdrawn ones included).
    const std::vector<NotificationRequest>& posts() const { return posts_; }
    // Delayed posts not withdrawn, by id (the latest post of an id wins).
    std::vector<NotificationRequest> pending() const;
    const std::vector<std::string>& withdrawn() const { return withdrawn_; }
    // The operator clicks the notification with this id.
    void click(const std::string& id);

private:
    Mode mode_ = Mode::normal;
    std::vector<NotificationRequest> posts_;
    std::vector<std::string> withdrawn_;
    std::map<std::string, NotificationRequest> pending_;
    std::function<void(const std::string&)> click_;
};

class FakeLoginItem final : public LoginItem, public FakeCalls {
public:
    LoginItemState status() const override { return state_; }
    std::optional<std::string> registerItem() override;
    std::optional<std::string> unregisterItem() override;
    void openSettings() override { note("openSettings"); }

    void setStatus(LoginItemState state) { state_ = state; }
    void setStatus(LoginItemStatus status) { state_ = LoginItemState{status, 0}; }
    // The next register / unregister fails with this error (and leaves the status alone); none: succeed.
    void failRegister(std::optional<std::string> error) { registerError_ = std::move(error); }
    void failUnregister(std::optional<std::string> error) { unregisterError_ = std::move(error); }
    // The status a successful register leaves (enabled unless set: requiresApproval, for example).
    void setStatusAfterRegister(LoginItemState state) { afterRegister_ = state; }

private:
    LoginItemState state_{LoginItemStatus::notRegistered, 0};
    LoginItemState afterRegister_{LoginItemStatus::enabled, 0};
    std::optional<std::string> registerError_, unregisterError_;
};

class FakeIdleInhibitor final : public IdleInhibitor, public FakeCalls {
public:
    InhibitHandle hold(const std::string& reason) override;
    void release(InhibitHandle handle) override;
    // Reasons of the holds still in place, oldest first.
    std::vector<std::string> held() const;

private:
    InhibitHandle next_ = 1;
    std::map<InhibitHandle, std::string> held_;
};

class FakePowerSource final : public PowerSource {
public:
    PowerState read() const override;
    void set(PowerState state);

private:
    mutable std::mutex mutex_;
    PowerState state_;
};

class FakeSessionEvents final : public SessionEvents {
public:
    void onWake(std::function<void()> handler) override { wake_ = std::move(handler); }
    void onSessionEnd(std::function<void()> handler) override { end_ = std::move(handler); }
    void fireWake() {
        if (wake_) wake_();
    }
    void fireSessionEnd() {
        if (end_) end_();
    }

private:
    std::function<void()> wake_, end_;
};

class FakeWorkspace final : public Workspace, public FakeCalls {
public:
    bool openURL(const std::string& uri) override;
    bool openFile(const std::filesystem::path& file) override;
    bool openFolder(const std::filesystem::path& folder) override;
    bool reveal(const std::filesystem::path& path) override;
    bool openSettingsPane(SettingsPane pane) override;
    std::optional<std::string> trash(const std::filesystem::path& path) override;
    bool openTerminal(const std::optional<std::filesystem::path>& script) override;
    bool appInstalled(const std::string& appKey) const override { return installed.count(appKey) > 0; }
    bool openApp(const std::string& appKey) override;
    std::vector<RunningApp> runningApps(const std::string& appKey) const override;
    void onAppTerminated(const std::string& appKey, std::function<void()> handler) override;
    std::string frontmostAppName() const override { return frontmostApp; }
    using Workspace::startDockerDesktop;
    void startDockerDesktop(std::function<void(bool)> done) override;
    void restartOllama() override { note("restartOllama"); }

    // Answers the test sets.
    bool openResult = true;                  // openURL, openFile, openFolder, reveal, openApp, openTerminal
    std::set<SettingsPane> panesAvailable;   // openSettingsPane answers true only for these
    std::optional<std::string> trashError;
    std::set<std::string> installed;
    std::map<std::string, std::vector<RunningApp>> running;
    std::string frontmostApp;
    bool dockerDesktopUnit = false;          // startDockerDesktop answers this, on the main loop

    const std::vector<std::string>& openedURLs() const { return openedURLs_; }
    // The application quits: its instances go and the watchers hear of it once.
    void terminateApp(const std::string& appKey);

private:
    std::vector<std::string> openedURLs_;
    std::multimap<std::string, std::function<void()>> terminationWatchers_;
};

class FakeNetworkMonitor final : public NetworkMonitor {
public:
    Connectivity isOnline() const override { return state_.load(); }
    void set(Connectivity state) { state_ = state; }

private:
    std::atomic<Connectivity> state_{Connectivity::online};
};

class FakeDiskSpace final : public DiskSpace {
public:
    std::optional<std::uint64_t> freeBytes(const std::filesystem::path& path) const override;
    // Free space for every path (none: unreadable). Default: 500 GB.
    void set(std::optional<std::uint64_t> bytes);

private:
    mutable std::mutex mutex_;
    std::optional<std::uint64_t> bytes_ = 500'000'000'000ull;
};

class FakeSelectionActions final : public SelectionActions, public FakeCalls {
public:
    void setShown(bool shown) override;
    bool shown() const override { return shown_; }

private:
    bool shown_ = false;
};

class FakeCalendarStore final : public CalendarStore, public FakeCalls {
public:
    CalendarAccess accessState() const override { return access; }
    void requestAccess(std::function<void(bool)> completion) override;
    void refreshSources() override { note("refreshSources"); }
    std::vector<CalendarInfo> calendars() const override { return calendarList; }
    std::vector<CalendarEvent> events(std::chrono::system_clock::time_point start,
                                      std::chrono::system_clock::time_point end,
                                      const std::vector<std::string>& calendarUids) const override;
    void openPrivacySettings() override { note("openPrivacySettings"); }
    void withdrawAccess() override {
        note("withdrawAccess");
        access = CalendarAccess::notAsked;
    }

    CalendarAccess access = CalendarAccess::notAsked;
    bool grantOnRequest = true;  // requestAccess answers this and sets access to granted / denied
    std::vector<CalendarInfo> calendarList;
    std::vector<CalendarEvent> eventList;
};

class FakeFinderLink final : public FinderLink, public FakeCalls {
public:
    std::filesystem::path realUserHome() const override { return home; }
    bool extensionEnabled() const override { return enabled; }
    void showExtensionSettings() override { note("showExtensionSettings"); }

    // Empty: no home is known, so nothing is written for the file manager unless a test gives one.
    std::filesystem::path home;
    bool enabled = false;
};

class FakeUpdater final : public Updater, public FakeCalls {
public:
    void setDelegate(UpdaterDelegate delegate) override { delegate_ = std::move(delegate); }
    void onUpdateFound(UpdateFoundHandler handler) override { updateFound_ = std::move(handler); }
    void showStandardUpdateFound(const AppcastItem& item, bool userInitiated, Reply reply) override;
    void hideOwnWindows() override { note("hideOwnWindows"); }
    void setHttpHeaders(const std::map<std::string, std::string>& headers) override;
    void setAutomaticallyDownloadsUpdates(bool on) override;
    void setInstalledVersion(std::function<std::string()> version) override { installedVersion_ = std::move(version); }
    std::optional<std::string> startUpdater() override;
    void checkForUpdates() override;
    void checkForUpdatesInBackground() override;

    // Answers the test sets.
    std::optional<std::string> startError;
    UpdateChoice standardChoice = UpdateChoice::dismiss;  // what the engine's own prompt answers

    // The engine offers an update: the application's prompt (or the standard one) decides; the choice is
    // kept in lastChoice when the reply comes.
    void offer(const AppcastItem& item, bool userInitiated);
    std::optional<UpdateChoice> lastChoice() const { return lastChoice_; }
    const UpdaterDelegate& delegate() const { return delegate_; }
    const std::map<std::string, std::string>& httpHeaders() const { return headers_; }
    bool automaticDownloads() const { return autoDownload_; }
    std::string installedVersion() const { return installedVersion_ ? installedVersion_() : std::string(); }

private:
    UpdaterDelegate delegate_;
    UpdateFoundHandler updateFound_;
    std::function<std::string()> installedVersion_;
    std::map<std::string, std::string> headers_;
    bool autoDownload_ = true;
    std::optional<UpdateChoice> lastChoice_;
    LifeToken life_;
};

class FakeSound final : public Sound, public FakeCalls {
public:
    bool playFile(const std::filesystem::path& file, double volume) override;
    bool playSystemSound(const std::string& name) override {
        note("system " + name);
        return canPlaySystemSounds;
    }
    bool canPlayFiles = true;
    bool canPlaySystemSounds = true;
};

}  // namespace jev
