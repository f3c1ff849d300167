// The focused program's name as the window manager tells it on X11: the class of the window _NET_ACTIVE_WINDOW
// names, nothing for a window of this process, nothing on Wayland. The test stands in for the window manager by
// setting the root window's property itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include "gtk_world.h"
#include "platform/real/x11_frontmost.h"
#include "support/temp_dir.h"

// Last: Xlib's macros would rename our own types.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace jev::test {
namespace {

struct FocusedWindow {
    Display* display = XOpenDisplay(nullptr);
    Window window = 0;
    FocusedWindow(const char* className, unsigned long pid) {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        XClassHint hint{const_cast<char*>("name"), const_cast<char*>(className)};
        XSetClassHint(display, window, &hint);
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                        32, PropModeReplace, reinterpret_cast<unsigned char*>(&window), 1);
        XSync(display, False);
    }
    ~FocusedWindow() {
        XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

TEST(FrontmostApp, TheFocusedWindowsClassUnlessItIsOurs) {
    JEV_REQUIRE_DISPLAY();
    {
        FocusedWindow other("Gedit", static_cast<unsigned long>(getpid()) + 1);
        EXPECT_EQ(x11FrontmostAppName(), "Gedit");
        ScopedEnv wayland("XDG_SESSION_TYPE", "wayland");
        EXPECT_EQ(x11FrontmostAppName(), "");
    }
    {
        FocusedWindow ours("Jevdomo", static_cast<unsigned long>(getpid()));
        EXPECT_EQ(x11FrontmostAppName(), "");
    }
    // A window that went away while it was named: no answer, and no end of the program.
    Display* display = XOpenDisplay(nullptr);
    Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display, gone);
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&gone), 1);
    XSync(display, False);
    EXPECT_EQ(x11FrontmostAppName(), "");
    XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
    XCloseDisplay(display);
}

}  // namespace
}  // namespace jev::test
