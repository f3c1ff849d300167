#pragma once
// Which AI tools are on this computer and which chat histories could be read: the set-up scan's two lists of
// cards, built from the history counts, the tools' presence and the files the tools keep at their Linux places.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/features/obsidian_vault.h"
#include "app/features/setup_api.h"
#include "history/source_counts.h"

namespace jev::EnvironmentDetection {

struct Inputs {
    std::filesystem::path home{};
    std::string jevName{};  // as given; trimmed here, "Jev" when blank
    bool includeProtected = false;
    ImportSourceCounts counts{};
    std::optional<SourceOption> vaultCard{};
    // Whether a tool is installed (surface id, includeProtected).
    std::function<bool(const std::string&, bool)> installed{};
};

struct Detected {
    std::vector<SourceOption> sources;
    std::vector<SourceOption> surfaces;
};

// The built-in sources, the vault card, the registry's sources; the built-in tools, the registry's tools; each
// list sorted by title.
Detected detect(const Inputs& inputs);

// Sorts by title with the locale's collation, ignoring letter case; equal titles keep their order.
void sortByTitle(std::vector<SourceOption>& options);

// The Obsidian card of a vault: its folder, its notes (a count above 0 makes it available).
SourceOption obsidianCard(const ObsidianVault& vault, const std::string& jevName);

}  // namespace jev::EnvironmentDetection
