/*
 * Trims, measures, cuts, lower-cases and repairs UTF-8 text held as bytes. Two layers carry the
 * work: nextCodePoint and previousCodePoint step over code points for trimming, validation and
 * repair, while forEachCharacterEnd reports grapheme boundaries for counting, prefixes and
 * splitting. The boundary walk shares one ICU iterator per thread, so it must not be started again
 * from inside a visit callback. Offsets are byte offsets throughout, though ICU takes them as
 * int32_t, so a text handed to it has to be shorter than 2 GiB.
 */
#include "app/text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace jev {

namespace {

// The code point that starts at `i`, and where the next one starts. Invalid sequences answer a negative value
// and step over at least one byte.
UChar32 nextCodePoint(std::string_view text, std::size_t& i) {
    // U8_NEXT is given the length, so a NUL byte is an ordinary code point here and does not end
    // the text.
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(pos);
    return c;
}

// The mirror of nextCodePoint: `end` is one past the code point and moves back to its start. The
// caller must pass an `end` above zero, since U8_PREV reads the byte before it without a check.
UChar32 previousCodePoint(std::string_view text, std::size_t& end) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(end);
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, pos, c);
    end = static_cast<std::size_t>(pos);
    return c;
}

template <typename Pred>
std::string trimCodePoints(std::string_view text, Pred isTrimmed) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        UChar32 c = nextCodePoint(text, next);
        // An ill-formed byte is never trimmed; it ends the trimming on its side and stays in the
        // result.
        if (c < 0 || !isTrimmed(c)) break;
        begin = next;
    }
    std::size_t end = text.size();
    // Stopping at `begin` keeps a text of nothing but trimmed characters from being walked twice:
    // `begin` is then already at the end and the result is empty.
    while (end > begin) {
        std::size_t prev = end;
        UChar32 c = previousCodePoint(text, prev);
        if (c < 0 || !isTrimmed(c)) break;
        end = prev;
    }
    return std::string(text.substr(begin, end - begin));
}

// Character (grapheme cluster) boundaries are found with one break iterator per thread: creating one loads
// rule data, which is too slow to repeat for every call.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // A failed creation leaves a null pointer for the rest of the thread's life. It is not
        // tried again, and forEachCharacterEnd then takes its code point path.
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

// Calls visit(byteOffset) for each character boundary after the start, in order, until visit answers false.
template <typename Visit>
void forEachCharacterEnd(std::string_view text, Visit visit) {
    if (text.empty()) return;
    icu::BreakIterator* it = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (!it || U_FAILURE(status)) {
        // Without ICU data each code point counts as a character.
        if (ut) utext_close(ut);
        // The counts can differ on this path: "e" followed by a combining acute accent is two
        // characters here and one with ICU.
        std::size_t i = 0;
        while (i < text.size()) {
            nextCodePoint(text, i);
            if (!visit(i)) return;
        }
        return;
    }
    it->setText(ut, status);
    // Over a UTF-8 UText the iterator answers native indexes, which are byte offsets, so a
    // boundary can be used directly in substr.
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
        if (!visit(static_cast<std::size_t>(b))) break;
    // Detach the iterator from the text before the text goes away.
    UText* empty = utext_openUTF8(nullptr, "", 0, &status);
    it->setText(empty, status);
    utext_close(empty);
    utext_close(ut);
}

bool isSpaceOrTab(UChar32 c) { return c == 0x20 || c == 0x09; }

// Bytes outside A to Z pass through, including those of multi-byte sequences, so well-formed UTF-8
// stays well-formed and the process locale plays no part.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string trimWhitespaceAndNewlines(std::string_view text) {
    return trimCodePoints(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string trimSpacesAndTabs(std::string_view text) { return trimCodePoints(text, isSpaceOrTab); }

// Both are asked of whole transcripts (tens of megabytes): neither copies the text, and runs of ASCII are
// passed over eight bytes at a time.

bool isBlank(std::string_view text) {
    // Returns at the first visible or ill-formed code point, so only a blank text is read to its
    // end. An empty text is blank.
    std::size_t i = 0;
    while (i < text.size()) {
        const UChar32 c = nextCodePoint(text, i);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

bool isValidUtf8(std::string_view text) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t i = 0;
    while (i < text.size()) {
        for (std::uint64_t word; i + sizeof word <= text.size(); i += sizeof word) {
            // The copy avoids an unaligned read, as `i` can be at any offset.
            std::memcpy(&word, text.data() + i, sizeof word);
            // Every non-ASCII byte has its top bit set, so a zero result means eight ASCII bytes.
            if (word & kHighBits) break;
        }
        if (i == text.size()) break;
        // Reached with a non-ASCII byte within the next eight, or with fewer than eight bytes
        // left. Ten ASCII bytes take one word step and then two single steps.
        if (static_cast<unsigned char>(text[i]) < 0x80) ++i;
        else if (nextCodePoint(text, i) < 0) return false;
    }
    return true;
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

std::string toLowerUnicode(std::string_view text) {
    // The conversion puts U+FFFD in place of ill-formed sequences, so the result is well-formed
    // but may differ in length from the input.
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    forEachCharacterEnd(text, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
    // Needed because the callback takes a boundary before it tests the count, so a zero would
    // still yield one character.
    if (count == 0) return {};
    std::size_t end = 0;
    std::size_t seen = 0;
    forEachCharacterEnd(text, [&](std::size_t boundary) {
        end = boundary;
        // For a count of 2 the first boundary gives 1 < 2 and goes on, the second gives 2 < 2 and
        // stops with `end` after the second character. A shorter text runs out first and is
        // returned whole.
        return ++seen < count;
    });
    return std::string(text.substr(0, end));
}

// The pieces view `text`, so its bytes must outlive them. They touch without gaps, and joined in
// order they give the text back.
std::vector<std::string_view> splitCharacters(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    forEachCharacterEnd(text, [&](std::size_t boundary) {
        out.push_back(text.substr(start, boundary - start));
        start = boundary;
        return true;
    });
    return out;
}

std::string replacingInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        // A failed step has still moved `i` past the bad bytes, so the loop goes on. One stray
        // byte between "a" and "b" turns 3 bytes into 5, which is why the reserved size is only a
        // starting point.
        if (nextCodePoint(text, i) < 0)
            out.append("\xEF\xBF\xBD");
        else
            out.append(text.substr(start, i - start));
    }
    return out;
}

// Resuming after the inserted value keeps the loop finite when the value contains the token: "a"
// to "aa" in "aa" replaces at 0, resumes at 2, replaces there and ends with "aaaa". Neither view
// may point into `text`, which changes underneath them.
void replaceAll(std::string& text, std::string_view token, std::string_view value) {
    if (token.empty()) return;
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        // After a trailing separator `start` equals the size, which substr accepts, so "a," ends
        // with an empty piece.
        start = at + 1;
    }
}

}  // namespace jev
