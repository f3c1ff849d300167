// The real system services. Those whose implementation arrives with the work that needs them are small
// "not yet" stand-ins here: each answers the safe default (nothing shown, nothing held, not available) and
// logs one line the first time each of its operations is used.
#include <gio/gio.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "platform/real/x11_frontmost.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/real/dbus_notifier.h"
#include "platform/real/ics_calendar_store.h"
#include "platform/real/workspace_desktop.h"

namespace jev {

namespace {

namespace fs = std::filesystem;

// One log line per operation and process.
void notYet(const std::string& operation) {
    static std::mutex mutex;
    static std::set<std::string> told;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!told.insert(operation).second) return;
    }
    logLine("[platform] " + operation + " is not available in this build yet");
}

std::string gerrorText(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

bool launchDefaultFor(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return true;
    // The address itself stays out of the log: a mailto: letter carries its whole text.
    logLine("[platform] the desktop could not open an address: " + gerrorText(error));
    return false;
}

std::optional<std::string> fileURI(const fs::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(fs::absolute(path).c_str(), nullptr, &error);
    if (!uri) {
        logLine("[platform] not a usable file path: " + gerrorText(error));
        return std::nullopt;
    }
    std::string out = uri;
    g_free(uri);
    return out;
}

// --- Real ----------------------------------------------------------------------------------------------

class StatvfsDiskSpace final : public DiskSpace {
public:
    std::optional<std::uint64_t> freeBytes(const fs::path& path) const override {
        struct statvfs st {};
        if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
    }
};

class GioNetworkMonitor final : public NetworkMonitor {
public:
    // Made on the main thread, so the monitor follows changes on the main context.
    GioNetworkMonitor() : monitor_(g_network_monitor_get_default()) {}
    Connectivity isOnline() const override {
        if (!monitor_) return Connectivity::unknown;
        return g_network_monitor_get_network_available(monitor_) ? Connectivity::online : Connectivity::offline;
    }

private:
    GNetworkMonitor* monitor_;  // owned by GIO
};

class GioWorkspace final : public Workspace {
public:
    bool openURL(const std::string& uri) override { return launchDefaultFor(uri); }
    bool openFile(const fs::path& file) override {
        auto uri = fileURI(file);
        return uri && launchDefaultFor(*uri);
    }
    bool openFolder(const fs::path& folder) override { return openFile(folder); }
    // Selecting the item in the file manager comes with the work that needs it; until then its folder opens.
    bool reveal(const fs::path& path) override {
        std::error_code ec;
        const fs::path folder = fs::is_directory(path, ec) ? path : path.parent_path();
        return openFolder(folder.empty() ? fs::path(".") : folder);
    }
    bool openSettingsPane(SettingsPane) override {
        notYet("opening a settings pane");
        return false;
    }
    std::optional<std::string> trash(const fs::path& path) override {
        GFile* file = g_file_new_for_path(path.c_str());
        GError* error = nullptr;
        const bool ok = g_file_trash(file, nullptr, &error);
        g_object_unref(file);
        if (ok) return std::nullopt;
        return gerrorText(error);
    }
    bool openTerminal(const std::optional<fs::path>& script) override { return WorkspaceDesktop::openTerminal(script); }
    bool appInstalled(const std::string& appKey) const override { return WorkspaceDesktop::appInstalled(appKey); }
    bool openApp(const std::string& appKey) override { return WorkspaceDesktop::openApp(appKey); }
    std::vector<RunningApp> runningApps(const std::string& appKey) const override {
        return WorkspaceDesktop::runningApps(appKey);
    }
    void onAppTerminated(const std::string& appKey, std::function<void()> handler) override {
        WorkspaceDesktop::watchTermination(appKey, std::move(handler));
    }
    std::string frontmostAppName() const override { return x11FrontmostAppName(); }
    using Workspace::startDockerDesktop;
    void startDockerDesktop(std::function<void(bool)> done) override {
        WorkspaceDesktop::startDockerDesktop(std::move(done));
    }
    void restartOllama() override { notYet("restarting Ollama"); }
};

class PasswdFinderLink final : public FinderLink {
public:
    explicit PasswdFinderLink(fs::path home) : home_(std::move(home)) {}
    fs::path realUserHome() const override {
        if (!home_.empty()) return home_;
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
        struct passwd pwd {};
        struct passwd* result = nullptr;
        if (::getpwuid_r(::getuid(), &pwd, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
            return result->pw_dir;
        return {};
    }
    // Files loads every extension of its folder at its start; ours is there once installed.
    bool extensionEnabled() const override {
        std::error_code ec;
        return fs::is_regular_file(fs::path(JEV_NAUTILUS_EXTENSION_DIR) / "libjevfinder.so", ec);
    }
    // Files has no window that manages its extensions: the application says how to install it instead.
    void showExtensionSettings() override {
        logLine(std::string("[platform] the file manager's extension goes in ") + JEV_NAUTILUS_EXTENSION_DIR);
    }

private:
    fs::path home_;
};

// Other applications' menus have no such entries on Linux: remembered and logged only.
class LoggedSelectionActions final : public SelectionActions {
public:
    void setShown(bool shown) override {
        shown_ = shown;
        logLine(std::string("[platform] selection actions ") + (shown ? "on" : "off") +
                " (on Linux they are the application's ask-selection and remember-selection actions)");
    }
    bool shown() const override { return shown_; }

private:
    bool shown_ = false;
};

// --- Not yet -------------------------------------------------------------------------------------------

// Starts "successfully" and never finds an update, so the application shows no failure for a missing engine.
class NotYetUpdater final : public Updater {
public:
    void setDelegate(UpdaterDelegate) override {}
    void onUpdateFound(UpdateFoundHandler) override {}
    void showStandardUpdateFound(const AppcastItem&, bool, Reply reply) override {
        onMain([reply = std::move(reply)] {
            if (reply) reply(UpdateChoice::dismiss);
        });
    }
    void hideOwnWindows() override {}
    void setHttpHeaders(const std::map<std::string, std::string>&) override {}
    void setAutomaticallyDownloadsUpdates(bool) override {}
    void setInstalledVersion(std::function<std::string()>) override {}
    std::optional<std::string> startUpdater() override {
        notYet("checking for application updates");
        return std::nullopt;
    }
    void checkForUpdates() override { notYet("checking for application updates"); }
    void checkForUpdatesInBackground() override { notYet("checking for application updates"); }
};

}  // namespace

PlatformServices makeRealServices(const RealServicesConfig& config) {
    PlatformServices s;
    DBusNotifierConfig notifications;
    notifications.desktopEntry = config.bundleIdentifier;
    notifications.appIcon = kAppIconName;
    const auto iconFile = config.iconFolder / "hicolor" / "scalable" / "apps" / (std::string(kAppIconName) + ".svg");
    if (!config.iconFolder.empty() && std::filesystem::is_regular_file(iconFile)) {
        if (gchar* uri = g_filename_to_uri(iconFile.c_str(), nullptr, nullptr)) {
            notifications.appIcon = uri;
            g_free(uri);
        }
    }
    s.notifier = makeDBusNotifier(notifications);
    s.loginItem = makeAutostartLoginItem(config.bundleIdentifier, config.executablePath);
    s.idleInhibitor = makeLogindIdleInhibitor();
    s.powerSource = makeSysfsPowerSource(config.powerSupplyRoot);
    s.sessionEvents = makeLogindSessionEvents();
    s.workspace = std::make_unique<GioWorkspace>();
    s.network = std::make_unique<GioNetworkMonitor>();
    s.diskSpace = std::make_unique<StatvfsDiskSpace>();
    s.selectionActions = std::make_unique<LoggedSelectionActions>();
    auto finderLink = std::make_unique<PasswdFinderLink>(config.userHome);
    s.calendar = makeIcsCalendarStore(
        {config.operatorHome.empty() ? finderLink->realUserHome() : config.operatorHome, config.defaults});
    s.finderLink = std::move(finderLink);
    s.updater = std::make_unique<NotYetUpdater>();
    s.sound = makeDesktopSound();
    return s;
}

}  // namespace jev
