#pragma once
// Tests on a desktop of their own (XDesktop, made GDK's default display, so that windows this process makes open
// there too), and the real program started on it.
#include <gtest/gtest.h>

#include <memory>

#include "gtk_world.h"
#include "support/app_process.h"
#include "support/temp_dir.h"
#include "x_desktop.h"

namespace jev::test {

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { desktop_.reset(); }
    XDesktop& desktop() { return *desktop_; }
    // Starts the program on the desktop and waits until its welcome page shows in its window and that window has
    // the focus. Answers the window; 0 when that did not happen (the program's log says why).
    unsigned long launchToWelcome(const TempDir& dir, AppProcess& app);

private:
    std::unique_ptr<XDesktop> desktop_;
};

}  // namespace jev::test
