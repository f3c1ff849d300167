#pragma once
// The words of another desktop that no shown text may use: "Mac", "macOS", "Finder", "Dock", "menu bar",
// "System Settings", "/Applications", "Full Disk Access", "Privacy & Security" (also HTML-escaped).
#include <string>
#include <vector>

namespace jev::test {

// Each foreign word in the text, named, with a little of what surrounds it; empty when there is none.
std::vector<std::string> foreignWordsIn(const std::string& text);

}  // namespace jev::test
