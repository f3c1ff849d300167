#pragma once
// The operator's Obsidian vaults, found from Obsidian's own list of vaults: which exist, how many notes each holds
// (counted up to a cap, so that a huge vault does not hold up the scan), the vault card's sentence, and the folder
// connection a vault becomes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/features/folder_to_connect.h"
#include "app/features/obsidian_vault.h"

namespace jev {

namespace ObsidianVaults {

inline constexpr std::int64_t kNoteCap = 2000;
// Obsidian's list is read only up to this size; a larger file gives no vaults.
inline constexpr std::uintmax_t kMaxListBytes = 4u << 20;

// The vaults of Obsidian's list under `home` (its own build's list, else the Flatpak build's): entries whose
// "path" names an existing folder, open vaults first, then by name in the current locale, letter case ignored.
// Anything unreadable or malformed gives fewer vaults, never an error. Blocking: the worker pool only.
std::vector<ObsidianVault> detected(const std::filesystem::path& home);

struct NoteCount {
    std::int64_t count = 0;
    bool capped = false;
    bool operator==(const NoteCount&) const = default;
};
// The ".md" items (extension in any letter case) below the folder, hidden ones and their insides skipped, up to
// kNoteCap; a folder that cannot be listed counts 0.
NoteCount countNotes(const std::filesystem::path& folder);

// "<count>[+] note(s) in <name>, and the links between them. Read as your own notes, not client work. <jevName>
// keeps watching: notes you write later join on their own."
std::string detail(const ObsidianVault& vault, const std::string& jevName);

// A scan is started at most this often, and never while one runs.
inline constexpr std::chrono::seconds kRescanInterval{900};
bool scanDue(bool inFlight, const std::optional<std::chrono::system_clock::time_point>& landedAt,
             std::chrono::system_clock::time_point now);

// Each vault as "<path> <noteCount>": two landings that describe alike found nothing new.
std::vector<std::string> describe(const std::vector<ObsidianVault>& vaults);

}  // namespace ObsidianVaults

// The vault as a folder connection: its path and name, "obsidian", its connected line and the receipt
// "obsidian:<path>".
FolderToConnect vaultToConnect(const ObsidianVault& vault);
// The first detected vault when "obsidian-vault" was chosen; otherwise nothing.
std::vector<FolderToConnect> foldersToConnect(const std::set<std::string>& sourceIDs,
                                              const std::vector<ObsidianVault>& detectedVaults);

}  // namespace jev
