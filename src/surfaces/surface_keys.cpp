/*
 * Pulls the bearer key out of configuration text the caller has already read, so nothing here
 * opens a file or keeps state. Three readers find the Authorization value in their own format: one
 * parses JSON, the other two scan line by line and stop at the first line that yields a key. Each
 * passes what it found to the same bearer rule, so a value without that scheme counts as no key in
 * every format.
 */
#include "surfaces/surface_keys.h"

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "surfaces/writers/codex_toml.h"

namespace jev::SurfaceKeys {

namespace {

// Splits at line feeds.
template <typename Fn>
std::optional<std::string> firstOfLines(std::string_view text, Fn&& fn) {
    std::size_t start = 0;
    // With <= the text after a final line feed is visited too, as an empty line; the last pass
    // sets start to size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = trimSpacesAndTabs(text.substr(start, end - start));
        // The view points into this pass's local string, so fn must return an owning result.
        if (auto found = fn(std::string_view(line))) return found;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> bearer(std::string_view value) {
    const std::string trimmed = trimSpacesAndTabs(value);
    // Trimming comes first, so "Bearer " alone shrinks to six characters and fails here, while "
    // bearer  abc " gives "abc".
    if (!toLowerAscii(trimmed.substr(0, 7)).starts_with("bearer ")) return std::nullopt;
    std::string rest = trimSpacesAndTabs(std::string_view(trimmed).substr(7));
    if (rest.empty()) return std::nullopt;
    return rest;
}

std::optional<std::string> bearer(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return bearer(std::string_view(value.get_ref<const std::string&>()));
}

std::optional<std::string> fromJSON(std::string_view text, const std::string& entryName) {
    if (text.empty()) return std::nullopt;
    // With exceptions off, malformed text parses to a discarded value, which the object test below
    // turns away.
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (!root.is_object()) return std::nullopt;
    for (const char* container : {"mcpServers", "servers", "mcp"}) {
        const auto map = root.find(container);
        if (map == root.end() || !map->is_object()) continue;
        const auto entry = map->find(entryName);
        if (entry == map->end() || !entry->is_object()) continue;
        for (const char* headersKey : {"headers", "http_headers"}) {
            const auto headers = entry->find(headersKey);
            if (headers == entry->end() || !headers->is_object()) continue;
            const auto authorization = headers->find("Authorization");
            if (authorization == headers->end()) continue;
            if (auto key = bearer(*authorization)) return key;
        }
    }
    return std::nullopt;
}

std::optional<std::string> fromCodexTOML(std::string_view text, const std::string& serverName) {
    const std::string plain = "[mcp_servers." + serverName + "]";
    const std::string quoted = "[mcp_servers.\"" + CodexToml::quoted(serverName) + "\"]";
    constexpr std::string_view needle = "\"Authorization\" = \"";
    bool inside = false;
    return firstOfLines(text, [&](std::string_view line) -> std::optional<std::string> {
        if (line.starts_with("[")) {
            // Any other header ends our table, a subtable of ours included, since the whole
            // trimmed line must match.
            inside = line == plain || line == quoted;
            return std::nullopt;
        }
        if (!inside) return std::nullopt;
        const auto at = line.find(needle);
        if (at == std::string_view::npos) return std::nullopt;
        const std::string_view rest = line.substr(at + needle.size());
        const auto close = rest.find('"');
        if (close == std::string_view::npos) return std::nullopt;
        return bearer(rest.substr(0, close));
    });
}

std::optional<std::string> fromDSHBlock(std::string_view block) {
    constexpr std::string_view prefix = "Authorization:";
    return firstOfLines(block, [&](std::string_view line) -> std::optional<std::string> {
        if (!line.starts_with(prefix)) return std::nullopt;
        const std::string trimmed = trimSpacesAndTabs(line.substr(prefix.size()));
        std::string_view value = trimmed;
        const auto first = value.find_first_not_of("\"'");
        // A value of nothing but quotes must stop here, because substr would throw on npos.
        if (first == std::string_view::npos) return std::nullopt;
        value = value.substr(first, value.find_last_not_of("\"'") - first + 1);
        return bearer(value);
    });
}

}  // namespace jev::SurfaceKeys
