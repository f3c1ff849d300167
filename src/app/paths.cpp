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

std::optional<std::string> envSetNotBlank(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string value(v);
    if (trimSpacesAndTabs(value).empty()) return std::nullopt;
    return value;
}

}  // namespace

fs::path realUserHome() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir)
        return fs::path(result->pw_dir);
    return fs::path("/");
}

fs::path applicationSupportURL() {
    if (auto v = envSetNotBlank("JEV_DOMO_SUPPORT_DIR")) return fs::path(*v);
    if (auto xdg = envSetNotBlank("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute())
        return fs::path(*xdg) / "Jev Domo";
    return realUserHome() / ".local" / "share" / "Jev Domo";
}

fs::path operatorHomeURL() {
    if (auto v = envSetNotBlank("JEV_DOMO_HOME_DIR")) return fs::path(*v);
    return realUserHome();
}

fs::path operatorSupportFolder(const std::string& name) { return operatorHomeURL() / ".local" / "share" / name; }

fs::path userConfigHome() {
    if (auto xdg = envSetNotBlank("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    return realUserHome() / ".config";
}

fs::path executablePath() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path resourcesDir() {
    if (auto v = envSetNotBlank("JEV_DOMO_RESOURCES_DIR")) return fs::path(*v);
    return (executablePath().parent_path() / ".." / "share" / "jevdomo").lexically_normal();
}

std::string bundleIdentifier() { return JEV_BUNDLE_ID; }
std::string buildVersion() { return JEV_APP_VERSION; }

fs::path ensureSupportFolder() {
    const fs::path support = applicationSupportURL();
    std::error_code ec;
    if (fs::exists(support, ec)) return support;
    fs::create_directories(support, ec);
    if (ec) {
        logLine("[state] could not create the support folder " + support.string() + ": " + ec.message());
        return support;
    }
    ::chmod(support.c_str(), 0700);
    std::ofstream(support / kSupportOwnershipMarker) << "This folder was created by Jev Domo (" << bundleIdentifier()
                                                      << ").\n";
    return support;
}

}  // namespace jev
