#include "x_desktop.h"
#include "support/progress_wait.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>

namespace jev::test {

namespace {

// Our queries go through a GDK connection to the desktop, inside GDK's error traps: a window may go away
// between listing and asking.
struct Trap {
    GdkDisplay* display;
    explicit Trap(GdkDisplay* d) : display(d) { gdk_x11_display_error_trap_push(display); }
    ~Trap() { gdk_x11_display_error_trap_pop_ignored(display); }
};

// Runs `argv` with its output thrown away, in a process group of its own; `keepFd` stays open in the child.
pid_t spawn(const std::vector<std::string>& argv, const std::string& display, int keepFd = -1) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd) ::close(fd);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Whether the window manager frames new windows of ours: openbox answers the check property a moment before its
// start-up is over, and a window whose map request came in that moment was never shown (a test's first window
// stayed unframed). A probe that stays unframed is taken down and another one asked for, each given twice as
// long as the one before (a loaded machine frames slowly), until one is framed.
bool framesNewWindows(GdkDisplay* gdk, Display* d, std::chrono::milliseconds limit) {
    Trap trap(gdk);
    const Window root = DefaultRootWindow(d);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds wait(500);
    while (std::chrono::steady_clock::now() < deadline) {
        const Window probe = XCreateSimpleWindow(d, root, 0, 0, 16, 16, 0, 0, 0);
        XMapWindow(d, probe);
        XFlush(d);
        const bool framed = XDesktop::waitUntil([&] {
            Window rootOf = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(d, probe, &rootOf, &parent, &children, &count)) return false;
            if (children) XFree(children);
            return parent != 0 && parent != root;
        }, wait);
        wait = std::min(wait * 2, std::chrono::milliseconds(8000));
        XDestroyWindow(d, probe);
        XFlush(d);
        if (framed) return true;
    }
    return false;
}

void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// A CARDINAL / WINDOW list property of `window`.
std::vector<unsigned long> listProperty(Display* d, Window window, const char* name, Atom type) {
    std::vector<unsigned long> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 1 << 20, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + count);
    }
    if (data) XFree(data);
    return out;
}

// A display number of its own: Xvfb's own choice (the lowest free lock file) may name a display whose abstract
// socket another session on this machine holds, and clients then reach that other server.
std::string startServer(pid_t& server) {
    std::mt19937 random(static_cast<unsigned>(std::random_device{}()) ^ static_cast<unsigned>(getpid()));
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string number = std::to_string(std::uniform_int_distribution<int>(400, 3999)(random));
        int fds[2];
        if (pipe(fds) != 0) return {};
        server = spawn({"Xvfb", ":" + number, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24",
                        "-nolisten", "tcp"},
                       "", fds[1]);
        ::close(fds[1]);
        // The number comes in two writes (the digits, then a line end): the pipe stays open until both came, or the
        // second write fails and the server ends.
        std::string said;
        pollfd wait{fds[0], POLLIN, 0};
        char buf[32];
        ssize_t n = 0;
        while (said.find('\n') == std::string::npos && poll(&wait, 1, 20000) > 0 && (n = read(fds[0], buf, sizeof buf)) > 0)
            said.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
        const bool ready = said.find('\n') != std::string::npos;
        if (ready) return ":" + number;
        stop(server);  // the number was taken: another one
    }
    return {};
}

}  // namespace

