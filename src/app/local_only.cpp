#include "app/local_only.h"

#include "app/paths.h"

#include <arpa/inet.h>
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
    out.push_back(std::filesystem::path(homeDir) / kDefaultSupportUnderHome / "local-only");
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

namespace {

// Four decimal parts of one to three digits each, 0 to 255; none for anything else.
std::optional<std::array<int, 4>> dottedIPv4(std::string_view text) {
    std::array<int, 4> parts{};
    std::size_t part = 0, digits = 0;
    int value = 0;
    for (char c : text) {
        if (c == '.') {
            if (digits == 0 || part == 3) return std::nullopt;
            parts[part++] = value;
            value = 0;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 3) return std::nullopt;
            value = value * 10 + (c - '0');
            if (value > 255) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || part != 3) return std::nullopt;
    parts[3] = value;
    return parts;
}

bool privateIPv4(const std::array<int, 4>& a) {
    return a[0] == 10 || a[0] == 127 || (a[0] == 100 && a[1] >= 64 && a[1] <= 127) ||
           (a[0] == 169 && a[1] == 254) || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

}  // namespace

bool isLocal(std::string_view raw) {
    std::string host(raw);
    const auto first = host.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return false;
    host = host.substr(first, host.find_last_not_of(" \t\r\n\v\f") - first + 1);
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (host.empty()) return false;
    if (host == "localhost" || host == "host.docker.internal" || host == "gateway.docker.internal") return true;
    if (host.ends_with(".local")) return true;
    if (host.find(':') != std::string::npos) {
        const std::string address = host.substr(0, host.find('%'));
        unsigned char bytes[16];
        if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return false;
        if ((bytes[0] & 0xfe) == 0xfc) return true;                       // fc00::/7
        if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) return true;   // fe80::/10
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (std::equal(bytes, bytes + 16, loopback)) return true;
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::equal(bytes, bytes + 12, mapped))
            return privateIPv4({bytes[12], bytes[13], bytes[14], bytes[15]});
        return false;
    }
    if (auto v4 = dottedIPv4(host)) return privateIPv4(*v4);
    return host.find('.') == std::string::npos;
}

}  // namespace jev::JevLocalOnly
