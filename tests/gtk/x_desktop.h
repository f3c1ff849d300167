#pragma once
// A desktop of a test's own: an Xvfb display with a window manager (openbox) on it, so that focus, iconify,
// frame extents and the task bar's client list behave as they do for an operator. The shared test display has
// no window manager, and one cannot be started there while other tests use it.
//
//   gtkTestSetUp();                 // GTK first: the desktop is reached through GDK
//   XDesktop desktop;
//   if (!desktop.ready()) GTEST_SKIP() << desktop.whyNot();
//   desktop.makeDefault();          // windows made from now on in this process open there
//   launchApp(dir, "app", true, {}, {{"DISPLAY", desktop.display()}});   // or a child process
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/progress_wait.h"

typedef struct _GdkDisplay GdkDisplay;

namespace jev::test {

class XDesktop {
public:
    XDesktop();
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    bool ready() const { return ready_; }
    const std::string& whyNot() const { return whyNot_; }
    // ":N"
    const std::string& display() const { return display_; }
    // Makes this display GDK's default display until the desktop goes away.
    void makeDefault();

    // --- What the window manager shows, as a task bar or pager would read it ------------------------------
    // Top-level client windows (_NET_CLIENT_LIST) whose _NET_WM_PID is `pid`.
    std::vector<unsigned long> clientsOf(pid_t pid) const;
    // Waits until `pid` has a client window; 0 when none came within `limit`.
    unsigned long waitForClient(pid_t pid, std::chrono::seconds limit = jev::test::kNoProgressLimit) const;
    // ICCCM WM_STATE: 1 normal, 3 iconic, 0 withdrawn (or no state).
    long wmState(unsigned long window) const;
    // The colour (0xAARRGGBB) at the centre of the first icon the window gives the window manager (_NET_WM_ICON);
    // 0 when it gives none.
    unsigned long iconCentre(unsigned long window) const;
    // The height of the frame the window manager puts above the window (the title bar with its buttons), from
    // _NET_FRAME_EXTENTS; -1 when the window manager says nothing of a frame.
    long titleBarHeight(unsigned long window) const;
    // The window that has the focus (_NET_ACTIVE_WINDOW), 0 when none.
    unsigned long activeWindow() const;
    // Asks the window manager to close the window, as its close button does (_NET_CLOSE_WINDOW).
    void requestClose(unsigned long window) const;
    // Asks the window manager to minimise the window, as its minimise button does (WM_CHANGE_STATE).
    void iconify(unsigned long window) const;
    // The colours (0xRRGGBB) of the window as it shows on the screen, row by row (size() says how long a row is);
    // empty when the window is not viewable.
    std::vector<unsigned long> pixels(unsigned long window) const;
    // The window's own size (without the window manager's frame): {width, height}, {0, 0} when it is gone.
    std::pair<int, int> size(unsigned long window) const;
    // Presses and releases a key with modifiers held, through XTest (the way a keyboard would), e.g.
    // pressKey("q", {"Control_L"}).
    void pressKey(const std::string& key, const std::vector<std::string>& modifiers = {}) const;
    // Waits for `done`, polling every 50 ms without running the main loop (for child processes; in-process tests
    // use pumpMainUntil).
    static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = jev::test::kNoProgressLimit);

private:
    bool ready_ = false;
    std::string whyNot_;
    std::string display_;
    pid_t server_ = -1;
    pid_t wm_ = -1;
    GdkDisplay* gdk_ = nullptr;       // our connection to the desktop
    GdkDisplay* previous_ = nullptr;  // GDK's default display before makeDefault()
};

}  // namespace jev::test