XDesktop::XDesktop() {
    display_ = startServer(server_);
    if (display_.empty()) {
        whyNot_ = "Xvfb did not start";
        return;
    }
    gdk_ = gdk_display_open(display_.c_str());
    if (!gdk_) {
        whyNot_ = "could not open " + display_;
        return;
    }
    wm_ = spawn({"openbox", "--sm-disable"}, display_);
    Display* d = gdk_x11_display_get_xdisplay(gdk_);
    auto managed = [this, d] {
        Trap trap(gdk_);
        return !listProperty(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
    };
    waitUntil([&] { return managed() || waitpid(wm_, nullptr, WNOHANG) != 0; });
    ready_ = managed() && framesNewWindows(gdk_, d, jev::test::kNoProgressLimit);
    if (!ready_) whyNot_ = "openbox did not start on " + display_;
}

XDesktop::~XDesktop() {
    if (previous_) gdk_display_manager_set_default_display(gdk_display_manager_get(), previous_);
    if (gdk_) gdk_display_close(gdk_);
    stop(wm_);
    stop(server_);
}

void XDesktop::makeDefault() {
    if (previous_ || !ready_) return;
    previous_ = gdk_display_get_default();
    gdk_display_manager_set_default_display(gdk_display_manager_get(), gdk_);
}

std::vector<unsigned long> XDesktop::clientsOf(pid_t pid) const {
    std::vector<unsigned long> out;
    if (!ready_) return out;
    Display* d = gdk_x11_display_get_xdisplay(gdk_);
    Trap trap(gdk_);
    for (unsigned long w : listProperty(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) {
        const auto owner = listProperty(d, w, "_NET_WM_PID", XA_CARDINAL);
        if (!owner.empty() && static_cast<pid_t>(owner.front()) == pid) out.push_back(w);
    }
    return out;
}

unsigned long XDesktop::waitForClient(pid_t pid, std::chrono::seconds limit) const {
    unsigned long found = 0;
    waitUntil([&] {
        const auto all = clientsOf(pid);
        if (!all.empty()) found = all.front();
        return found != 0;
    }, limit);
    return found;
}

long XDesktop::wmState(unsigned long window) const {
    if (!ready_) return 0;
    Display* d = gdk_x11_display_get_xdisplay(gdk_);
    Trap trap(gdk_);
    const Atom state = XInternAtom(d, "WM_STATE", False);
    const auto values = listProperty(d, window, "WM_STATE", state);
    return values.empty() ? 0 : static_cast<long>(values.front());
}

unsigned long XDesktop::iconCentre(unsigned long window) const {
    if (!ready_) return 0;
    Display* d = gdk_x11_display_get_xdisplay(gdk_);
    Trap trap(gdk_);
    // width, height, then width * height pixels, row by row
    const auto data = listProperty(d, window, "_NET_WM_ICON", XA_CARDINAL);
    if (data.size() < 2) return 0;
    const unsigned long width = data[0], height = data[1];
    const std::size_t at = 2 + (height / 2) * width + width / 2;
    return at < data.size() ? data[at] & 0xffffffffUL : 0;
}

long XDesktop::titleBarHeight(unsigned long window) const {
    if (!ready_) return -1;
    Display* d = gdk_x11_display_get_xdisplay(gdk_);
    Trap trap(gdk_);
    // left, right, top, bottom
    const auto extents = listProperty(d, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    return extents.size() == 4 ? static_cast<long>(extents[2]) : -1;
}

unsigned long XDesktop::activeWindow() const {
    if (!ready_) return 0;
    Display* d = gdk_x11_display_get_xdisplay(gdk_);
    Trap trap(gdk_);
    const auto values = listProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return values.empty() ? 0 : values.front();
}

void XDesktop::requestClose(unsigned long window) const {
    if (!ready_) return;
    Display* d = gdk_x11_display_get_xdisplay(gdk_);
    Trap trap(gdk_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // a pager or task bar asks
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(d);
}

void XDesktop::iconify(unsigned long window) const {
    if (!ready_) return;
    Display* d = gdk_x11_display_get_xdisplay(gdk_);
    Trap trap(gdk_);
    XIconifyWindow(d, window, DefaultScreen(d));
    XFlush(d);
}

std::vector<unsigned long> XDesktop::pixels(unsigned long window) const {
    std::vector<unsigned long> out;
    if (!ready_) return out;
    Display* d = gdk_x11_display_get_xdisplay(gdk_);
    Trap trap(gdk_);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable) return out;
    XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) return out;
    out.reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
    for (int y = 0; y < a.height; ++y) {
        if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 && image->blue_mask == 0xff) {
            // The usual 24-bit screen: read the row at once (far quicker than a call per pixel).
            const auto* row = reinterpret_cast<const unsigned char*>(image->data) + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line;
            for (int x = 0; x < a.width; ++x) {
                const unsigned char* p = row + 4 * x;
                out.push_back((static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[1]) << 8) | p[0]);
            }
        } else {
            for (int x = 0; x < a.width; ++x) out.push_back(XGetPixel(image, x, y) & 0xffffffUL);
        }
    }
    XDestroyImage(image);
    return out;
}

std::pair<int, int> XDesktop::size(unsigned long window) const {
    if (!ready_) return {0, 0};
    Display* d = gdk_x11_display_get_xdisplay(gdk_);
    Trap trap(gdk_);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, window, &a)) return {0, 0};
    return {a.width, a.height};
}

void XDesktop::pressKey(const std::string& key, const std::vector<std::string>& modifiers) const {
    if (!ready_) return;
    Display* d = gdk_x11_display_get_xdisplay(gdk_);
    Trap trap(gdk_);
    auto code = [d](const std::string& name) { return XKeysymToKeycode(d, XStringToKeysym(name.c_str())); };
    for (const auto& m : modifiers) XTestFakeKeyEvent(d, code(m), True, CurrentTime);
    XTestFakeKeyEvent(d, code(key), True, CurrentTime);
    XTestFakeKeyEvent(d, code(key), False, CurrentTime);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) XTestFakeKeyEvent(d, code(*it), False, CurrentTime);
    XFlush(d);
}

bool XDesktop::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds wait(500);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

}  // namespace jev::test
