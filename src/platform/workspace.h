#pragma once
// Opening things with the desktop: addresses, files, folders, other applications, a terminal.
//
// Not on Linux: System Settings panes (openSettingsPane answers false for kinds without a counterpart),
// naming the trashed item, a meaningful exit status from the terminal, the frontmost application on Wayland.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jev {

enum class SettingsPane { privacy, appManagement, filesAndFolders, calendars, wifi, storage, loginItems, extensions };

struct RunningApp {
    int pid = 0;
    std::chrono::system_clock::time_point launchedAt;
};

class Workspace {
public:
    virtual ~Workspace() = default;
    // The default handler of the address (browser, mail program); false when nothing could be launched.
    virtual bool openURL(const std::string& uri) = 0;
    // The default application of the file.
    virtual bool openFile(const std::filesystem::path& file) = 0;
    virtual bool openFolder(const std::filesystem::path& folder) = 0;
    // Shows the file or folder selected in the file manager (its folder when selection is not possible).
    virtual bool reveal(const std::filesystem::path& path) = 0;
    virtual bool openSettingsPane(SettingsPane pane) = 0;
    // Moves to the trash; an error description on failure.
    virtual std::optional<std::string> trash(const std::filesystem::path& path) = 0;
    // A terminal window, running the script when one is given; true when the terminal was started.
    virtual bool openTerminal(const std::optional<std::filesystem::path>& script) = 0;
    // Applications by the application's own key (its bundle identifier); the service maps keys to
    // desktop entries.
    virtual bool appInstalled(const std::string& appKey) const = 0;
    virtual bool openApp(const std::string& appKey) = 0;
    virtual std::vector<RunningApp> runningApps(const std::string& appKey) const = 0;
    // Calls `handler` once, on the main loop, when no instance of the application runs any more.
    virtual void onAppTerminated(const std::string& appKey, std::function<void()> handler) = 0;
    // The name of the application whose window is active; "" when unknown (always on Wayland).
    virtual std::string frontmostAppName() const = 0;
    // Docker's desktop engine as a user service, where it exists as such; otherwise logged.
    // `done` hears on the main loop whether Docker Desktop's user service exists and was asked to start.
    virtual void startDockerDesktop(std::function<void(bool started)> done) = 0;
    void startDockerDesktop() { startDockerDesktop(nullptr); }
    // Restarts the operator's Ollama server: its user service when one is loaded, else the operator's own
    // `ollama serve` processes, ended by pid and started again as they were. `done` runs on the main loop once
    // the restart has been carried out (or found nothing to restart).
    virtual void restartOllama(std::function<void()> done) = 0;
};

}  // namespace jev
