/*
 * Works out the program's folders from environment overrides, XDG variables and the home folder,
 * and creates its own folders on request. The path functions only compute; the two public ensure
 * functions touch the disk, through one helper that creates a private folder and marks it as the
 * program's own. A failed creation is logged, not thrown, so callers still get a path that may not
 * exist.
 */
#include "app/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

#include "app/log.h"
#include "app/text.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

// A blank variable counts as unset. The trimmed copy serves the test alone; the value comes back
// with its spaces.
std::optional<std::string> envSetNotBlank(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string value(v);
    if (trimSpacesAndTabs(value).empty()) return std::nullopt;
    return value;
}

// An XDG base folder: the variable when it is an absolute path, else the default below the home folder.
fs::path xdgHome(const char* variable, const fs::path& fallback) {
    // A relative path is ignored, as the XDG rules ask; otherwise the folder would depend on the
    // working directory.
    if (auto xdg = envSetNotBlank(variable); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    return realUserHome() / fallback;
}

}  // namespace

fs::path realUserHome() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buf[4096];
    // getpwuid_r returns 0 even when the user has no entry, so `result` must be checked too.
    // pw_dir points into `buf`, so it is copied into a path before returning.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir)
        return fs::path(result->pw_dir);
    return fs::path("/");
}

fs::path applicationSupportURL() {
    if (auto v = envSetNotBlank("JEV_DOMO_SUPPORT_DIR")) return fs::path(*v);
    return xdgHome("XDG_DATA_HOME", fs::path(".local") / "share") / kSupportFolderName;
}

fs::path operatorHomeURL() {
    if (auto v = envSetNotBlank("JEV_DOMO_HOME_DIR")) return fs::path(*v);
    return realUserHome();
}

fs::path operatorSupportFolder(const std::string& name) { return operatorHomeURL() / ".local" / "share" / name; }

fs::path userConfigHome() { return xdgHome("XDG_CONFIG_HOME", ".config"); }

fs::path executablePath() {
    std::error_code ec;
    // On Linux this link names the running binary; if it cannot be read, the answer is an empty
    // path.
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path resourcesDir() {
    if (auto v = envSetNotBlank("JEV_DOMO_RESOURCES_DIR")) return fs::path(*v);
    // The ".." is resolved in the text alone: /opt/a/bin/prog gives /opt/a/share/jevdomo, whether
    // or not that exists.
    return (executablePath().parent_path() / ".." / "share" / "jevdomo").lexically_normal();
}

std::string bundleIdentifier() { return JEV_BUNDLE_ID; }
std::string buildVersion() { return JEV_APP_VERSION; }

namespace {

// Creates the folder (0700) with its ownership marker when nothing is there; `what` names it in the log line of a
// failure.
void ensureOwnedFolder(const fs::path& folder, const std::string& what) {
    std::error_code ec;
    // Anything already there, even a link without a target, is left alone and gets no marker,
    // since the marker claims the folder as created by this program.
    if (fs::exists(fs::symlink_status(folder, ec))) return;
    fs::create_directories(folder, ec);
    if (ec) {
        logLine("[state] could not create the " + what + " " + folder.string() + ": " + ec.message());
        return;
    }
    ::chmod(folder.c_str(), 0700);
    // Reached only after the folder was created here. Parents made on the way get neither the
    // marker nor the 0700 mode.
    std::ofstream(folder / kSupportOwnershipMarker) << "This folder was created by Jev Domo (" << bundleIdentifier()
                                                     << ").\n";
}

fs::path cacheFolder() { return xdgHome("XDG_CACHE_HOME", ".cache") / "jevdomo"; }
fs::path webDataFolder() { return xdgHome("XDG_DATA_HOME", fs::path(".local") / "share") / "jevdomo"; }

}  // namespace

fs::path ensureSupportFolder() {
    const fs::path support = applicationSupportURL();
    std::error_code ec;
    if (fs::exists(support, ec)) return support;
    ensureOwnedFolder(support, "support folder");
    return support;
}

fs::path settingsFolder() { return userConfigHome() / "Jev Domo"; }

std::vector<fs::path> foldersBesideSupport() { return {settingsFolder(), cacheFolder(), webDataFolder()}; }

void ensureFoldersBesideSupport(bool windowed) {
    ensureOwnedFolder(settingsFolder(), "settings folder");
    // Without windows only the settings folder is made, though foldersBesideSupport lists all
    // three either way.
    if (!windowed) return;
    ensureOwnedFolder(cacheFolder(), "cache folder");
    ensureOwnedFolder(webDataFolder(), "web view's data folder");
}

}  // namespace jev
