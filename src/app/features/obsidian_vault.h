#pragma once
// An Obsidian vault found by the vault scan; the capture work connects it as a folder source.
#include <cstdint>
#include <string>

namespace jev {

struct ObsidianVault {
    std::string path{};  // the vault folder
    std::string id{};    // the vault's key in Obsidian's list
    std::string name{};  // the folder's last path component
    bool isOpen = false;
    std::int64_t noteCount = 0;
    bool countCapped = false;  // counting stopped at the cap
    bool operator==(const ObsidianVault&) const = default;
};

}  // namespace jev
