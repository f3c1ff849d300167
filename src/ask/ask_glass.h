#pragma once
// The glass under the ask page's cards. The page reports the shapes of its visible cards; the panel keeps a pool
// of glass views laid under them (one per plain shape, made on demand, hidden when not needed, never destroyed)
// and one view for the first round "orb" shape. Linux draws no glass: the layout is kept and handed to the
// platform, and the shapes are where the transparent full-monitor panel takes clicks.
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/windows.h"

namespace jev {

using Json = nlohmann::json;

// One glass view: hidden, or laid under a shape (page coordinates) with its corner radius.
struct GlassView {
    bool hidden = true;
    Rect frame;
    double radius = 0;
    bool operator==(const GlassView&) const = default;
};

struct GlassPool {
    std::vector<GlassView> views;  // only grows
    std::optional<GlassView> orb;  // made once, on the first update
};

// A shape as the page sends it: {x, y, w, h, r, orb}; a missing or non-numeric number counts as 0, a missing or
// non-Boolean orb as false. Anything but an object is a shape of zeros.
GlassShape glassShapeFrom(const Json& value);
// The shapes of a "glass" message's list; anything but a list is none.
std::vector<GlassShape> glassShapesFrom(const Json& list);

// The smaller of half the shorter side and the shape's own radius (never below 0).
double glassRadius(const GlassShape& shape);

// Lays the pool under `shapes`: view i under plain shape i (those whose orb is false, in order), the views
// beyond them hidden; the orb view under the first orb shape, hidden when there is none (further orb shapes get
// no glass).
void layGlass(GlassPool& pool, const std::vector<GlassShape>& shapes);

// The shapes glass is drawn under now (the laid views, then the orb), with their radii clamped.
std::vector<GlassShape> visibleGlass(const GlassPool& pool);

}  // namespace jev
