#pragma once
// What the gtk tests share: a private session bus per test process, GTK on the Xvfb display, a gtk GUI with
// an application id of its own, and a way to run a test body inside the running application.
#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gtk_gui.h"
#include "platform/main_loop.h"
#include "platform/platform.h"

namespace jev::test {

// Starts the private bus (once per process) and answers whether a display is there.
bool gtkTestSetUp();

// The folder for screenshots and other things a reader of the test run may want to see.
std::filesystem::path testOutputDir();

// A second connection to the private bus, for fake desktop services that must not share ours.
GDBusConnection* newBusConnection();

// A tray host as a desktop has one: the tray watcher's name (org.kde.StatusNotifierWatcher) owned on the private
// bus from a connection of its own, until leave() or the end of the object.
class FakeTrayHost {
public:
    FakeTrayHost();
    ~FakeTrayHost() { leave(); }
    FakeTrayHost(const FakeTrayHost&) = delete;
    FakeTrayHost& operator=(const FakeTrayHost&) = delete;
    void leave();

private:
    GDBusConnection* bus_ = nullptr;
};

class GtkWorld {
public:
    // An application id of its own is filled in.
    explicit GtkWorld(GtkGuiConfig config = {});
    ~GtkWorld();
    PlatformGui gui;
    // Runs the application; `body` runs once it has launched, then the application quits.
    int run(const std::function<void()>& body);
};

// One main window with its web view, and what the view reported.
struct Page {
    std::unique_ptr<MainWindow> window;
    WebView* view = nullptr;
    std::vector<std::string> finished;
    std::vector<std::string> committed;
    std::vector<std::string> failed;

    explicit Page(GtkWorld& world, Size size = {800, 600});
    // Loads the page and waits for it; false when it failed or did not finish.
    bool loadHTML(const std::string& html, const std::string& base);
    // Evaluates a script in the page and waits for its answer.
    ScriptResult eval(const std::string& script);
};

}  // namespace jev::test

#define JEV_REQUIRE_DISPLAY()                                                   \
    do {                                                                        \
        if (!::jev::test::gtkTestSetUp()) GTEST_SKIP() << "no display to test on"; \
    } while (0)
