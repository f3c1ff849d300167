#include "surfaces/tool_config_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/pretty_json.h"
#include "app/text.h"
#include "fileguard/environment_writes.h"
#include "platform/curl_calls.h"
#include "platform/regular_file.h"

namespace jev::ToolConfig {

namespace fs = std::filesystem;
namespace ew = EnvironmentWrites;

namespace {

// Existence as the file manager tests it: through links, so a dangling link is missing.
bool existsFollowingLinks(const fs::path& url) {
    struct stat info {};
    return ::stat(url.c_str(), &info) == 0;
}

// The port of a plain "http://" address whose host is this machine's loopback, when it has one.
// A whole decimal integer (an optional sign, then digits); none for anything else.
std::optional<long> integerValue(std::string_view text) {
    std::size_t at = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (at == text.size() || text.size() - at > 18) return std::nullopt;
    long value = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return text[0] == '-' ? -value : value;
}

// A URL of plain http to this machine's loopback (host "localhost", "127.0.0.1" or "[::1]"), parsed with libcurl;
// answers its port as an optional integer (none when the URL has no port). None when it is not such a URL.
std::optional<std::optional<long>> loopbackHTTPPort(const std::string& address) {
    if (!libcurl().usable()) return std::nullopt;
    CURLU* url = libcurl().url();
    if (!url) return std::nullopt;
    std::optional<std::optional<long>> answer;
    auto part = [url](CURLUPart which) -> std::optional<std::string> {
        char* text = nullptr;
        if (libcurl().url_get(url, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
        std::string value(text);
        libcurl().free(text);
        return value;
    };
    // The scheme must be written "http" exactly; libcurl itself would accept other spellings.
    if (address.rfind("http:", 0) == 0 && libcurl().url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
        const auto scheme = part(CURLUPART_SCHEME);
        const auto host = part(CURLUPART_HOST);
        if (scheme == "http" && host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]")) {
            const auto port = part(CURLUPART_PORT);
            answer = port ? integerValue(*port) : std::nullopt;
        }
    }
    libcurl().url_cleanup(url);
    return answer;
}

const std::string* stringAt(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

void validateSurfaceToken(std::string_view key) {
    if (key.empty()) throw SetupRequestFailure(kMalformedKey);
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) throw SetupRequestFailure(kMalformedKey);
    }
}

std::optional<std::string> readConfigBytes(const fs::path& url) {
    if (!existsFollowingLinks(url)) return std::nullopt;
    ReadProblem problem;
    auto bytes = readRegularFile(url, kFileReadLimit, Links::follow, &problem);
    if (bytes) return bytes;
    if (problem.missing()) return std::nullopt;
    throw SetupRequestFailure("Cannot safely read " + url.string() + ". Jev left it unchanged: " +
                              problem.description);
}

std::string readUTF8Config(const fs::path& url) {
    const auto bytes = readConfigBytes(url);
    if (!bytes) return "";
    if (!isValidUtf8(*bytes))
        throw SetupRequestFailure("Cannot safely update " + url.string() +
                                  " because it is not UTF-8. Jev left it unchanged.");
    return *bytes;
}

Json readJSONConfig(const fs::path& url) { return parseJSONConfig(readConfigBytes(url).value_or(""), url); }

Json parseJSONConfig(std::string_view bytes, const fs::path& url) {
    if (bytes.empty()) return Json::object();
    if (isValidUtf8(bytes) && trimWhitespaceAndNewlines(bytes).empty()) return Json::object();
    Json root;
    try {
        root = Json::parse(bytes);
    } catch (const Json::parse_error& error) {
        throw SetupRequestFailure("Cannot safely update " + url.string() +
                                  " because its JSON is malformed. Jev left it unchanged: " + error.what());
    }
    // Strict JSON text begins with an object or an array: a lone scalar is malformed, not a wrong root.
    if (!root.is_object() && !root.is_array())
        throw SetupRequestFailure("Cannot safely update " + url.string() +
                                  " because its JSON is malformed. Jev left it unchanged: the top level is neither "
                                  "an object nor an array");
    if (!root.is_object())
        throw SetupRequestFailure("Cannot safely update " + url.string() +
                                  " because its JSON root is not an object. Jev left it unchanged.");
    return root;
}

Json jsonConfigMap(const Json& root, const std::string& key, const fs::path& url) {
    const auto it = root.find(key);
    if (it == root.end()) return Json::object();
    if (!it->is_object())
        throw SetupRequestFailure("Cannot safely update " + url.string() + " because " + key +
                                  " is not an object. Jev left it unchanged.");
    return *it;
}

void writeJSONConfig(const Json& root, const fs::path& url) { writeJSONConfigBytes(prettyJson(root), url); }

void writeJSONConfigBytes(const std::string& bytes, const fs::path& url) {
    fs::create_directories(url.parent_path());
    ew::guardedWriteWithMode(url, bytes, kJSONConfigMode);
}

bool entryIsOwnServer(const Json* entry, const OwnServerFacts& facts) {
    if (!entry || !entry->is_object()) return false;
    const Json& e = *entry;
    // The first of the addresses that is text is the one that counts.
    for (const char* key : {"url", "httpUrl", "serverUrl"}) {
        if (const std::string* address = stringAt(e, key)) {
            if (*address == facts.mcpURL) return true;
            break;
        }
    }
    if (const std::string* command = stringAt(e, "command"); command && *command == facts.launcherPath) return true;
    if (const auto args = e.find("args"); args != e.end() && args->is_array()) {
        bool allStrings = true;
        bool holdsContainer = false;
        for (const Json& arg : *args) {
            if (!arg.is_string()) {
                allStrings = false;
                break;
            }
            if (arg.get_ref<const std::string&>() == facts.composeProject + "-mcp-1") holdsContainer = true;
        }
        if (allStrings && holdsContainer) return true;
    }
    if (const auto env = e.find("env"); env != e.end() && env->is_object()) {
        if (const std::string* apiURL = stringAt(*env, "JEV_API_URL")) {
            // The ports compare as optional integers: a URL without a port matches an API port that is no number.
            const auto port = loopbackHTTPPort(*apiURL);
            if (port && *port == integerValue(facts.apiPort)) return true;
        }
    }
    return false;
}

void pruneStaleOwnServers(Json& map, const std::string& keep, const OwnServerFacts& facts) {
    if (!map.is_object()) return;
    std::vector<std::string> keys;
    for (const auto& item : map.items()) keys.push_back(item.key());
    for (const std::string& key : keys) {
        if (key == keep) continue;
        if (entryIsOwnServer(&map[key], facts)) map.erase(key);
    }
}

void removeJSONManagedServer(const fs::path& url, const std::string& mapKey, const std::string& name,
                             const OwnServerFacts& facts) {
    if (!existsFollowingLinks(url)) return;
    Json root = readJSONConfig(url);
    Json map = jsonConfigMap(root, mapKey, url);
    const auto entry = map.find(name);
    if (entry == map.end() || !entryIsOwnServer(&*entry, facts)) return;
    map.erase(name);
    if (map.empty())
        root.erase(mapKey);
    else
        root[mapKey] = map;
    if (!root.empty()) {
        writeJSONConfig(root, url);
        return;
    }
    // Nothing of the tool's own is left: a link keeps pointing at an empty object, a plain file goes.
    if (ew::itemState(ew::absoluteURL(url.native(), "surface write target")).kind == ew::Kind::symlink) {
        writeJSONConfig(Json::object(), url);
        return;
    }
    fs::remove(url);
}

}  // namespace jev::ToolConfig
