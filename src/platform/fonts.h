#pragma once
// The font families this computer has, as fontconfig lists them.
#include <string>

namespace jev::Fonts {

// Whether a font of `family` is installed here; compared as CSS compares family names (ASCII case-insensitive).
// The list is read once per process, at the first question; any thread.
bool familyInstalled(const std::string& family);

// The installed family fontconfig gives for a generic family ("sans-serif", "monospace"), as fontconfig spells it;
// "" when it gives none. Asked once per name and process; any thread.
std::string familyFor(const std::string& generic);

}  // namespace jev::Fonts
