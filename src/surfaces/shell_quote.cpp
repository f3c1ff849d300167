/*
 * Builds shell text from words in single quotes. Nothing can be escaped inside such quotes, so an
 * inner one closes, adds \' and reopens: it's becomes 'it'\''s'.
 */
#include "surfaces/shell_quote.h"

namespace jev {

std::string shellQuoted(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

std::string shellCommand(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        // An empty word still adds '', so it keeps its place as an argument and the next word gets
        // its space.
        if (!out.empty()) out += ' ';
        out += shellQuoted(word);
    }
    return out;
}

}  // namespace jev
