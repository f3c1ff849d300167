/*
 * Decides whether a pointer press resizes, drags or zooms the window or goes to the page. The
 * page's message is parsed into rectangles, which are stored with the address of the page that
 * sent them. A press is tested against the resize band in view points first, and only then against
 * the strip in CSS pixels.
 */
#include "shell/lantern_web_view.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace jev {

// All three are replaced together, so old exclusions never apply to a new strip. Without a
// `currentURL`, isDragPoint refuses every point.
void LanternWebView::setDragRegions(std::optional<Rect> strip, std::vector<Rect> exclusions,
                                    const std::optional<std::string>& currentURL) {
    dragStrip_ = strip;
    dragExclusions_ = std::move(exclusions);
    regionsURL_ = currentURL;
}

namespace {
std::optional<Rect> rectFrom(const nlohmann::json& value) {
    // Exactly four finite numbers, or no rectangle at all; there is no partial result.
    if (!value.is_array() || value.size() != 4) return std::nullopt;
    double n[4];
    for (int i = 0; i < 4; ++i) {
        if (!value[i].is_number() || !std::isfinite(value[i].get<double>())) return std::nullopt;
        n[i] = value[i].get<double>();
    }
    return Rect{n[0], n[1], n[2], n[3]};
}
}  // namespace

LanternWebView::Regions LanternWebView::regionsFromMessage(const nlohmann::json& body) {
    Regions regions;
    if (!body.is_object()) return regions;
    if (auto strip = body.find("strip"); strip != body.end()) regions.strip = rectFrom(*strip);
    if (auto exclude = body.find("exclude"); exclude != body.end() && exclude->is_array())
        for (const auto& entry : *exclude)
            if (auto rect = rectFrom(entry)) regions.exclusions.push_back(*rect);
    return regions;
}

bool LanternWebView::isDragPoint(Point p, const std::optional<std::string>& currentURL, double zoom) const {
    if (!dragStrip_) return false;
    // Regions belong to the page that declared them (a different fragment or query is another page).
    if (!regionsURL_ || !currentURL || *regionsURL_ != *currentURL) return false;
    // At zoom 2, a press at (100, 20) is tested as (50, 10). A zoom of zero or less counts as 1,
    // which also avoids dividing by zero.
    const double scale = zoom > 0 ? zoom : 1.0;
    const Point css{p.x / scale, p.y / scale};
    if (!dragStrip_->contains(css)) return false;
    for (const auto& exclusion : dragExclusions_)
        if (exclusion.contains(css)) return false;
    return true;
}

// In a view 800 wide and 600 high, the band is x below 5, x above 795, y above 595, and y below 5
// where x is above 84.
bool LanternWebView::isResizeEdge(Point p, Size bounds) {
    return p.x < kResizeBand || p.x > bounds.width - kResizeBand || bounds.height - p.y < kResizeBand ||
           (p.y < kResizeBand && p.x > kWindowButtonsWidth);
}

// Corners come before sides, since a corner point satisfies both. North is the fallback, so an
// interior point would get it too: ask isResizeEdge first.
WindowEdge LanternWebView::edgeAt(Point p, Size bounds) {
    const bool west = p.x < kResizeBand, east = p.x > bounds.width - kResizeBand;
    const bool south = bounds.height - p.y < kResizeBand, north = p.y < kResizeBand;
    if (north && west) return WindowEdge::northWest;
    if (north && east) return WindowEdge::northEast;
    if (south && west) return WindowEdge::southWest;
    if (south && east) return WindowEdge::southEast;
    if (west) return WindowEdge::west;
    if (east) return WindowEdge::east;
    if (south) return WindowEdge::south;
    return WindowEdge::north;
}

LanternWebView::Press LanternWebView::press(const PointerPress& press, const std::optional<std::string>& currentURL,
                                            double zoom, Size bounds) const {
    if (press.button != 1) return Press::page;
    const Rect view{0, 0, bounds.width, bounds.height};
    // The containment test matters because isResizeEdge alone would accept points outside the
    // view, such as x = -10.
    if (view.contains(press.point) && isResizeEdge(press.point, bounds)) return Press::resize;
    if (!isDragPoint(press.point, currentURL, zoom)) return Press::page;
    // Only a count of exactly two zooms; a first or third click drags.
    return press.clickCount == 2 ? Press::zoom : Press::drag;
}

}  // namespace jev
