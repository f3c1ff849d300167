/*
 * Turns Obsidian's own list of vaults into sorted vault records and into the texts and folder
 * connection built from them. Detection reads and parses the list, drops entries without a usable
 * folder, counts the notes of each remaining vault and sorts last. The connection step takes the
 * front of that result, so it depends on the sort order. Nothing is kept between calls; the caller
 * holds the time of the last scan and whether one is running.
 */
#include "history/obsidian_vaults.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "surfaces/tool_paths.h"

namespace fs = std::filesystem;

namespace jev {

namespace ObsidianVaults {

namespace {

using Json = nlohmann::json;

// Each failure gives an empty text, which the JSON parser then rejects, so the caller needs no
// error path of its own.
std::string readSmallFile(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return "";
    const auto size = fs::file_size(file, ec);
    // The error is tested before the size, because a failed size query returns the largest
    // possible number. A list of exactly 4194304 bytes is still read.
    if (ec || size > kMaxListBytes) return "";
    std::ifstream in(file, std::ios::binary);
    if (!in) return "";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Obsidian's own build first; the Flatpak build's list only when the first is not there.
std::string vaultListText(const fs::path& home) {
    std::error_code ec;
    const fs::path native = ToolPaths::url(home, ToolPaths::ToolFile::obsidianVaultList);
    // Existence alone decides: a native list that is there but cannot be read gives no vaults, and
    // the Flatpak list is not tried.
    if (fs::exists(native, ec)) return readSmallFile(native);
    return readSmallFile(ToolPaths::url(home, ToolPaths::ToolFile::obsidianFlatpakVaultList));
}

// Falls back to plain byte order when there is no collator or a comparison fails, so sorting never
// depends on ICU's locale data.
bool namesBefore(const icu::Collator* collator, const std::string& a, const std::string& b) {
    if (!collator) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    const auto order = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                             icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return U_SUCCESS(status) ? order == UCOL_LESS : a < b;
}

}  // namespace

std::vector<ObsidianVault> detected(const fs::path& home) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and ends in the empty result below.
    const Json list = Json::parse(vaultListText(home), nullptr, false);
    if (!list.is_object()) return {};
    const auto vaults = list.find("vaults");
    if (vaults == list.end() || !vaults->is_object()) return {};
    std::vector<ObsidianVault> found;
    for (const auto& [id, entry] : vaults->items()) {
        if (!entry.is_object()) continue;
        const auto path = entry.find("path");
        // The type is tested before the text is taken, since asking a non-string value for its
        // string would throw.
        if (path == entry.end() || !path->is_string() || path->get_ref<const std::string&>().empty()) continue;
        const fs::path folder(path->get<std::string>());
        std::error_code ec;
        // Folders that were moved or deleted but are still in the list are dropped here, before
        // the costly note count.
        if (!fs::is_directory(folder, ec)) continue;
        ObsidianVault vault;
        vault.id = id;
        vault.path = folder.string();
        vault.name = folder.filename().string();
        if (vault.name.empty()) vault.name = folder.parent_path().filename().string();  // a path ending in "/"
        const auto open = entry.find("open");
        // A missing "open", or one that is not a boolean, counts as closed.
        vault.isOpen = open != entry.end() && open->is_boolean() && open->get<bool>();
        const NoteCount notes = countNotes(folder);
        vault.noteCount = notes.count;
        vault.countCapped = notes.capped;
        found.push_back(std::move(vault));
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    // Dropping the collator makes the comparison below use byte order.
    if (U_FAILURE(status)) collator.reset();
    else collator->setStrength(icu::Collator::SECONDARY);  // letter case ignored
    // The sort is stable, so vaults with equal names and the same open state keep the order in
    // which they were read.
    std::stable_sort(found.begin(), found.end(), [&](const ObsidianVault& a, const ObsidianVault& b) {
        if (a.isOpen != b.isOpen) return a.isOpen;
        // Folded first: some locales (POSIX) rank letter case above everything else.
        return namesBefore(collator.get(), toLowerUnicode(a.name), toLowerUnicode(b.name));
    });
    return found;
}

// Walks the tree without following folder links, which is the iterator's default, so a link cycle
// cannot trap it. If the walk fails part way, the count reached so far is returned.
NoteCount countNotes(const fs::path& folder) {
    NoteCount out;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".")) {
            // Skipping the entry alone would still descend into it; this keeps the insides of a
            // folder such as ".obsidian" out of the count.
            it.disable_recursion_pending();
            continue;
        }
        std::string extension = it->path().extension().string();
        // Only A to Z are lowered, whatever the locale, so ".MD" and ".Md" both match.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
        if (extension != ".md") continue;
        // A vault of exactly 2000 notes is also marked as capped, because the walk stops there
        // without looking for more.
        if (++out.count >= kNoteCap) {
            out.capped = true;
            break;
        }
    }
    return out;
}

// A capped count reads "2000+ notes in Work", and a single note reads "1 note in Work".
std::string detail(const ObsidianVault& vault, const std::string& jevName) {
    return std::to_string(vault.noteCount) + (vault.countCapped ? "+" : "") + " " +
           (vault.noteCount == 1 ? "note" : "notes") + " in " + vault.name + ", and the links between them. " +
           "Read as your own notes, not client work. " + jevName +
           " keeps watching: notes you write later join on their own.";
}

// Without an earlier landing a scan is due at once. After one at 10:00:00 the next is due from
// 10:15:00 on, that moment included.
bool scanDue(bool inFlight, const std::optional<std::chrono::system_clock::time_point>& landedAt,
             std::chrono::system_clock::time_point now) {
    return !inFlight && (!landedAt || now - *landedAt >= kRescanInterval);
}

// The count is part of the text, so a vault that gained a note describes differently even though
// its path is the same.
std::vector<std::string> describe(const std::vector<ObsidianVault>& vaults) {
    std::vector<std::string> out;
    for (const auto& v : vaults) out.push_back(v.path + " " + std::to_string(v.noteCount));
    return out;
}

}  // namespace ObsidianVaults

FolderToConnect vaultToConnect(const ObsidianVault& vault) {
    FolderToConnect folder;
    folder.path = vault.path;
    folder.label = vault.name;
    folder.vaultSurface = "obsidian";
    folder.connectedLine = "Obsidian connected: " + vault.name + ", " + std::to_string(vault.noteCount) + " " +
                           (vault.noteCount == 1 ? "note" : "notes") + ", kept up to date.";
    // The path tells apart two vaults whose folders have the same name.
    folder.receiptID = "obsidian:" + vault.path;
    return folder;
}

std::vector<FolderToConnect> foldersToConnect(const std::set<std::string>& sourceIDs,
                                              const std::vector<ObsidianVault>& detectedVaults) {
    if (!sourceIDs.contains("obsidian-vault") || detectedVaults.empty()) return {};
    // The list is expected in the order detected() gives, so the front is an open vault when there
    // is one.
    return {vaultToConnect(detectedVaults.front())};
}

}  // namespace jev
