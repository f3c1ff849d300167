#pragma once
// The product as `jevdomo` builds it (the gtk front end, this machine's real desktop services, the GLib clock
// and wireProduct with nothing replaced), run in the test process on a temporary home and support folder, with
// free loopback ports for the runtime that set-up installs, and a page driver on its main window.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/jev_domo_app.h"
#include "platform/defaults.h"
#include "platform/platform.h"
#include "platform/scheduler.h"
#include "shell/shell.h"
#include "support/page_driver.h"
#include "support/temp_dir.h"

namespace jev::test {

// The folders and environment of one walk: the operator's home, the support folder, the configuration folder
// and the runtime's two ports. Kept for a relaunch on the same home.
struct WalkWorld {
    TempDir dir{"walk"};
    std::filesystem::path home() const { return dir / "home"; }
    std::filesystem::path support() const { return dir / "support"; }
    std::filesystem::path config() const { return dir / "config"; }
    std::filesystem::path deploy() const { return support() / "runtime" / "deploy" / "domo"; }
    std::filesystem::path stateFile() const { return deploy() / ".jev-domo-state.json"; }
    int apiPort = 0;
    int mcpPort = 0;

    WalkWorld();
    ~WalkWorld();
    // The environment of the walk (also handed to a relaunched program).
    std::vector<std::pair<std::string, std::string>> environment() const;
    // Ends the runtime servers that set-up started from this support folder (by their pidfile).
    void stopRuntime();

private:
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Where the walk's pictures go: <build>/test-output/<name>/.
std::filesystem::path walkOutputDir(const std::string& name);

class WalkApp {
public:
    explicit WalkApp(const WalkWorld& world);
    ~WalkApp();
    WalkApp(const WalkApp&) = delete;
    WalkApp& operator=(const WalkApp&) = delete;

    // Launches as the program does, runs `body`, then quits.
    int run(const std::function<void()>& body);

    // Keeps a picture of the main window's page as <folder>/<NN>-<name>.png, numbered by step.
    void picture(const std::string& name);
    // The pictures kept so far, in order.
    const std::vector<std::filesystem::path>& pictures() const { return pictures_; }
    // Where the pictures go; the pictures of an earlier run there are removed.
    void setPictureFolder(std::filesystem::path folder);

    JevDomoApp& operator*() { return *app; }
    JevDomoApp* operator->() { return app.get(); }

    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<Platform> platform;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<JevDomoApp> app;
    Shell* shell = nullptr;
    PageDriver page;

private:
    std::filesystem::path pictureFolder_;
    std::vector<std::filesystem::path> pictures_;
};

// This machine's desktop services as main() configures them for the product.
RealServicesConfig productServices(Defaults& defaults);

// Pumps the main loop until `pred` holds or `limit` passes.
bool waitMain(const std::function<bool()>& pred, std::chrono::milliseconds limit);

}  // namespace jev::test
