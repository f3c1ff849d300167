#pragma once
// Where the lantern chrome's window may be dragged and resized. In that chrome the page is drawn under a
// title-less bar, so the page declares a drag strip (with exclusion rectangles for its own controls) in CSS
// pixels; a left press in the strip drags the window and a double click zooms it, as a title bar would. A thin
// band at the window edges is left to resizing, except where the window buttons sit at the top left.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/windows.h"

namespace jev {

class LanternWebView {
public:
    static constexpr double kResizeBand = 5;
    static constexpr double kWindowButtonsWidth = 84;

    // Stores both, and remembers the page that declared them (`currentURL`, none when the view shows nothing):
    // after any navigation nothing drags until the new page declares its own. No strip: nothing drags.
    void setDragRegions(std::optional<Rect> strip, std::vector<Rect> exclusions,
                        const std::optional<std::string>& currentURL);

    // The regions of a page's "lanternDragRegions" message: "strip" and each entry of "exclude" are lists of
    // four numbers x, y, width, height. A strip that is no such list is no strip; such exclusions are skipped.
    struct Regions {
        std::optional<Rect> strip;
        std::vector<Rect> exclusions;
    };
    static Regions regionsFromMessage(const nlohmann::json& body);

    // `p` in view points from the top left; `zoom` the page zoom (CSS pixels = points / zoom).
    bool isDragPoint(Point p, const std::optional<std::string>& currentURL, double zoom) const;
    // `p` in view points from the top left, within a view of `bounds`.
    static bool isResizeEdge(Point p, Size bounds);
    // The edge a press in the resize band resizes.
    static WindowEdge edgeAt(Point p, Size bounds);

    // What a press on the view does: the resize band first (as the window's own hit test would), then the
    // drag strip for a left press. Nothing: the page gets the press.
    enum class Press { page, resize, drag, zoom };
    Press press(const PointerPress& press, const std::optional<std::string>& currentURL, double zoom,
                Size bounds) const;

    const std::optional<Rect>& dragStrip() const { return dragStrip_; }
    const std::vector<Rect>& dragExclusions() const { return dragExclusions_; }
    const std::optional<std::string>& regionsURL() const { return regionsURL_; }

private:
    std::optional<Rect> dragStrip_;
    std::vector<Rect> dragExclusions_;
    std::optional<std::string> regionsURL_;
};

}  // namespace jev
