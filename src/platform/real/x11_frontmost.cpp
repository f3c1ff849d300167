// The program whose window has the focus, as an X11 window manager tells it (_NET_ACTIVE_WINDOW, then that
// window's WM_CLASS). Wayland tells no program which window has the focus: there the answer is "".
#include "platform/real/x11_frontmost.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace jev {
namespace {

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

bool onWayland() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (session && std::strcmp(session, "wayland") == 0) || (wayland && *wayland);
}

// One CARDINAL or WINDOW value of a window's property.
bool longProperty(Display* display, Window window, Atom property, Atom type, unsigned long& out) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format, &count,
                                          &after, &data);
    const bool ok = status == Success && data && actualType == type && format == 32 && count == 1;
    if (ok) out = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return ok;
}

}  // namespace

std::string x11FrontmostAppName() {
    if (onWayland()) return {};
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return {};
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    // A window may go away while it is asked about: its errors are not the program's end.
    XSync(display, False);
    auto previous = XSetErrorHandler(&ignoreXErrors);
    std::string answer;
    unsigned long active = 0;
    const Atom activeAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    if (longProperty(display, DefaultRootWindow(display), activeAtom, XA_WINDOW, active) && active != None) {
        unsigned long pid = 0;
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        const bool ours = longProperty(display, active, pidAtom, XA_CARDINAL, pid) && pid == static_cast<unsigned long>(::getpid());
        XClassHint hint{};
        if (!ours && XGetClassHint(display, active, &hint)) {
            if (hint.res_class && *hint.res_class)
                answer = hint.res_class;
            else if (hint.res_name)
                answer = hint.res_name;
        }
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return answer;
}

}  // namespace jev
