#pragma once
// The application's self-update engine: it checks an appcast, asks the application (delegate) and the
// operator (user driver) and installs. The engine itself lives with the update work; the platform layer
// only names its shape, so that the application and the tests speak to one interface.
// Not on Linux: a packaged (root-owned) installation cannot replace itself; such an engine offers and
// notifies only.
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace jev {

struct AppcastItem {
    std::string displayVersion;
    std::string version;
    std::optional<std::string> itemDescription;  // HTML or text
    std::optional<std::string> releaseNotesURL;
    std::map<std::string, std::string> properties;  // further item elements by name (a security floor ...)
    bool isCritical = false;
    bool isInformationOnly = false;
};

enum class UpdateCheckKind { userInitiated, background };
enum class UpdateChoice { install, skip, dismiss };

// A refused check: code 1 busy, code 2 local only, with the message shown for it.
struct UpdateCheckRefusal {
    int code = 0;
    std::string message;
};

// What the application answers and hears. Every member may be empty; all run on the main loop.
struct UpdaterDelegate {
    std::function<std::optional<UpdateCheckRefusal>(UpdateCheckKind)> mayPerformUpdateCheck;
    std::function<void(const AppcastItem&)> didFindValidUpdate;
    std::function<void(const AppcastItem&)> willInstallUpdate;
    std::function<void()> willRelaunchApplication;
    std::function<void(const std::string& error)> didAbortWithError;
};

class Updater {
public:
    using Reply = std::function<void(UpdateChoice)>;
    // The application's prompt for a found update. It may show its own alert, or hand over to
    // showStandardUpdateFound; it calls `reply` exactly once.
    using UpdateFoundHandler = std::function<void(const AppcastItem&, bool userInitiated, Reply reply)>;

    virtual ~Updater() = default;
    virtual void setDelegate(UpdaterDelegate delegate) = 0;
    virtual void onUpdateFound(UpdateFoundHandler handler) = 0;
    // The engine's own prompt (install / skip / remind later).
    virtual void showStandardUpdateFound(const AppcastItem& item, bool userInitiated, Reply reply) = 0;
    // Hides the engine's own windows (its prompt, its progress).
    virtual void hideOwnWindows() = 0;

    virtual void setHttpHeaders(const std::map<std::string, std::string>& headers) = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
    virtual void setInstalledVersion(std::function<std::string()> version) = 0;
    // Starts the scheduled checks; an error description when it cannot start.
    virtual std::optional<std::string> startUpdater() = 0;
    virtual void checkForUpdates() = 0;              // started by the operator
    virtual void checkForUpdatesInBackground() = 0;  // as a scheduled check
};

}  // namespace jev
