#pragma once
// What the gtk tests share: a private session bus per test process, GTK on the Xvfb display, a gtk GUI with
// an application id of its own, and a way to run a test body inside the running application.
#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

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

class GtkWorld {
public:
    GtkWorld();
    ~GtkWorld();
    PlatformGui gui;
    // Runs the application; `body` runs once it has launched, then the application quits.
    int run(const std::function<void()>& body);
};

}  // namespace jev::test

#define JEV_REQUIRE_DISPLAY()                                                   \
    do {                                                                        \
        if (!::jev::test::gtkTestSetUp()) GTEST_SKIP() << "no display to test on"; \
    } while (0)
