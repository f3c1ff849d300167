/*
 * Reduces free text to a short list of distinct words, then joins them into a quoted full-text
 * query. The text is scanned once, byte by byte, and the scan stops as soon as the list is full.
 */
#include "memory_search.h"

#include <algorithm>

#include "util.h"

namespace jev::runtime {

namespace {

bool separates(unsigned char c) {
    // Bytes from 0x80 up and the underscore belong to words: "foo_bar" is one term, while "don't"
    // gives "don" and "t".
    return c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
}

}  // namespace

std::vector<std::string> searchTerms(std::string_view text) {
    std::vector<std::string> terms;
    std::string word;
    auto flush = [&] {
        if (!word.empty() && std::find(terms.begin(), terms.end(), word) == terms.end()) terms.push_back(word);
        word.clear();
    };
    for (std::size_t i = 0; i < text.size() && terms.size() < kMaxSearchTerms;) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (separates(c)) {
            flush();
            ++i;
            continue;
        }
        const std::size_t n = utf8SequenceLength(text.substr(i));
        if (n == 0) {  // not UTF-8: dropped, as a separator
            flush();
            ++i;
            continue;
        }
        // A character that would pass the limit is skipped whole, so no UTF-8 sequence is split.
        if (word.size() + n <= kMaxSearchTermBytes) {
            if (n == 1) word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            else word += text.substr(i, n);
        }
        i += n;
    }
    // Keeps a word that runs to the end of the text, with no separator after it.
    if (terms.size() < kMaxSearchTerms) flush();
    return terms;
}

std::string fullTextQuery(const std::vector<std::string>& terms, bool anyTerm) {
    std::string query;
    for (const auto& term : terms) {
        if (!query.empty()) query += anyTerm ? " OR " : " ";
        query += '"';
        // A quote inside a phrase is written twice, or it would end the phrase early.
        for (char c : term) query += c == '"' ? std::string("\"\"") : std::string(1, c);
        query += '"';
    }
    return query;
}

}  // namespace jev::runtime
