#pragma once
// An Obsidian vault found by the set-up scan; the capture work connects it as a folder source.
#include <string>

namespace jev {

struct ObsidianVault {
    std::string path;
    bool operator==(const ObsidianVault&) const = default;
};

}  // namespace jev
