// Managed blocks: insert or replace one block, compose an owned file, test for a name, remove blocks.
#include "app/text.h"
#include "fileguard/managed_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>


namespace jev::ManagedText {

namespace {

// A hyphen, underscore, letter, mark or number right after a name means that the name goes on, so
// jev-domo-id-1 is not found in jev-domo-id-12. The test for c >= 0 keeps the negative value that
// U8_NEXT gives for a malformed sequence away from the category lookup.
bool isNameContinuation(UChar32 c) {
    if (c == '-' || c == '_') return true;
    return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool holds(std::string_view line, std::string_view word) { return line.find(word) != std::string_view::npos; }

}  // namespace

std::size_t occurrences(std::string_view text, std::string_view needle) {
    // An empty needle would be found at the same place again and again, and the loop below would
    // not end.
    if (needle.empty()) return 0;
    std::size_t count = 0;
    // The search resumes behind each hit, so "aaa" holds "aa" once.
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', from)) {
        lines.emplace_back(text.substr(from, at - from));
        from = at + 1;
    }
    // What follows the last separator is added even when it is empty: a text of two lines with a
    // final newline gives three entries, the last one empty, and joinLines then restores that
    // newline.
    lines.emplace_back(text.substr(from));
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::optional<std::string> blockName(std::string_view line) {
    const std::size_t at = line.find(GuidanceDedup::startWord);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = line.substr(at + GuidanceDedup::startWord.size());
    const std::size_t first = rest.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t stop = rest.find(' ', first);
    // A nameless marker in an HTML comment gives "-->" here. That lacks the prefix, so
    // removingBlocks treats the block as one to remove.
    return std::string(rest.substr(first, stop == std::string_view::npos ? std::string_view::npos : stop - first));
}

std::string block(std::string_view original, std::string_view start, std::string_view end, std::string_view block) {
    const std::size_t starts = occurrences(original, start);
    const std::size_t ends = occurrences(original, end);
    // Once the counts are equal, only 0 and 1 pass: 0 leads to appending the block, 1 to replacing
    // it.
    if (starts != ends || starts >= 2) throw Unsafe(kIncompleteOrDuplicated);
    const std::string body = trimWhitespaceAndNewlines(block);

    if (starts == 1) {
        const std::size_t startAt = original.find(start);
        // The search begins behind the start marker, so an end marker that stands before it is not
        // taken for the close of the block.
        const std::size_t endAt = original.find(end, startAt + start.size());
        if (endAt == std::string_view::npos) throw Unsafe(kEndBeforeStart);
        std::string out(original.substr(0, startAt));
        out += body;
        out += original.substr(endAt + end.size());
        if (out.empty() || out.back() != '\n') out += '\n';
        return out;
    }

    const std::string rest = trimWhitespaceAndNewlines(original);
    if (rest.empty()) return body + "\n";
    return rest + "\n\n" + body + "\n";
}

std::string ownedFile(std::string_view frontMatter, std::string_view block) {
    return "---\n" + trimWhitespaceAndNewlines(frontMatter) + "\n---\n\n" + trimWhitespaceAndNewlines(block) + "\n";
}

bool names(std::string_view marker, std::string_view text) {
    if (marker.empty()) return false;
    for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + marker.size())) {
        const std::size_t after = at + marker.size();
        if (after == text.size()) return true;
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + after);
        // Four bytes are the longest UTF-8 sequence, so this window holds one whole character and
        // its length fits int32_t however long the text is.
        const auto length = static_cast<int32_t>(std::min<std::size_t>(4, text.size() - after));
        int32_t i = 0;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // An invalid byte sequence is no letter: the name ends there.
        if (!isNameContinuation(c)) return true;
    }
    return false;
}

std::optional<std::string> removingBlocks(std::string_view original, std::string_view marker) {
    using GuidanceDedup::endWord;
    using GuidanceDedup::namePrefix;
    using GuidanceDedup::startWord;
    if (occurrences(original, startWord) != occurrences(original, endWord)) throw Unsafe(kRemovalIncomplete);

    enum class State { outside, insideKept, insideRemoved };
    State state = State::outside;
    bool removed = false;
    std::vector<std::string> kept;
    for (std::string& line : splitLines(original)) {
        switch (state) {
            case State::outside:
                if (holds(line, startWord)) {
                    const std::optional<std::string> name = blockName(line);
                    // With marker jev-domo-jev, a block named jev-domo-x is kept, while one named
                    // "notes" or without a name is removed.
                    const bool anotherInstall = name && name->starts_with(namePrefix) && *name != marker;
                    if (anotherInstall) {
                        kept.push_back(std::move(line));
                        state = State::insideKept;
                    } else {
                        state = State::insideRemoved;
                    }
                } else if (holds(line, endWord)) {
                    throw Unsafe(kRemovalEndBeforeStart);
                } else {
                    kept.push_back(std::move(line));
                }
                break;
            // Inside a block only the end word counts. A further start line does not nest: it is
            // kept or dropped like the lines around it.
            case State::insideKept:
                if (holds(line, endWord)) state = State::outside;
                kept.push_back(std::move(line));
                break;
            case State::insideRemoved:
                if (holds(line, endWord)) {
                    state = State::outside;
                    removed = true;
                }
                break;
        }
    }
    // Equal counts do not prove that each block closes. When one line holds both words, the walk
    // enters the block there without looking for the end word on that line, and can reach the end
    // of the text still inside.
    if (state != State::outside) throw Unsafe(kRemovalIncomplete);
    // Answering none here, before the trimming below, leaves a text without such blocks exactly as
    // it was, outer blank lines included.
    if (!removed) return std::nullopt;
    const std::string out = trimWhitespaceAndNewlines(joinLines(kept));
    if (out.empty()) return std::string();
    return out + "\n";
}

}  // namespace jev::ManagedText

namespace jev::GuidanceDedup {

std::optional<std::string> removingOurs(std::string_view original, const std::vector<std::string>& markers) {
    std::string current(original);
    bool removed = false;
    for (const std::string& marker : markers) {
        if (std::optional<std::string> next = ManagedText::removingBlocks(current, marker)) {
            // The next name is looked for in the reduced text. Blocks without the prefix already
            // go in the first pass, whichever marker comes first.
            current = std::move(*next);
            removed = true;
        }
        if (current.empty()) break;
    }
    if (!removed) return std::nullopt;
    return current;
}

}  // namespace jev::GuidanceDedup
