#pragma once
// Where a window was: the top-left corner of its outer frame and the size of its content. The content size is
// the one measure that does not depend on the chrome or on the window manager's decorations, so a window saved
// and restored any number of times keeps its size (an outer size given back as a content size grows by the title
// bar at every round); the corner is what a window manager places.
#include <map>
#include <string>

#include "platform/geometry.h"

namespace jev {

struct WindowPlace {
    Point origin;  // the outer frame's top-left corner
    Size content;
    bool operator==(const WindowPlace&) const = default;
};

// The places kept in a frame store file, by autosave name. Entries that are not whole places (missing or
// non-numeric fields, a size below one pixel, the older outer-frame lists) are left out; text that is no JSON
// object gives none.
std::map<std::string, WindowPlace> parseWindowPlaces(const std::string& json);
std::string formatWindowPlaces(const std::map<std::string, WindowPlace>& places);

}  // namespace jev
