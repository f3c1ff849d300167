#include "app/text.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace jev {
namespace {

TEST(TextTrim, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"  hello \t\n", "hello"},
        {"\u00A0\u2028x y\u3000", "x y"},         // no-break space, line separator, ideographic space
        {"\r\n\v\f\u0085a\u2029", "a"},           // CR LF VT FF NEL, paragraph separator
        {"\u200Bzero\u200B", "\u200Bzero\u200B"},  // zero-width space is not White_Space
        {" \xFF ", "\xFF"},                        // an invalid byte stops the trim, never crashes
        {" \u2003 ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trimWhitespaceAndNewlines(c.input), c.expected) << c.input;
    EXPECT_EQ(trimSpacesAndTabs(" \t\nx\u00A0 \t"), "\nx\u00A0");
    EXPECT_TRUE(isBlank("\u00A0\n\u3000"));
    EXPECT_FALSE(isBlank(" . "));
}

TEST(TextUtf8, ValidityIsFoundWhereverTheBadByteSitsInALongText) {
    const std::string ascii(37, 'a');  // longer than a few eight-byte words, not a multiple of eight
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {ascii, true},
        {ascii + "\u00e9" + ascii + "\U0001F600", true},
        {ascii + "\xFF", false},                       // a byte that starts nothing, at the very end
        {"\xC3" + ascii, false},                       // a lead byte without its continuation
        {ascii.substr(0, 8) + "\x80" + ascii, false},  // a continuation byte right after a whole word
        {ascii + "\xC0\xAF", false},                   // an overlong form of '/'
        {ascii + "\xED\xA0\x80", false},               // a UTF-16 surrogate written as UTF-8
        {ascii + "\xF4\x90\x80\x80", false},           // above U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
}

TEST(TextTrim, BlankMeansOnlyWhiteSpaceHoweverLong) {
    const std::string spaces(100000, ' ');
    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank(spaces + "\n\u3000" + spaces));
    EXPECT_FALSE(isBlank(spaces + "x" + spaces));
    EXPECT_FALSE(isBlank(spaces + "\xFF"));  // an invalid byte is not white space
}

TEST(TextCharacters, CountsUserPerceivedCharacters) {
    struct Case {
        const char* input;
        std::size_t count;
    } cases[] = {
        {"abc", 3},
        {"e\u0301", 1},                                                 // e + combining acute
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},              // family: ZWJ sequence
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},                // two flags
        {"\U0001F44D\U0001F3FD!", 2},                                   // thumbs up with skin tone, then "!"
        {"\r\n", 1},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(characterCount(c.input), c.count) << c.input;
}

TEST(TextCharacters, PrefixNeverSplitsACharacter) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    EXPECT_EQ(prefixCharacters("ab" + family + "cd", 3), "ab" + family);
    EXPECT_EQ(prefixCharacters("cafe\u0301s", 4), "cafe\u0301");
    EXPECT_EQ(prefixCharacters("abc", 10), "abc");
    EXPECT_EQ(prefixCharacters("abc", 0), "");
    // Invalid bytes count as characters of their own and are cut between, not inside.
    EXPECT_EQ(prefixCharacters("a\xFF\xFE" "b", 2), "a\xFF");
}

TEST(TextCharacters, SplitsIntoCharacters) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string text = "e\u0301" + family + "\r\nx\xFF";
    const auto pieces = splitCharacters(text);
    const std::vector<std::string_view> expected = {"e\u0301", family, "\r\n", "x", "\xFF"};
    EXPECT_EQ(pieces, expected);
    EXPECT_TRUE(splitCharacters("").empty());
}

TEST(TextUtf8, InvalidSequencesBecomeReplacementCharacters) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"caf\xC3\xA9", "caf\u00E9"},
        {"a\xFF" "b", "a\uFFFDb"},
        {"\xE2\x82", "\uFFFD"},                 // a truncated sequence is one maximal subpart
        {"\xE2\x82x\xE2\x82\xAC", "\uFFFDx\u20AC"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},          // an overlong form: each byte on its own
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(replacingInvalidUtf8(c.input), c.expected) << c.input;
}

TEST(TextCase, LowerCasing) {
    EXPECT_EQ(toLowerAscii("ÄBC-Xy"), "Äbc-xy");
    EXPECT_EQ(toLowerUnicode("ÄBC-ΣΑΣ"), "äbc-σας");
}

}  // namespace
}  // namespace jev
