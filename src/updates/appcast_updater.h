#pragma once
// The application's own update engine on Linux: it reads the appcast (libcurl, https), asks the application and the
// operator, streams the chosen download to a private file beside the program under a size ceiling, checks its
// Ed25519 signature against the key compiled into this build, and only then puts it in place of the AppImage or
// the marked install folder and has the program start again as the new version. A packaged install (one the
// program cannot replace) offers and tells only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/life_token.h"
#include "platform/updater.h"
#include "updates/appcast.h"
#include "updates/update_package.h"

namespace jev {

class Alerts;
class HttpEngine;
class Scheduler;

struct AppcastUpdaterConfig {
    std::string feedURL;
    std::string publicKeyBase64;
    InstallForm form;
    // The largest download taken (and the largest the archive may unpack to).
    std::uint64_t maxDownloadBytes = 1ull << 30;
    double firstCheckAfterSeconds = 600;
    double checkIntervalSeconds = 86400;
    // After the application's clean stop: start the new program in this process's place.
    std::function<void(const std::filesystem::path& executable)> relaunch;
};

// http is taken only for the loopback interface (test stand-ins); every other feed and download must be https.
bool updateAddressAllowed(const std::string& url);

class AppcastUpdater final : public Updater {
public:
    AppcastUpdater(AppcastUpdaterConfig config, Scheduler& scheduler, Alerts& alerts);
    ~AppcastUpdater() override;

    void setDelegate(UpdaterDelegate delegate) override { delegate_ = std::move(delegate); }
    void onUpdateFound(UpdateFoundHandler handler) override { updateFound_ = std::move(handler); }
    void showStandardUpdateFound(const AppcastItem& item, bool userInitiated, Reply reply) override;
    void hideOwnWindows() override {}
    void setHttpHeaders(const std::map<std::string, std::string>& headers) override { headers_ = headers; }
    void setAutomaticallyDownloadsUpdates(bool on) override { autoDownload_ = on; }
    void setInstalledVersion(std::function<std::string()> version) override { installedVersion_ = std::move(version); }
    std::optional<std::string> startUpdater() override;
    void checkForUpdates() override { check(UpdateCheckKind::userInitiated); }
    void checkForUpdatesInBackground() override { check(UpdateCheckKind::background); }

    // A check or an install under way.
    bool busy() const { return busy_; }

private:
    void check(UpdateCheckKind kind);
    void readFeed(const std::string& body, bool userInitiated);
    void offer(const FeedEntry& entry, bool userInitiated);
    void install(const FeedEntry& entry, const FeedEnclosure& enclosure);
    void abort(const std::string& reason, bool tellOperator);
    void tell(const std::string& title, const std::string& text);
    std::string installed() const;

    AppcastUpdaterConfig config_;
    Scheduler& scheduler_;
    Alerts& alerts_;
    UpdaterDelegate delegate_;
    UpdateFoundHandler updateFound_;
    std::map<std::string, std::string> headers_;
    bool autoDownload_ = false;
    std::function<std::string()> installedVersion_;
    bool started_ = false;
    bool busy_ = false;
    std::shared_ptr<HttpEngine> http_;
    LifeToken life_;
};

}  // namespace jev
