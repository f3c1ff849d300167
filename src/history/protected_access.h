#pragma once
// Whether the application may list a folder: a refused listing (the folder is there but its owner or mode keeps
// us out) is told apart from a folder that is not there, so that the sources page can name the refused ones and
// say what to allow, while a missing tool is simply not offered.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace jev {

enum class FolderAccess { readable, denied, missing };

// "readable", "denied", "missing"; any other text (also "Denied") gives none.
std::optional<FolderAccess> folderAccessFromRaw(std::string_view raw);
std::string_view rawValue(FolderAccess access);

namespace ProtectedAccess {

// Labels in the order surveyed.
struct Survey {
    std::vector<std::string> readable, denied, missing;
    bool hasRefusals() const { return !denied.empty(); }
    // The denied labels joined with ", " ("" for none).
    std::string deniedSummary() const;
    bool operator==(const Survey&) const = default;
};

// Where the operator grants folder access on the other system. Kept as they are: this desktop has no such
// panes, so nothing opens them; the bridge's privacy messages open the desktop's own settings instead.
inline constexpr const char* kPrivacySettingsURLs[] = {
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AppBundles",
    "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension",
    "x-apple.systempreferences:com.apple.preference.security?Privacy",
};

// EACCES and EPERM are refusals; every other error (no such file, not a folder, anything else) counts as missing.
// Never readable.
FolderAccess classify(const std::error_code& error);
// A probe lists the folder and throws std::filesystem::filesystem_error (or sets the code) when it cannot.
using Probe = std::function<void(const std::filesystem::path&)>;
// Readable when the probe returns; otherwise the class of its error (a failure without a system error: missing).
FolderAccess classify(const std::filesystem::path& path, const Probe& probe);
// With the folder's listing as the probe.
FolderAccess classify(const std::filesystem::path& path);
// The listing probe: opens the folder and reads its first entry.
void listFolder(const std::filesystem::path& path);

using Folders = std::vector<std::pair<std::string, std::filesystem::path>>;  // (label, path)
Survey survey(const Folders& folders, const Probe& probe);
Survey survey(const Folders& folders);

}  // namespace ProtectedAccess

}  // namespace jev
