#pragma once
// The tray glyph, drawn with cairo: a four-node constellation (22 by 22 at scale 1, origin at the top left) in
// the label colour at the state's opacity, with a badge in the corner: the pause bars while capture is paused,
// else the mark's shape in the state's colour unless the mark is dreaming or breathes. The disc behind a badge
// is cut out of the constellation, so the badge reads on any panel.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/tray.h"

namespace jev {

// Writes the glyph as a PNG of 22 * scale pixels square, through a temporary file renamed into place (another
// process may read the same file). False when it could not be written.
bool writeTrayGlyphPng(const TrayIconState& state, const std::filesystem::path& file, double scale = 1.0);

// A status mark alone (the menu's first row), drawn into a square of `size` pixels in `colour` ("#rrggbb").
bool writeMenuMarkPng(StatusMark mark, const std::string& colour, const std::filesystem::path& file, int size = 16);

// The file-name stem of a look: equal looks share one file.
std::string trayGlyphName(const TrayIconState& state);

}  // namespace jev
