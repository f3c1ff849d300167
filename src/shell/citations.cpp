/*
 * Turns a jevdomo link into a fragment of the compact page, and builds the script that moves a
 * loaded page there. The link is split, its path decoded and its host used to choose between the
 * memory and the source form; each form rebuilds the location from parts it has checked. A failed
 * check gives no location at all, except for a bad page number, which is dropped alone. The script
 * builder filters its text again, because it takes any string. No state is kept between calls.
 */
#include "shell/citations.h"

#include <cstring>
#include <vector>

#include "app/text.h"
#include "app/url_text.h"
#include "shell/navigation_trust.h"

namespace jev::LanternCite {
namespace {

// The largest 18-digit number still fits a signed 64-bit integer.
constexpr std::size_t kMaxIdDigits = 18;
constexpr std::size_t kMaxNameChars = 64;
constexpr std::size_t kSourceGroups[] = {8, 4, 4, 4, 12};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An id above zero, written without leading zeros; none otherwise.
std::optional<std::string> positiveNumber(const std::string& text) {
    // Checked before the zeros are cut, so leading zeros count towards the 18 characters: "007"
    // gives "7", "000" gives none.
    if (!isId(text)) return std::nullopt;
    const std::size_t first = text.find_first_not_of('0');
    if (first == std::string::npos) return std::nullopt;
    return text.substr(first);
}

// The value of the first query item named `name`, decoded; none when there is no such item.
std::optional<std::string> firstQueryValue(const std::optional<std::string>& query, const std::string& name) {
    if (!query) return std::nullopt;
    for (const std::string_view piece : splitKeepingEmpty(*query, '&')) {
        const std::string item(piece);
        const std::size_t eq = item.find('=');
        // Without "=", eq is npos and substr takes the whole item as the name; "p" alone then has
        // an empty value, which is refused as a number.
        const auto itemName = percentDecode(item.substr(0, eq));
        if (!itemName || *itemName != name) continue;
        if (eq == std::string::npos) return std::string();
        return percentDecode(item.substr(eq + 1)).value_or(std::string());
    }
    return std::nullopt;
}

std::optional<std::string> memoryLocation(const std::string& path) {
    std::vector<std::string> parts;
    for (const std::string_view piece : splitKeepingEmpty(path, ':')) parts.emplace_back(piece);
    // "work:007" becomes "#m/work:7"; "a:b:7" has three parts and is refused, and "work:" fails on
    // its empty last part.
    if (parts.size() > 2) return std::nullopt;
    const auto id = positiveNumber(parts.back());
    if (!id) return std::nullopt;
    if (parts.size() == 1) return "#m/" + *id;
    if (!isJevName(parts.front())) return std::nullopt;
    return "#m/" + parts.front() + ":" + *id;
}

std::optional<std::string> sourceLocation(const std::string& path, const std::optional<std::string>& query) {
    const auto groups = splitKeepingEmpty(path, '-');
    if (groups.size() != std::size(kSourceGroups)) return std::nullopt;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].size() != kSourceGroups[i]) return std::nullopt;
        for (char c : groups[i])
            if (!isHex(c)) return std::nullopt;
    }
    std::string location = "#src/" + toLowerAscii(path);
    // A missing or unusable page still opens the document: "p=03" adds "?p=3", "p=0" adds nothing.
    if (const auto page = firstQueryValue(query, "p"))
        if (const auto number = positiveNumber(*page)) location += "?p=" + *number;
    return location;
}

}  // namespace

bool isId(const std::string& text) {
    if (text.empty() || text.size() > kMaxIdDigits) return false;
    for (char c : text)
        if (!isDigit(c)) return false;
    return true;
}

bool isJevName(const std::string& text) {
    if (text.empty() || text.size() > kMaxNameChars) return false;
    for (char c : text)
        if (!isLetter(c) && !isDigit(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

std::optional<std::string> route(const std::string& url) {
    const auto parts = splitURL(url);
    if (!parts || toLowerAscii(parts->scheme) != "jevdomo") return std::nullopt;
    // The path comes decoded once; a citation's path is decoded a second time (links made by tools that
    // encode the whole path once more).
    const std::size_t first = parts->path.find_first_not_of('/');
    if (first == std::string::npos) return std::nullopt;
    const std::size_t last = parts->path.find_last_not_of('/');
    const auto path = percentDecode(parts->path.substr(first, last - first + 1));
    // The slash test must follow the second decoding: "%252F" is "%2F" after the first and "/"
    // only now.
    if (!path || path->find('/') != std::string::npos) return std::nullopt;
    const std::string host = toLowerAscii(parts->host.value_or(""));
    if (host == "memory") return memoryLocation(*path);
    if (host == "source") return sourceLocation(*path, parts->query);
    return std::nullopt;
}

std::string openScript(const std::string& location) {
    std::string kept;
    // The test for zero is needed because strchr also finds the terminating NUL of its list.
    for (char c : location)
        if (isLetter(c) || isDigit(c) || (c != 0 && std::strchr("._:/#?=-", c))) kept += c;
    return "location.hash = '" + kept + "'; true";
}

}  // namespace jev::LanternCite
