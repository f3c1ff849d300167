#pragma once
// The small page actions the shell carries out itself: the backup folder's panel, revealing in the file manager,
// opening web addresses and settings, the page's log line, the window's drag regions, ask anywhere, and naming a
// backup to restore. The rules that decide are pure functions here; addPageUtilityRoutes adds the rows.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace jev {

class RouteTable;
class Shell;
class ShellRoutesHost;

namespace page_utilities {

// The scheme as written before the first ":" of a text that parses as an absolute URL; none otherwise.
std::optional<std::string> urlScheme(const std::string& text);
// "openExternal": an http or https address, the scheme in any case.
bool opensExternally(const std::string& url);
// "openURL" (already trimmed): only the schemes "http" and "https" written in lower case.
bool opensAsWebAddress(const std::string& url);
// The page's line for the log: "[page] " and the first 400 characters, each control character replaced, so
// that no page can write a line that looks like another.
std::string pageLogLine(std::string_view text);
// "revealFolder": a leading "~" stands for the home folder.
std::filesystem::path expandTilde(const std::string& path, const std::filesystem::path& home);
// "restoreArchive": the backup named by the last component of `file` inside `backups`; none when that name is
// empty, "." or "..", where no regular file of that name is in the folder.
enum class ArchiveLookup { noName, missing, found };
struct ArchiveChoice {
    ArchiveLookup lookup = ArchiveLookup::noName;
    std::string name;
    std::filesystem::path path;
};
ArchiveChoice restoreArchive(const std::string& file, const std::filesystem::path& backups);

}  // namespace page_utilities

void addPageUtilityRoutes(RouteTable& routes, ShellRoutesHost& host, Shell& shell);

}  // namespace jev
