#include "reports/redacted_paths.h"

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "reports/pcre_pattern.h"

namespace jev {

namespace {

// A candidate path starts at "~" or "/" and runs, as short as possible and never over a quote or a line feed,
// up to a quote, "', ", ", " (which covers ", line "), ": ", "; " or the end of the text.
constexpr std::string_view kPathPattern = R"((~|/)[^"'\n]*?(?=("|', |, line |: |; |, |$)))";

constexpr std::string_view kOwnPlaces[] = {"/Jev.app/", "Application Support/Jev Domo", "site-packages", "/api/",
                                           "/deploy/domo/",  "/mcp/", "/services/", "/routes/"};

// The part after the last slash, trailing slashes ignored; "/" for a run of slashes only.
std::string lastPathComponent(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return path.empty() ? std::string() : std::string("/");
    std::size_t slash = path.rfind('/', end - 1);
    std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(path.substr(start, end - start));
}

std::string judged(std::string_view match) {
    if (characterCount(match) < 4 || match.find('/') == std::string_view::npos) return std::string(match);
    for (auto place : kOwnPlaces) {
        if (match.find(place) != std::string_view::npos) return lastPathComponent(match);
    }
    return "[path]";
}

}  // namespace

std::string redactedPaths(std::string_view text) {
    if (text.empty()) return std::string();
    // Compiled on each call: the function stays pure and free of shared state.
    const PcrePattern pattern(kPathPattern);
    if (!pattern.valid()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t cursor = 0;
    for (const auto& m : pattern.searchAll(text)) {
        out.append(text.substr(cursor, m.start - cursor));
        out.append(judged(text.substr(m.start, m.end - m.start)));
        cursor = m.end;
    }
    out.append(text.substr(cursor));
    return out;
}

Json redactedForTransport(const Json& value) {
    if (value.is_string()) return redactedPaths(value.get_ref<const std::string&>());
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) out.push_back(redactedForTransport(element));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[redactedPaths(it.key())] = redactedForTransport(it.value());
        return out;
    }
    return value;
}

}  // namespace jev
