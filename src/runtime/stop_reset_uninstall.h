#pragma once
// The operator's ways of taking the runtime down, all through the runtime's own "uninstall.sh":
// - stop: the services stop, every byte of data stays, and revival stays off (the operator-stop marker);
// - reset: the runtime is wiped and the application forgets the install, back to the welcome page;
// - uninstall: every tool is disconnected, the runtime wiped, our support folder and our settings, cache and web
//   data folders deleted (each only when it carries our ownership marker), the bundle moved to the Trash and the
//   process ended;
// - start fresh: a leftover, unfinished set-up (no saved token) is wiped so that set-up can begin again.
// A purge that fails is logged and said in the outcome; after one, uninstall keeps what the runtime's scripts
// need to stop and wipe it later.
//
// On Linux "the bundle" is the AppImage file this program runs from ($APPIMAGE, checked against $APPDIR), or
// an install folder (<prefix> of <prefix>/bin/jevdomo) that carries the bundle marker. Nothing else is ever
// moved or removed: never a build folder, the home folder, ~/.local, /opt or /usr.
//
// The operations are RuntimeStop's (runtime_stop.h); here are their texts, the support folder's removal and the
// bundle's. Their pages are drawn by src/pages (StopPageView).
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/running_program.h"

namespace jev {

// ".operator-stopped" directly in the support folder; only its presence carries meaning.
inline constexpr const char* kOperatorStopMarker = ".operator-stopped";
inline constexpr const char* kOperatorStopMarkerText = "stopped by operator\n";

// The user-defaults keys that reset and uninstall remove, in this order; no other key is touched.
extern const std::vector<std::string> kWipedDefaultsKeys;
// The arguments of the wiping runs of "uninstall.sh".
extern const std::vector<std::string> kPurgeArguments;

namespace StopTexts {
std::string resetConfirmTitle(const std::string& name);
std::string resetConfirmText();
std::string uninstallConfirmText(const std::string& name);
inline constexpr const char* kUninstallButton = "Uninstall";
inline constexpr const char* kCancelButton = "Cancel";
// The welcome page's notice after a reset or start fresh whose wipe failed.
std::string purgeFailedNotice(const std::string& name);
// The closing alert of an uninstall that could not delete everything.
std::string purgeFailedTitle(const std::string& name);
std::string purgeFailedText(const std::string& name, const std::filesystem::path& support);
std::string supportLeftTitle(const std::string& name);
std::string supportLeftText(const std::string& name, const std::filesystem::path& support);
}  // namespace StopTexts

// ---- The support folder ------------------------------------------------------------------------------------
struct SupportRemoval {
    // The folder lacks our ownership marker (or is the home folder or above it): nothing in it was deleted.
    bool leftInPlace = false;
    // After a failed purge: the runtime's folders were kept (everything else of ours went).
    bool keptRuntime = false;
};
// Deletes our support folder. With `keepRuntime` it keeps "runtime" (and the folder its link points to inside
// the support folder), "native" and the ownership marker: the runtime's scripts need them to stop and wipe it.
SupportRemoval removeSupportFolder(const std::filesystem::path& support, bool keepRuntime,
                                   const std::filesystem::path& userHome);
// Deletes a folder of ours whole: only when it carries our ownership marker and is neither the home folder, one
// above it, nor a folder many programs share. False when it is there but not ours (it is left whole and logged).
bool removeOwnedFolder(const std::filesystem::path& folder, const std::filesystem::path& userHome);

// ---- The bundle --------------------------------------------------------------------------------------------

struct BundleChoice {
    std::optional<std::filesystem::path> bundle;  // what may be moved to the Trash
    std::string why;                              // the log line when there is none
    // An install folder that also holds other programs' files: only these (relative to `bundle`) are ours, and
    // only they go (then the folders they leave empty); the folder itself stays. Empty: `bundle` goes whole.
    std::vector<std::filesystem::path> onlyFiles;
};
// The bundle this program runs from, when it is one we may remove. `userHome` is the account's home folder. An
// install folder is ours as far as its marker lists the files the install put there; one whose marker lists none
// (written before installs recorded them) is left alone.
BundleChoice removableBundle(const BundleFacts& facts, const std::filesystem::path& userHome);
// The files an install put into its folder, as its marker lists them (one path relative to the folder per line
// after the first): a line that is absolute or climbs out of the folder is dropped.
std::vector<std::filesystem::path> bundleMarkerFiles(const std::string& markerText);
// Removes `files` (relative to `folder`; regular files and links only, never through a link), then every folder
// they leave empty up to `folder` (kept). Returns how many files went.
std::size_t removeListedFiles(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files);

// Starts a detached shell that waits until process `waitFor` has gone (checking every 0.4 s) and then removes
// `path` recursively. The path and the process id reach the shell as positional parameters, never as code.
// False when the shell could not be started.
bool scheduleBundleRemovalDetached(const std::filesystem::path& path, pid_t waitFor);

}  // namespace jev
