#pragma once
// A folder handed to the runtime, which reads it and keeps it up to date from then on.
#include <optional>
#include <string>

namespace jev {

struct FolderToConnect {
    std::string path{};   // absolute
    std::string label{};  // shown to the operator and sent to the runtime
    std::optional<std::string> vaultSurface{};  // "obsidian" for a vault, none for a plain folder
    std::string connectedLine{};  // the sentence shown once connected
    std::string receiptID{};      // the data-source receipt set-up records on success
    bool operator==(const FolderToConnect&) const = default;
};

}  // namespace jev
