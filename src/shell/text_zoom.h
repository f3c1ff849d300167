#pragma once
// The text zoom of the main window's pages: one stored value for every page, moved along fixed steps.
#include <array>
#include <optional>

namespace jev {

class Defaults;

inline constexpr const char* kTextZoomKey = "jevLanternTextZoom";
inline constexpr std::array<double, 6> kZoomSteps{1.0, 1.1, 1.25, 1.4, 1.6, 1.8};

// The stored zoom; absent, zero or negative is 1.0.
double storedTextZoom(const Defaults& defaults);
// The step `steps` away from the step nearest `current` (a tie keeps the lower step), held within the steps.
double zoomAfterSteps(double current, int steps);

}  // namespace jev
