/*
 * Masks secret values in captured text by running it through a chain of passes: addresses,
 * Authorization headers, bearer tokens, assignments and JSON members. Each pass takes the whole
 * text and returns a new one. Names, quotes and separators stay in place and only the value gives
 * way to a marker, so the result can still be read as a log line.
 */
#include "app/redact.h"

#include <string>

#include "app/text.h"
#include "platform/secret_text.h"

namespace jev {

namespace {

// `word` must be given in lower case, because only the text is lowered. The length test comes
// first and keeps substr within the text.
bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
    return at + word.size() <= text.size() && toLowerAscii(text.substr(at, word.size())) == word;
}

bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr std::string_view kRedacted = "[redacted]";

// "Authorization: <anything>" up to the end of the line or a quote (the header may sit inside a quoted
// command-line argument or a JSON member).
std::string redactAuthorization(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // The byte before must not belong to a word, so "xauthorization" is left alone while
        // "Proxy-Authorization" still matches at its second part.
        if ((i == 0 || !isWordByte(text[i - 1])) && startsWithNoCase(text, i, "authorization")) {
            // 13 is the length of "authorization". A quote right after it closes a JSON member's
            // name.
            std::size_t j = i + 13;
            if (j < text.size() && (text[j] == '"' || text[j] == '\'')) ++j;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            if (j < text.size() && (text[j] == ':' || text[j] == '=')) {
                ++j;
                while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
                if (j < text.size() && (text[j] == '"' || text[j] == '\'')) ++j;
                std::size_t end = j;
                while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != '"' &&
                       text[end] != '\'')
                    ++end;
                // With an empty value nothing is replaced, and the scan moves on by one byte.
                if (end > j) {
                    // "Authorization: Basic abc" becomes "Authorization: [redacted]". The
                    // delimiter at `end` is left for the next round to copy.
                    out.append(text.substr(i, j - i));
                    out.append(kRedacted);
                    i = end;
                    continue;
                }
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

bool isTokenByte(char c) {
    return isWordByte(c) || c == '-' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

// "Bearer <token>".
std::string redactBearer(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if ((i == 0 || !isWordByte(text[i - 1])) && startsWithNoCase(text, i, "bearer")) {
            std::size_t j = i + 6;
            std::size_t spaces = j;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            std::size_t end = j;
            while (end < text.size() && isTokenByte(text[end])) ++end;
            // At least one blank and one token byte are required, so "bearers" and "bearer:" stay
            // as they are. "Bearer abc.def, next" becomes "Bearer [redacted], next", since a comma
            // ends the token.
            if (j > spaces && end > j) {
                out.append(text.substr(i, j - i));
                out.append(kRedacted);
                i = end;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

bool isNameByte(char c) { return isWordByte(c) || c == '-' || c == '.'; }

// NAME=value, with a quoted or a bare value.
std::string redactAssignments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Input before `copied` has already been written out. The backward search for a name stops
    // there, so it cannot run into a value that was just replaced.
    std::size_t copied = 0;
    for (std::size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
        if (eq < copied) continue;
        std::size_t nameStart = eq;
        while (nameStart > copied && isNameByte(text[nameStart - 1])) --nameStart;
        // Skipping copies nothing: the passed-over text goes out with the next append.
        if (nameStart == eq || !isSecretName(text.substr(nameStart, eq - nameStart))) continue;
        std::size_t valueStart = eq + 1;
        std::size_t valueEnd = valueStart;
        if (valueStart < text.size() && (text[valueStart] == '"' || text[valueStart] == '\'')) {
            // A quoted value may hold blanks and ends at the same kind of quote or at the line
            // end.
            const char quote = text[valueStart];
            ++valueStart;
            valueEnd = valueStart;
            while (valueEnd < text.size() && text[valueEnd] != quote && text[valueEnd] != '\n') ++valueEnd;
        } else {
            while (valueEnd < text.size() && text[valueEnd] != ' ' && text[valueEnd] != '\t' &&
                   text[valueEnd] != '\n' && text[valueEnd] != '\r')
                ++valueEnd;
        }
        if (valueEnd == valueStart) continue;
        out.append(text.substr(copied, valueStart - copied));
        out.append(kRedacted);
        copied = valueEnd;
        // The loop searches from eq + 1, so this resumes exactly at valueEnd. In "API_KEY=abc X=1"
        // the value spans 8 to 11, eq becomes 10 and the search goes on from 11.
        eq = valueEnd - 1;
    }
    out.append(text.substr(copied));
    return out;
}

// "name": "value" (JSON members whose name says secret).
std::string redactJsonMembers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        // A quoted name: up to the next unescaped quote on the same line.
        std::size_t nameEnd = i + 1;
        while (nameEnd < text.size() && text[nameEnd] != '"' && text[nameEnd] != '\n') {
            // A backslash also skips the byte after it, so an escaped quote does not end the name.
            // This can step past the end of the text, which the check after the loop allows for.
            if (text[nameEnd] == '\\') ++nameEnd;
            ++nameEnd;
        }
        if (nameEnd >= text.size() || text[nameEnd] != '"') {
            i = nameEnd;
            continue;
        }
        std::size_t j = nameEnd + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j >= text.size() || text[j] != ':') {
            i = nameEnd;  // this quote may open the next string
            continue;
        }
        ++j;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r')) ++j;
        if (j >= text.size() || text[j] != '"' || !isSecretName(text.substr(i + 1, nameEnd - i - 1))) {
            // Going on right behind the name means that members of a nested object are still
            // examined.
            i = nameEnd + 1;
            continue;
        }
        const std::size_t valueStart = j + 1;
        std::size_t valueEnd = valueStart;
        while (valueEnd < text.size() && text[valueEnd] != '"' && text[valueEnd] != '\n') {
            // The bounds test keeps valueEnd from passing the end of the text when it stops on a
            // backslash.
            if (text[valueEnd] == '\\' && valueEnd + 1 < text.size()) ++valueEnd;
            ++valueEnd;
        }
        if (valueEnd > valueStart) {
            out.append(text.substr(copied, valueStart - copied));
            out.append(kRedacted);
            copied = valueEnd;
        }
        i = valueEnd + 1;
    }
    if (copied < text.size()) out.append(text.substr(copied));
    return out;
}

}  // namespace

// The innermost call runs first. "Authorization: Bearer abc" loses its whole value in the header
// pass, which leaves the bearer pass the tokens that stand outside such headers.
std::string redactSecrets(std::string_view text) {
    return redactJsonMembers(redactAssignments(redactBearer(redactAuthorization(redactURLSecrets(text)))));
}

}  // namespace jev
