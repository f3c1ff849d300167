#include "app/local_only.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace jev::JevLocalOnly {

namespace {

std::optional<std::string> processEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string systemHome() {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "";
}

bool filled(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

bool accepted(const std::optional<std::string>& value) {
    if (!value) return false;
    const std::string& v = *value;
    const auto first = v.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const auto last = v.find_last_not_of(" \t");
    std::string word = v.substr(first, last - first + 1);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::array<const char*, 4> kOn = {"1", "true", "yes", "on"};
    return std::any_of(kOn.begin(), kOn.end(), [&](const char* on) { return word == on; });
}

std::vector<std::filesystem::path> markerCandidates(
    const std::function<std::optional<std::string>(const char*)>& env) {
    std::vector<std::filesystem::path> out;
    const auto home = env("HOME");
    const std::string homeDir = filled(home) ? *home : systemHome();
    if (const auto marker = env("JEV_LOCAL_ONLY_MARKER"); filled(marker)) {
        std::string path = *marker;
        if (path == "~")
            path = homeDir;
        else if (path.rfind("~/", 0) == 0)
            path = homeDir + path.substr(1);
        out.emplace_back(path);
    }
    if (const auto support = env("JEV_DOMO_SUPPORT_DIR"); filled(support))
        out.push_back(std::filesystem::path(*support) / "local-only");
    out.push_back(std::filesystem::path(homeDir) / ".local/share/Jev Domo/local-only");
    return out;
}

bool isOn(const std::optional<std::string>& configuredFlag) {
    if (accepted(processEnv("JEV_LOCAL_ONLY"))) return true;
    if (accepted(configuredFlag)) return true;
    for (const auto& candidate : markerCandidates(processEnv)) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return true;
    }
    return false;
}

}  // namespace jev::JevLocalOnly
