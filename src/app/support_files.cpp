/*
 * Answers lookups in the deploy folder's .env, picks the version text to report and writes the
 * state file with private modes. A lookup compares the file's present identity with the cached one
 * and parses the text again only when they differ. The deploy folder and the cache share one lock,
 * held through the whole lookup, file reading included. That lock is not recursive, so code
 * holding it must use the folder member directly and not deployDir(). Until a deploy folder is
 * set, lookups and the state file's place both answer none.
 */
#include "app/support_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/pretty_json.h"
#include "app/text.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

constexpr const char* kStateFileName = ".jev-domo-state.json";

// One line of .env: the key and value it gives, if any.
std::optional<std::pair<std::string, std::string>> parseEnvLine(std::string_view raw) {
    std::string line = trimSpacesAndTabs(raw);
    if (line.empty() || line[0] == '#') return std::nullopt;
    if (line.find('=') == std::string::npos) return std::nullopt;
    // Leading "=" signs would leave an empty key: they are dropped.
    std::size_t start = line.find_first_not_of('=');
    if (start == std::string::npos) return std::nullopt;
    // The first "=" after the key splits the line, so "A=b=c" gives the key A with the value
    // "b=c". A line such as "=A" has no second sign and gives nothing.
    std::size_t eq = line.find('=', start);
    if (eq == std::string::npos) return std::nullopt;
    std::string value = line.substr(eq + 1);
    // "A=" gives no entry, so a later "A=2" still counts. A="" does pass, and its value becomes
    // empty once the quotes are dropped.
    if (value.empty()) return std::nullopt;
    return std::make_pair(line.substr(start, eq - start), value);
}

// Drops every quote of either kind from both ends, paired or not; quotes inside the value stay.
std::string trimQuotes(const std::string& value) {
    std::size_t b = value.find_first_not_of("\"'");
    if (b == std::string::npos) return "";
    std::size_t e = value.find_last_not_of("\"'");
    return value.substr(b, e - b + 1);
}

// Octal, as modes are usually written: 384 gives "600". A negative mode stands for one that could
// not be read.
std::string modeText(int mode) {
    if (mode < 0) return "-1";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%o", mode);
    return buf;
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

std::unordered_map<std::string, std::string> parseEnvText(const std::string& text) {
    std::unordered_map<std::string, std::string> values;
    // The file is UTF-8 text: one that is not reads as unreadable, so no key is taken from it.
    if (!isValidUtf8(text)) return values;
    std::size_t pos = 0;
    // A start equal to the size is still a valid, empty last line; size + 1 ends the loop. For
    // "A=1\nB=2" (7 bytes) the starts are 0 and 4, then 8 stops it.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
        pos = (nl == std::string::npos) ? text.size() + 1 : nl + 1;
        if (line.empty()) continue;
        // emplace leaves an existing key alone, which is what makes the first of a repeated key
        // count.
        if (auto kv = parseEnvLine(line)) values.emplace(std::move(kv->first), trimQuotes(kv->second));
    }
    return values;
}

fs::path SupportFiles::applicationSupportURL() const { return jev::applicationSupportURL(); }
fs::path SupportFiles::operatorHomeURL() const { return jev::operatorHomeURL(); }

std::optional<fs::path> SupportFiles::deployDir() const {
    std::lock_guard lock(lock_);
    return deployDir_;
}

void SupportFiles::setDeployDir(std::optional<fs::path> dir) {
    std::lock_guard lock(lock_);
    deployDir_ = std::move(dir);
}

std::optional<std::string> SupportFiles::envValue(const std::string& key) const {
    std::lock_guard lock(lock_);
    if (!deployDir_) return std::nullopt;
    const fs::path file = *deployDir_ / ".env";
    // Taken before the read and compared again after it, so that a change made in between shows.
    const std::optional<FileIdentity> before = fileIdentity(file);
    if (!before) {
        envCache_.reset();
        return std::nullopt;
    }
    // The path is compared too, since setDeployDir may have moved the folder without touching the
    // cache.
    if (!envCache_ || envCache_->file != file || !(envCache_->identity == *before)) {
        envCache_.reset();
        auto text = readOwnFile(file);
        if (!text) return std::nullopt;  // unreadable now; tried again next time
        auto values = parseEnvText(*text);
        // A file replaced while it was read is not remembered: the next call reads it again.
        if (fileIdentity(file) != before) {
            auto it = values.find(key);
            return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
        }
        envCache_ = EnvCache{file, *before, std::move(values)};
    }
    auto it = envCache_->values.find(key);
    if (it == envCache_->values.end()) return std::nullopt;
    return it->second;
}

std::string SupportFiles::domoRuntimeMode() const {
    auto mode = envValue("JEV_DOMO_RUNTIME");
    // Any value other than "native" gives "docker", whatever its text.
    return (!mode || *mode == "native") ? "native" : "docker";
}

std::string SupportFiles::bundledAppVersion() const {
    if (auto text = readFile(resourcesDir() / "jev-template" / "VERSION")) {
        std::string v = trimWhitespaceAndNewlines(*text);
        if (!v.empty()) return v;
    }
    std::string built = buildVersion();
    return built.empty() ? "0.0.0" : built;
}

std::optional<fs::path> SupportFiles::stateFileURL() const {
    auto deploy = deployDir();
    if (!deploy) return std::nullopt;
    return *deploy / kStateFileName;
}

bool SupportFiles::writeStateFilePrivately(const nlohmann::json& object, const fs::path& to) const {
    ::chmod(to.parent_path().c_str(), 0700);
    std::string bytes;
    try {
        // The text is complete before the file is touched, so an object that cannot be turned into
        // text leaves the old file in place.
        bytes = prettyJson(object);
    } catch (const std::exception& e) {
        logLine("[state] could not write " + to.string() + ": " + e.what());
        return false;
    }
    std::string error;
    if (!writeFileAtomicPrivate(to, bytes, &error)) {
        logLine("[state] could not write " + to.string() + ": " + error);
        return false;
    }
    if (::chmod(to.c_str(), 0600) != 0) {
        logLine("[state] could not write " + to.string() + ": " + std::strerror(errno));
        return false;
    }
    // The mode is read back because a chmod that reports success does not prove the mode was kept
    // on every file system. A false from here on does not undo the write: the new content is
    // already in place.
    std::optional<unsigned> mode;
    if (readModeForTesting_) {
        mode = readModeForTesting_(to);
    } else {
        struct stat st {};
        // The mask drops the file type bits: 0100600 becomes 0600.
        if (::stat(to.c_str(), &st) == 0) mode = st.st_mode & 07777;
    }
    if (mode && *mode == 0600) return true;
    logLine("[state] " + to.string() + " holds the MCP token at mode " + modeText(mode ? int(*mode) : -1) +
            ", expected 600");
    return false;
}

}  // namespace jev
