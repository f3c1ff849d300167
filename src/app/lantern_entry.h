#pragma once
// The entry a landing leaves for the compact window: kind ("install", "update" or "dream") and version.
#include <string>
#include <utility>

namespace jev {

using LanternEntry = std::pair<std::string, std::string>;

}  // namespace jev
