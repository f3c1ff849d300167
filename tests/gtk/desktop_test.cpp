/*
 * Each test gets a fresh desktop in SetUp, on which launchToWelcome starts the program and polls
 * its window and log.
 */
#include "desktop_test.h"

#include <string>

namespace jev::test {

void DesktopTest::SetUp() {
    // Skipping returns here, leaving desktop_ null.
    if (!gtkTestSetUp()) GTEST_SKIP() << "no display to test on";
    desktop_ = std::make_unique<XDesktop>();
    ASSERT_TRUE(desktop_->ready()) << desktop_->whyNot();
    desktop_->makeDefault();
}

unsigned long DesktopTest::launchToWelcome(const TempDir& dir, AppProcess& app) {
    // Assigned before the waits, so the caller holds the process even when 0 is returned.
    app = launchApp(dir, "app", true, {}, {{"DISPLAY", desktop_->display()}});
    const unsigned long window = desktop_->waitForClient(app.pid);
    if (window == 0) return 0;
    const bool shown = XDesktop::waitUntil([&] { return desktop_->activeWindow() == window; }) &&
                       XDesktop::waitUntil([&] { return readText(app.log).find("[setup] page: welcome") != std::string::npos; });
    return shown ? window : 0;
}

}  // namespace jev::test
