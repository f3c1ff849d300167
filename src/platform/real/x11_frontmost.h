#pragma once
#include <string>

namespace jev {

// The class name of the X11 window that has the focus ("" on Wayland, without a display, when the window manager
// does not say, and when the window is this process's own).
std::string x11FrontmostAppName();

}  // namespace jev
