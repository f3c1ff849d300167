#include "transcript_text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "import_body.h"
#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;

namespace {

// Members that hold what was said; everything else (ids, roles, times, signatures, images) is left out.
bool saysSomething(std::string_view key) { return key == "text" || key == "content" || key == "title" || key == "parts" || key == "summary"; }

// Values deeper than this in a document say nothing.
constexpr std::size_t kMaxSaidDepth = 32;
// An object with more members than this is left to the JSON library (the scan looks for a key twice by comparing
// it with every key before it).
constexpr std::size_t kMaxScannedMembers = 64;

void collect(const Json& value, bool said, std::string& out, std::size_t depth) {
    if (depth > kMaxSaidDepth) return;
    if (value.is_string()) {
        if (!said) return;
        const auto& text = value.get_ref<const std::string&>();
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
        out += text;
        out += '\n';
    } else if (value.is_array()) {
        for (const auto& item : value) collect(item, said, out, depth + 1);
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items()) collect(item, saysSomething(key), out, depth + 1);
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skipBlanks(const char* p, const char* end) {
    while (p < end && isBlank(*p)) ++p;
    return p;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Past the number at p, as JSON writes numbers and as the JSON library takes them (a number it would read as
// infinite is not one), or nullptr.
const char* skipNumber(const char* p, const char* end) {
    const char* const start = p;
    if (p < end && *p == '-') ++p;
    if (p == end || !isDigit(*p)) return nullptr;
    if (*p == '0') ++p;
    else
        while (p < end && isDigit(*p)) ++p;
    bool plainInteger = true;
    if (p < end && *p == '.') {
        ++p;
        if (p == end || !isDigit(*p)) return nullptr;
        while (p < end && isDigit(*p)) ++p;
        plainInteger = false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !isDigit(*p)) return nullptr;
        while (p < end && isDigit(*p)) ++p;
        plainInteger = false;
    }
    // Up to 18 digits fit a 64-bit integer; anything else the library reads as a double, and refuses when that is
    // infinite. Beyond a double's range (either way) the library's answer is its own to give.
    if (plainInteger && p - start <= 18) return p;
    double value = 0;
    const auto [at, error] = std::from_chars(start, p, value);
    if (error != std::errc() || at != p || !std::isfinite(value)) return nullptr;
    return p;
}

// Past the literal `word` at p, or nullptr.
const char* skipLiteral(const char* p, const char* end, std::string_view word) {
    if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) return nullptr;
    return p + word.size();
}

// The words of one JSON value read by a scan of its own, in the order written, with no document built: true, with
// the words appended to `out`, when the text is one JSON value that the JSON library reads the same way and whose
// words come out in the library's order (each object's members that say something in the order of their keys, no
// key twice); else false, with `out` as it was.
bool scanWords(std::string_view json, std::string& out) {
    struct Container {
        bool object;
        bool said;                 // an array: whether its items say something
        std::size_t keysFrom;      // an object: its keys in `keys`, from here
        std::size_t textFrom;      // ... and in `keyText`
        std::size_t memberOut;     // the size of `out` when the member being read began
        std::ptrdiff_t lastSaying = -1;  // the last member that said something, an index into `keys`
    };
    const std::size_t outFrom = out.size();
    auto fail = [&] {
        out.resize(outFrom);
        return false;
    };
    std::vector<Container> stack;
    std::vector<std::pair<std::size_t, std::size_t>> keys;  // offset and length in keyText
    std::string keyText;
    // Decoded strings land here first: room for any string of the text.
    std::string decoded(json.size(), '\0');
    auto keyAt = [&](std::size_t i) { return std::string_view(keyText).substr(keys[i].first, keys[i].second); };

    const char* p = json.data();
    const char* const end = p + json.size();
    p = skipBlanks(p, end);
    bool said = false;
    for (;;) {
        // A value, saying something when `said`, at the depth of the stack.
        if (p == end) return fail();
        bool opened = false;
        if (*p == '{' || *p == '[') {
            Container c{*p == '{', said, keys.size(), keyText.size(), out.size()};
            stack.push_back(c);
            p = skipBlanks(p + 1, end);
            if (p == end) return fail();
            if (*p == (c.object ? '}' : ']')) {
                ++p;
                stack.pop_back();
            } else {
                opened = true;
            }
        } else if (*p == '"') {
            char* written = nullptr;
            p = decodeJsonString(p + 1, end, decoded.data(), written);
            if (!p) return fail();
            const std::string_view text(decoded.data(), static_cast<std::size_t>(written - decoded.data()));
            if (said && stack.size() <= kMaxSaidDepth && text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
                out += text;
                out += '\n';
            }
        } else if (*p == '-' || isDigit(*p)) {
            p = skipNumber(p, end);
        } else {
            p = *p == 't' ? skipLiteral(p, end, "true") : *p == 'f' ? skipLiteral(p, end, "false") : skipLiteral(p, end, "null");
        }
        if (!p) return fail();

        // After a value: the next member or item, or the ends of containers.
        for (bool next = opened; !next;) {
            if (stack.empty()) return skipBlanks(p, end) == end || fail();
            Container& c = stack.back();
            if (c.object && out.size() > c.memberOut) {
                // The library gives a member's words in the order of the keys.
                if (c.lastSaying >= 0 && !(keyAt(static_cast<std::size_t>(c.lastSaying)) < keyAt(keys.size() - 1)))
                    return fail();
                c.lastSaying = static_cast<std::ptrdiff_t>(keys.size() - 1);
            }
            p = skipBlanks(p, end);
            if (p == end) return fail();
            if (*p == ',') {
                p = skipBlanks(p + 1, end);
                next = true;
            } else if (*p == (c.object ? '}' : ']')) {
                ++p;
                keys.resize(c.keysFrom);
                keyText.resize(c.textFrom);
                stack.pop_back();
            } else {
                return fail();
            }
        }

        Container& c = stack.back();
        said = c.said;
        if (!c.object) continue;
        // A member: its key, unlike every key before it in the object, then its value.
        if (p == end || *p != '"' || keys.size() - c.keysFrom >= kMaxScannedMembers) return fail();
        char* written = nullptr;
        p = decodeJsonString(p + 1, end, decoded.data(), written);
        if (!p) return fail();
        const std::string_view key(decoded.data(), static_cast<std::size_t>(written - decoded.data()));
        for (std::size_t i = c.keysFrom; i < keys.size(); ++i)
            if (keyAt(i) == key) return fail();
        keys.emplace_back(keyText.size(), key.size());
        keyText += key;
        p = skipBlanks(p, end);
        if (p == end || *p != ':') return fail();
        p = skipBlanks(p + 1, end);
        c.memberOut = out.size();
        said = saysSomething(key);
    }
}

}  // namespace

bool scanJsonWords(std::string_view json, std::string& out) { return scanWords(json, out); }

bool libraryJsonWords(std::string_view json, std::string& out) {
    Json parsed = Json::parse(json.begin(), json.end(), nullptr, false);
    if (parsed.is_discarded()) return false;
    collect(parsed, false, out, 0);
    return true;
}

namespace {

// The words of one JSON value, by the scan where it can read them, else by the JSON library; false when the text
// is not JSON.
bool jsonWords(std::string_view json, std::string& out) { return scanWords(json, out) || libraryJsonWords(json, out); }

}  // namespace

std::string transcriptText(std::string_view transcript) {
    std::string out;
    const auto start = transcript.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return out;
    // One JSON document (a whole conversation in one file).
    if ((transcript[start] == '{' || transcript[start] == '[') && jsonWords(transcript, out)) return out;
    std::size_t at = 0;
    while (at < transcript.size()) {
        std::size_t end = transcript.find('\n', at);
        if (end == std::string_view::npos) end = transcript.size();
        std::string_view line = transcript.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        if ((line.front() == '{' || line.front() == '[') && jsonWords(line, out)) continue;
        out += line;
        out += '\n';
    }
    return out;
}

std::vector<std::string> textPieces(std::string_view text, std::size_t pieceBytes) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        std::size_t cut = text.size();
        if (cut > pieceBytes) {
            const std::size_t line = text.rfind('\n', pieceBytes - 1);
            if (line != std::string_view::npos && line >= pieceBytes / 2) {
                cut = line + 1;
            } else {
                cut = pieceBytes;
                while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
                if (cut == 0) cut = pieceBytes;
            }
        }
        std::string_view piece = text.substr(0, cut);
        text.remove_prefix(cut);
        if (piece.find_first_not_of(" \t\r\n") != std::string_view::npos) pieces.emplace_back(piece);
    }
    return pieces;
}

}  // namespace jev::runtime
