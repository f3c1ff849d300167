/*
 * Escapes text for HTML and for scripts in one pass over its bytes, copying whatever needs no
 * escape, so other multi-byte UTF-8 sequences come through whole. JSON is serialised first and the
 * finished text is escaped afterwards, and jsonStringLiteral takes that same route for a single
 * string. The script forms escape "<" because an HTML parser ends a script element at its closing
 * tag even inside a quoted string.
 */
#include "app/escape.h"

#include <nlohmann/json.hpp>

namespace jev {

// Only source characters are examined, so the "&" of an escape is not escaped again: "a<b" gives
// "a&lt;b". Single quotes pass unchanged, so an attribute that holds the result needs double
// quotes.
std::string escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string jsonForScript(const Json& value) {
    // Invalid UTF-8 inside strings becomes U+FFFD instead of an exception.
    const std::string dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(dumped.size() + 16);
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        const char c = dumped[i];
        // These characters can only occur inside JSON strings, where a \u escape means the same.
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < dumped.size() &&
                   static_cast<unsigned char>(dumped[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(dumped[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(dumped[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(dumped[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Skips the last two bytes of the sequence; the loop's own step passes the first.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string jsonStringLiteral(const std::string& text) {
    try {
        return jsonForScript(Json(text));
    } catch (const std::exception&) {
        // An empty literal keeps the surrounding script parseable. Invalid UTF-8 does not lead
        // here, since the dump replaces it.
        return "\"\"";
    }
}

// The caller supplies the enclosing quotes. Backslashes added by an escape are not doubled,
// because the pass reads only the input: it's becomes it\'s.
std::string singleQuotedScript(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
        if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '<': out += "\\u003C"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace jev
