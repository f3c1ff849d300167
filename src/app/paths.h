#pragma once
// Where things live. Nothing here is cached: each call reads the environment afresh.
#include <filesystem>
#include <string>
#include <vector>

namespace jev {

// The support folder's name, and its default place relative to the home folder (where XDG_DATA_HOME is not set).
inline constexpr const char* kSupportFolderName = "Jev Domo";
inline constexpr const char* kDefaultSupportUnderHome = ".local/share/Jev Domo";

// JEV_DOMO_SUPPORT_DIR when set and not blank (spaces and tabs), else $XDG_DATA_HOME/Jev Domo
// (default ~/.local/share/Jev Domo). Does not create the folder.
std::filesystem::path applicationSupportURL();
// JEV_DOMO_HOME_DIR when set and not blank, else the user's home (HOME, else the password database).
std::filesystem::path operatorHomeURL();
// The real user's home, ignoring JEV_DOMO_HOME_DIR.
std::filesystem::path realUserHome();
// A folder that the original platform keeps under "Library/Application Support/<name>" of the operator's
// home: <operator home>/.local/share/<name>.
std::filesystem::path operatorSupportFolder(const std::string& name);
// $XDG_CONFIG_HOME (default ~/.config) of the real user.
std::filesystem::path userConfigHome();

// The bundle's resources: JEV_DOMO_RESOURCES_DIR when set, else <exe dir>/../share/jevdomo.
std::filesystem::path resourcesDir();
std::filesystem::path executablePath();
// The bundle identifier of this build (a build option), and the version it was built as.
std::string bundleIdentifier();
std::string buildVersion();

// Name of the ownership marker that the application writes into a folder of its own when it creates it (the
// support folder and the folders below); nothing deletes such a folder when it lacks the marker.
inline constexpr const char* kSupportOwnershipMarker = ".jev-domo-owned";
// Creates the support folder (0700) with its ownership marker when it does not exist yet; an existing folder is
// left as it is. Answers the folder.
std::filesystem::path ensureSupportFolder();

// Our folders beside the support folder, in the places a Linux program keeps them: the settings
// (<config home>/Jev Domo: the defaults and the windows' places) and, for the windowed program, the cache
// (<cache home>/jevdomo: the tray's icons and the web view's cache) and the web view's own data
// (<data home>/jevdomo), which WebKit keeps under the program's name.
std::filesystem::path settingsFolder();
std::vector<std::filesystem::path> foldersBesideSupport();
// Creates those of them that are missing (0700) with the ownership marker, before anything else writes there;
// `windowed`: the cache and the web view's data too. A folder that exists is left as it is.
void ensureFoldersBesideSupport(bool windowed);

}  // namespace jev
