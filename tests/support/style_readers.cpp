/*
 * Picks apart style sheets and SVG text by scanning and regular expressions, not with a full
 * parser. The pieces chain: cssDeclarations splits a rule body into names and values,
 * decodeDataURL strips the wrapper from one such value, and base64Decode turns the payload into
 * bytes. svgElements works on its own and can read an image decoded that way.
 */
#include "support/style_readers.h"

#include <regex>
#include <stdexcept>

namespace jev::test {

namespace {
std::string trim(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    const auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}
}  // namespace

std::string base64Decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) throw std::runtime_error("base64 length");
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Four characters put six bits each into n, and = shifts in zeros. "QUI=" gives 0x414200
        // with pad 1, so the bytes 0x41 and 0x42 come out and the third is dropped.
        unsigned n = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            n <<= 6;
            if (c == '=') {
                ++pad;
                continue;
            }
            const auto at = alphabet.find(c);
            if (at == std::string::npos || pad) throw std::runtime_error("base64 character");
            n |= static_cast<unsigned>(at);
        }
        out += static_cast<char>((n >> 16) & 255);
        if (pad < 2) out += static_cast<char>((n >> 8) & 255);
        if (pad < 1) out += static_cast<char>(n & 255);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> cssDeclarations(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out;
    int depth = 0;
    char quote = 0;
    std::string current;
    auto flush = [&] {
        const std::string decl = trim(current);
        current.clear();
        if (decl.empty()) return;
        // Without a colon, find answers npos: substr then takes the whole text as the name, and
        // the value becomes a marker that a test can see.
        const auto colon = decl.find(':');
        out.emplace_back(trim(decl.substr(0, colon)),
                         colon == std::string::npos ? std::string("<no colon>") : trim(decl.substr(colon + 1)));
    };
    // "a: url(x;y); b: 1" splits only at the second semicolon, since depth is 1 at the first.
    // Parentheses inside quotes do not count.
    for (char c : body) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ';' && depth == 0) {
            flush();
            continue;
        }
        current += c;
    }
    flush();
    return out;
}

std::vector<std::map<std::string, std::string>> svgElements(const std::string& svg, const std::string& tag) {
    std::vector<std::map<std::string, std::string>> out;
    // White space must follow the tag name, so that g does not match glyph. An element without
    // attributes still adds an empty map.
    const std::regex element("<" + tag + "(\\s[^>]*)?>");
    const std::regex attribute("([A-Za-z_:][-A-Za-z0-9_:.]*)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it) {
        std::map<std::string, std::string> attrs;
        // A named string, because the attribute iterators point into it for the whole loop.
        const std::string inside = (*it)[1].str();
        for (auto a = std::sregex_iterator(inside.begin(), inside.end(), attribute); a != std::sregex_iterator(); ++a) {
            attrs[(*a)[1].str()] = (*a)[2].str();
        }
        out.push_back(std::move(attrs));
    }
    return out;
}

// Any other form gives an empty string, but a matching wrapper around bad base64 throws.
std::string decodeDataURL(const std::string& cssValue, const std::string& mime) {
    const std::string head = "url(\"data:" + mime + ";base64,";
    if (cssValue.rfind(head, 0) != 0 || cssValue.size() < head.size() + 2 ||
        cssValue.substr(cssValue.size() - 2) != "\")") {
        return "";
    }
    return base64Decode(cssValue.substr(head.size(), cssValue.size() - head.size() - 2));
}

}  // namespace jev::test
