#pragma once
// Where things live. Nothing here is cached: each call reads the environment afresh.
#include <filesystem>
#include <string>

namespace jev {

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

// Name of the ownership marker that the application writes into a support folder it creates; nothing deletes a
// support folder that lacks it.
inline constexpr const char* kSupportOwnershipMarker = ".jev-domo-owned";
// Creates the support folder (0700) with its ownership marker when it does not exist yet; an existing folder is
// left as it is. Answers the folder.
std::filesystem::path ensureSupportFolder();

}  // namespace jev
