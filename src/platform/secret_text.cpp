/*
 * Decides by name whether a value is secret, and blanks such values in query strings.
 * redactURLSecrets passes over the text once, copying bytes until "?" or "&", then looks ahead for
 * a name and "=" and asks isSecretName about the name. The text need not be a well-formed address.
 */
#include "platform/secret_text.h"

#include <algorithm>

namespace jev {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isParameterNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool endsValue(char c) {
    return c == '&' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' ||
           c == '<' || c == '>';
}

}  // namespace

// A word matches anywhere in the name, so "ApiKey2" counts, and so does "monkey".
bool isSecretName(std::string_view name) {
    static constexpr std::string_view kWords[] = {"key", "token", "secret", "password", "passwd"};
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), lowerAscii);
    for (auto word : kWords)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

std::string redactURLSecrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        out.push_back(text[i]);
        if (text[i] != '?' && text[i] != '&') {
            ++i;
            continue;
        }
        std::size_t nameEnd = i + 1;
        while (nameEnd < text.size() && isParameterNameByte(text[nameEnd])) ++nameEnd;
        const std::string_view name = text.substr(i + 1, nameEnd - i - 1);
        if (nameEnd >= text.size() || text[nameEnd] != '=' || name.empty() || !(name == "uit" || isSecretName(name))) {
            ++i;
            continue;
        }
        std::size_t valueEnd = nameEnd + 1;
        while (valueEnd < text.size() && !endsValue(text[valueEnd])) ++valueEnd;
        out.append(text.substr(i + 1, nameEnd + 1 - i - 1));
        // An empty value stays empty, as there is nothing to hide.
        if (valueEnd > nameEnd + 1) out.append("[redacted]");
        // Resumes on the ending byte, not past it, so an "&" can open the next parameter:
        // "?uit=abc&x=1" becomes "?uit=[redacted]&x=1".
        i = valueEnd;
    }
    return out;
}

}  // namespace jev
