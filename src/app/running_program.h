#pragma once
// What this program runs from: the AppImage it was started from, a folder it was installed into (<prefix>/bin/jevdomo,
// the prefix carrying the bundle marker), or a build tree. Uninstall removes only the first two (and never a
// shared folder), and only they register themselves to start at login.
#include <filesystem>
#include <optional>
#include <string>

namespace jev {

struct BundleFacts {
    std::optional<std::string> appImage;  // $APPIMAGE
    std::optional<std::string> appDir;    // $APPDIR, the image's mount point
    std::filesystem::path executable;     // this program
};
BundleFacts currentBundleFacts();

// The file at the root of an install folder that makes it ours to remove.
inline constexpr const char* kBundleMarker = ".jev-domo-bundle";

enum class ProgramKind { appImage, installFolder, buildTree, notOurs };

struct RunningProgram {
    ProgramKind kind = ProgramKind::notOurs;
    std::filesystem::path where;  // the image file or the install prefix
    std::string why;              // for buildTree and notOurs: a sentence to log
};
RunningProgram runningProgram(const BundleFacts& facts);

// `child` lies inside `parent` (both absolute and normalised).
bool isInside(const std::filesystem::path& child, const std::filesystem::path& parent);

}  // namespace jev
