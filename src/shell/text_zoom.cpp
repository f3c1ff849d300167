/*
 * Reads the stored page zoom and moves a zoom along the fixed steps, starting from the nearest
 * one.
 */
#include "shell/text_zoom.h"

#include <algorithm>
#include <cmath>

#include "platform/defaults.h"

namespace jev {

double storedTextZoom(const Defaults& defaults) {
    const auto zoom = defaults.number(kTextZoomKey);
    return (zoom && *zoom > 0) ? *zoom : 1.0;
}

double zoomAfterSteps(double current, int steps) {
    // Written as a negation so that NaN becomes 1.0 too.
    if (!(current > 0)) current = 1.0;
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < kZoomSteps.size(); ++i)
        if (std::fabs(kZoomSteps[i] - current) < std::fabs(kZoomSteps[nearest] - current)) nearest = i;
    const long last = static_cast<long>(kZoomSteps.size()) - 1;
    // From 1.3 the nearest is 1.25, index 2, so two steps up give 1.6.
    const long index = std::clamp(static_cast<long>(nearest) + steps, 0L, last);
    return kZoomSteps[static_cast<std::size_t>(index)];
}

}  // namespace jev
