#include "import_body.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skipBlanks(const char* p, const char* end) {
    while (p < end && isBlank(*p)) ++p;
    return p;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Marks (the high bit of) each byte of `word` that a string's plain run stops at: a quote, a backslash, a control
// byte or a byte of a multi-byte character. Bytes above the first marked one may be marked without cause (a
// borrow), never the ones below it: the lowest mark is exact.
std::uint64_t stopBytes(std::uint64_t word) {
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    return ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (word - kOnes * 0x20) | word;
}

// What each one-character escape stands for (0: none is).
constexpr std::array<char, 128> kShortEscapes = [] {
    std::array<char, 128> table{};
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
}();

// The four hex digits at p (before end) as a number, or -1.
long fourHex(const char* p, const char* end) {
    if (end - p < 4) return -1;
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigitValue(p[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

char* putUtf8(char* out, std::uint32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Past the string whose opening quote is at p (an escaped character skipped whole), or nullptr when it does not
// end; nothing in it is checked.
const char* skipString(const char* p, const char* end) {
    for (++p; p < end; ++p) {
        if (*p == '"') return p + 1;
        if (*p == '\\' && ++p == end) return nullptr;
    }
    return nullptr;
}

bool isScalarByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
           c == '.';
}

// Past the value that begins at p: a string, brackets of any depth (strings inside them skipped, so that a bracket
// or quote in a text does not count) or a run of number and literal bytes. Nothing is checked beyond that shape;
// nullptr when it does not end or is empty.
const char* skipValue(const char* p, const char* end) {
    if (*p == '"') return skipString(p, end);
    if (*p == '{' || *p == '[') {
        std::size_t depth = 0;
        while (p < end) {
            const char c = *p;
            if (c == '"') {
                p = skipString(p, end);
                if (!p) return nullptr;
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return p + 1;
            ++p;
        }
        return nullptr;
    }
    const char* start = p;
    while (p < end && isScalarByte(*p)) ++p;
    return p == start ? nullptr : p;
}

// The key whose opening quote is at p, decoded, and the position past it; none when it is not a valid string.
std::optional<std::string> decodeKey(const char*& p, const char* end) {
    const char* close = skipString(p, end);
    if (!close) return std::nullopt;
    std::string key(static_cast<std::size_t>(close - p), '\0');
    char* written = nullptr;
    if (decodeJsonString(p + 1, close, key.data(), written) != close) return std::nullopt;
    key.resize(static_cast<std::size_t>(written - key.data()));
    p = close;
    return key;
}

}  // namespace

const char* decodeJsonString(const char* p, const char* end, char* out, char*& written) {
    while (true) {
        // A run of plain bytes, eight at a time where they can be: each word is copied as it is read and the output
        // moves on only by the bytes before its first stop (the rest is written over).
        if constexpr (std::endian::native == std::endian::little) {
            while (end - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                std::memcpy(out, &word, 8);
                const std::uint64_t stops = stopBytes(word) & kHighBits;
                if (stops == 0) {
                    p += 8;
                    out += 8;
                    continue;
                }
                const int plain = std::countr_zero(stops) / 8;
                p += plain;
                out += plain;
                break;
            }
        }
        if (p == end) return nullptr;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            if (end - p < 2) return nullptr;
            const auto e = static_cast<unsigned char>(p[1]);
            if (e < kShortEscapes.size() && kShortEscapes[e]) {
                *out++ = kShortEscapes[e];
                p += 2;
                continue;
            }
            if (e != 'u') return nullptr;
            const long high = fourHex(p + 2, end);
            if (high < 0 || (high >= 0xDC00 && high <= 0xDFFF)) return nullptr;
            if (high < 0xD800 || high > 0xDBFF) {
                out = putUtf8(out, static_cast<std::uint32_t>(high));
                p += 6;
                continue;
            }
            // A high surrogate: only with a low one right after it.
            if (end - p < 12 || p[6] != '\\' || p[7] != 'u') return nullptr;
            const long low = fourHex(p + 8, end);
            if (low < 0xDC00 || low > 0xDFFF) return nullptr;
            out = putUtf8(out, 0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) +
                                   (static_cast<std::uint32_t>(low) - 0xDC00));
            p += 12;
            continue;
        }
        if (c == '"') {
            written = out;
            return p + 1;
        }
        if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80) {
            // The most common characters beyond ASCII in these texts (ü, é, ß), without the general check.
            *out++ = *p++;
            *out++ = *p++;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t n = utf8SequenceLength(std::string_view(p, static_cast<std::size_t>(end - p)));
            if (n == 0) return nullptr;
            std::memcpy(out, p, n);
            p += n;
            out += n;
            continue;
        }
        if (c < 0x20) return nullptr;
        *out++ = *p++;
    }
}

std::optional<TextMemberBody> scanTextMemberBody(std::string_view body, std::string_view name) {
    const char* p = body.data();
    const char* const end = p + body.size();
    p = skipBlanks(p, end);
    if (p == end || *p != '{') return std::nullopt;
    p = skipBlanks(p + 1, end);
    if (p == end) return std::nullopt;

    TextMemberBody read;
    bool named = false;
    // The other members, as they are written, in an object of their own.
    std::string rest = "{";
    if (*p == '}') {
        ++p;
    } else {
        while (true) {
            if (p == end || *p != '"') return std::nullopt;
            const char* const keyAt = p;
            const auto key = decodeKey(p, end);
            if (!key) return std::nullopt;
            const char* const keyEnd = p;
            p = skipBlanks(p, end);
            if (p == end || *p != ':') return std::nullopt;
            p = skipBlanks(p + 1, end);
            if (p == end) return std::nullopt;
            const bool isName = *key == name;
            if (isName) {
                // Which of two members of that name counts is the JSON library's to say.
                if (named) return std::nullopt;
                named = true;
            }
            if (isName && *p == '"') {
                // Sized once, for all that follows: the text is never longer than that.
                std::string text(static_cast<std::size_t>(end - p - 1), '\0');
                char* written = nullptr;
                p = decodeJsonString(p + 1, end, text.data(), written);
                if (!p) return std::nullopt;
                text.resize(static_cast<std::size_t>(written - text.data()));
                read.text = std::move(text);
            } else {
                const char* const valueAt = p;
                p = skipValue(p, end);
                if (!p) return std::nullopt;
                if (rest.size() > 1) rest += ',';
                rest.append(keyAt, keyEnd);
                rest += ':';
                rest.append(valueAt, p);
            }
            p = skipBlanks(p, end);
            if (p == end) return std::nullopt;
            if (*p == '}') {
                ++p;
                break;
            }
            if (*p != ',') return std::nullopt;
            p = skipBlanks(p + 1, end);
        }
    }
    if (skipBlanks(p, end) != end) return std::nullopt;
    rest += '}';
    read.rest = Json::parse(rest, nullptr, false);
    if (read.rest.is_discarded()) return std::nullopt;
    return read;
}

TextMemberBody readTextMemberBody(std::string_view body, std::string_view name) {
    if (auto scanned = scanTextMemberBody(body, name)) return std::move(*scanned);
    TextMemberBody read{Json::parse(body, nullptr, false), std::nullopt};
    if (read.rest.is_object()) {
        auto member = read.rest.find(std::string(name));
        if (member != read.rest.end() && member->is_string()) {
            read.text = std::move(member->get_ref<std::string&>());
            read.rest.erase(member);
        }
    }
    return read;
}

}  // namespace jev::runtime
