// Managed blocks: inserting and replacing one block byte for byte, owned files, whole-name tests, and removal of
// the application's blocks with other installs' blocks left alone.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "fileguard/managed_text.h"

namespace jev::fileguard::test {
namespace {

namespace mt = jev::ManagedText;

// Checks the functions that put one managed block into a text, build a file around a block,
// compare names, and take blocks out again. Inserting works on exact marker strings given by the
// caller, while removal reads the name from each marker line and decides whose block it is. Tables
// compare results byte for byte, with a thrown Unsafe and an empty optional turned into text so
// that they fit the same column.
std::string hashStart(const std::string& name) { return "# JEV DOMO MANAGED START " + name; }
std::string hashEnd(const std::string& name) { return "# JEV DOMO MANAGED END " + name; }
std::string hashBlock(const std::string& name, const std::string& body) {
    return hashStart(name) + "\n" + body + "\n" + hashEnd(name);
}
std::string mdStart(const std::string& name) { return "<!-- JEV DOMO MANAGED START " + name + " -->"; }
std::string mdEnd(const std::string& name) { return "<!-- JEV DOMO MANAGED END " + name + " -->"; }
std::string mdBlock(const std::string& name, const std::string& body) {
    return mdStart(name) + "\n" + body + "\n" + mdEnd(name);
}

// The text a call answers, or the sentence it throws.
template <typename Fn>
std::string outcome(Fn&& fn) {
    try {
        return fn();
    } catch (const mt::Unsafe& unsafe) {
        // Unsafe alone becomes text; another exception leaves here and fails the test.
        return "Unsafe: " + unsafe.message();
    }
}
std::string unsafe(const char* sentence) { return std::string("Unsafe: ") + sentence; }

const std::string kName = "jev-domo-jev";
const std::string kStart = hashStart(kName);
const std::string kEnd = hashEnd(kName);
// The white space around this block must not reach the file: the calls pass kNew, the expected
// texts hold kNewBody.
const std::string kNew = "\n\n  " + hashBlock(kName, "url = \"new\"") + "  \n\n";
const std::string kNewBody = hashBlock(kName, "url = \"new\"");

struct BlockCase {
    const char* what;
    std::string original;
    std::string expected;  // or "Unsafe: <sentence>"
};

TEST(ManagedTextBlock, InsertsAndReplacesByteForByte) {
    const std::string old = hashBlock(kName, "url = \"old\"");
    // Replacement covers the bytes from the start marker to the end marker, so the x and y on the
    // marker lines and the carriage returns outside stay. Without markers the old text is trimmed,
    // then one blank line and the block follow. The result ends in a newline, added when the block
    // was last and not doubled when one is there. Each marker must occur exactly once; the case
    // with the end above the start passes that count and fails on the order.
    const std::vector<BlockCase> cases = {
        {"empty text", "", kNewBody + "\n"},
        {"white space only", " \n\t\n\n", kNewBody + "\n"},
        {"no markers, several final newlines", "model = \"o3\"\n\n\n\n", "model = \"o3\"\n\n" + kNewBody + "\n"},
        {"no markers, leading blank lines", "\n\n  \nmodel = 1", "model = 1\n\n" + kNewBody + "\n"},
        {"replaced in place, blank lines around kept", "top\n\n\n" + old + "\n\n\nbottom\n",
         "top\n\n\n" + kNewBody + "\n\n\nbottom\n"},
        {"replaced at the very end, final newline added", "top\n" + old, "top\n" + kNewBody + "\n"},
        {"nothing after the end marker but its newline", "top\n" + old + "\n", "top\n" + kNewBody + "\n"},
        {"text on the marker lines around the markers stays", "x " + old + " y\n", "x " + kNewBody + " y\n"},
        {"CRLF file keeps its line ends outside the block",
         "top\r\n\r\n" + kStart + "\r\nold\r\n" + kEnd + "\r\n\r\nbottom\r\n",
         "top\r\n\r\n" + kNewBody + "\r\n\r\nbottom\r\n"},
        {"start without end", "top\n" + kStart + "\nold\n", unsafe(mt::kIncompleteOrDuplicated)},
        {"end without start", "top\n" + kEnd + "\n", unsafe(mt::kIncompleteOrDuplicated)},
        {"two blocks", old + "\n\n" + old + "\n", unsafe(mt::kIncompleteOrDuplicated)},
        {"end above start", kEnd + "\nold\n" + kStart + "\n", unsafe(mt::kEndBeforeStart)},
        // A block inside a block counts two start markers.
        {"block inside a block", kStart + "\n" + old + "\n" + kEnd + "\n", unsafe(mt::kIncompleteOrDuplicated)},
        // Our name is a leading part of another install's name: plain counting sees two blocks, and the
        // other install's block is not touched.
        {"name that is a prefix of another block's name",
         hashBlock(kName + "x", "theirs") + "\n\n" + old + "\n", unsafe(mt::kIncompleteOrDuplicated)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { return mt::block(c.original, kStart, kEnd, kNew); }), c.expected) << c.what;
    }
}

TEST(ManagedTextBlock, MarkdownMarkersWork) {
    const std::string original = "# Notes\n\n" + mdBlock("jev-domo-id-abc", "old") + "\n\nMine.\n";
    // The markers are plain arguments, so the same code serves the Markdown comment form, and #
    // Notes is ordinary text.
    EXPECT_EQ(mt::block(original, mdStart("jev-domo-id-abc"), mdEnd("jev-domo-id-abc"), mdBlock("jev-domo-id-abc", "new")),
              "# Notes\n\n" + mdBlock("jev-domo-id-abc", "new") + "\n\nMine.\n");
}

TEST(ManagedTextOwnedFile, FrontMatterAndBlock) {
    // Both parts are trimmed, the front matter is set between two --- lines, and one blank line
    // separates it from the block.
    EXPECT_EQ(mt::ownedFile("\napplyTo: '**'\n\n", "\n" + mdBlock("jev-domo-id-abc", "guide") + "\n\n"),
              "---\napplyTo: '**'\n---\n\n" + mdBlock("jev-domo-id-abc", "guide") + "\n");
}

TEST(ManagedTextNames, WholeNamesOnly) {
    struct Case {
        const char* what;
        std::string text;
        bool expected;
    };
    // The character after the name decides: a letter, digit, hyphen, underscore or combining mark
    // means a longer name. The byte escapes are é and a combining accent in UTF-8, so a check for
    // ASCII letters would not be enough. A rejected hit must not end the search, or the whole name
    // after jev-domo-jevx would be missed.
    const std::vector<Case> cases = {
        {"followed by a letter", hashStart("jev-domo-jevx"), false},
        {"followed by a digit", hashStart("jev-domo-jev2"), false},
        {"followed by -", hashStart("jev-domo-jev-2"), false},
        {"followed by _", hashStart("jev-domo-jev_2"), false},
        {"followed by a non-ASCII letter", hashStart("jev-domo-jev\xC3\xA9"), false},
        {"followed by a combining mark", hashStart("jev-domo-jev\xCC\x81"), false},
        {"ends the text", hashStart("jev-domo-jev"), true},
        {"followed by a space and -->", mdStart("jev-domo-jev"), true},
        {"followed by a quote", "'jev-domo-jev'", true},
        {"followed by a line break", hashStart("jev-domo-jev") + "\n", true},
        {"followed by a carriage return", hashStart("jev-domo-jev") + "\r\n", true},
        {"a longer name first, the whole name later", hashStart("jev-domo-jevx") + "\n" + hashEnd("jev-domo-jev") + "\n",
         true},
        {"what comes before is not examined", "xjev-domo-jev ", true},
        {"absent", "nothing here", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mt::names("jev-domo-jev", c.text), c.expected) << c.what;
    EXPECT_FALSE(mt::names("", "anything"));
}

TEST(ManagedTextBlockName, SpacesSeparateOnly) {
    EXPECT_EQ(mt::blockName("# JEV DOMO MANAGED START   jev-domo-a  tail"), "jev-domo-a");
    // A carriage return is no separator, so it sticks to a name that ends the line; in the
    // Markdown form below, the space before --> has already ended the name. The CRLF removal cases
    // depend on this difference.
    EXPECT_EQ(mt::blockName("# JEV DOMO MANAGED START jev-domo-a\r"), "jev-domo-a\r");
    EXPECT_EQ(mt::blockName(mdStart("jev-domo-a") + "\r"), "jev-domo-a");
    EXPECT_EQ(mt::blockName("# JEV DOMO MANAGED START\tjev-domo-a"), "\tjev-domo-a");
    EXPECT_EQ(mt::blockName("# JEV DOMO MANAGED START   "), std::nullopt);
    EXPECT_EQ(mt::blockName("no word"), std::nullopt);
}

// nullopt is written as "nil".
std::string shown(const std::optional<std::string>& text) { return text ? *text : "nil"; }

TEST(ManagedTextRemoval, RemovesOursAndKeepsOtherInstalls) {
    const std::string me = "jev-domo-id-me";
    const std::string other = "jev-domo-id-other";
    struct Case {
        const char* what;
        std::string original;
        std::string expected;  // "nil", a text, or "Unsafe: ..."
    };
    // In the first case three blocks go: the wanted name, legacy for lacking the jev-domo- prefix,
    // and the nameless one. The blank line above them stays and the ends of the text are trimmed.
    // In the CRLF Markdown case keep loses its carriage return to that trimming and gets a plain
    // newline. With nested blocks the inner end line comes first, which leaves the outer end line
    // without a start, so the text is refused.
    const std::vector<Case> cases = {
        {"wanted, unprefixed and nameless blocks go; another install's stays",
         "\ntop\n\n" + mdBlock(other, "theirs") + "\n\nmid\n\n" + mdBlock(me, "mine") + "\n" +
             hashBlock("legacy", "old") + "\n# JEV DOMO MANAGED START\nnameless\n# JEV DOMO MANAGED END\ntail\n\n",
         "top\n\n" + mdBlock(other, "theirs") + "\n\nmid\n\ntail\n"},
        {"only our block: nothing left", "\n" + mdBlock(me, "mine") + "\n\n", ""},
        {"only another install's block", mdBlock(other, "theirs") + "\n", "nil"},
        {"no block at all", "just text\n", "nil"},
        {"a prefixed name that only starts with ours belongs to another install", mdBlock(me + "2", "x") + "\n", "nil"},
        {"a stray start word inside our block leaves our end marker stray",
         "a\n" + mdStart(me) + "\nsays JEV DOMO MANAGED START in prose\n" + mdEnd(me) + "\nb\n" + mdEnd(me) + "\n",
         unsafe(mt::kRemovalEndBeforeStart)},
        {"CRLF comment line: the name carries the carriage return, so the block is another install's",
         hashStart(me) + "\r\nx\r\n" + hashEnd(me) + "\r\n", "nil"},
        {"CRLF Markdown line: the bare name, removed", "keep\r\n" + mdStart(me) + "\r\nx\r\n" + mdEnd(me) + "\r\n",
         "keep\n"},
        {"start word without an end word", "a\n" + mdStart(me) + "\nb\n", unsafe(mt::kRemovalIncomplete)},
        {"end word alone outside any block", "a\n" + mdEnd(me) + "\n" + mdBlock(me, "x") + "\n" + mdStart(me) + "\n",
         unsafe(mt::kRemovalEndBeforeStart)},
        {"a line with both words opens a block that never closes",
         "a\n# JEV DOMO MANAGED START " + me + " JEV DOMO MANAGED END " + me + "\nb\n", unsafe(mt::kRemovalIncomplete)},
        {"a block inside another install's block", mdStart(other) + "\n" + mdBlock(me, "x") + "\n" + mdEnd(other) + "\n",
         unsafe(mt::kRemovalEndBeforeStart)},
        {"a block inside our block", mdStart(me) + "\n" + mdBlock(other, "x") + "\n" + mdEnd(me) + "\n",
         unsafe(mt::kRemovalEndBeforeStart)},
    };
    for (const auto& c : cases) {
        // The three answers must stay apart: nil means there was nothing to remove, an empty text
        // means nothing is left, and Unsafe means the markers do not pair up.
        EXPECT_EQ(outcome([&] { return shown(mt::removingBlocks(c.original, me)); }), c.expected) << c.what;
    }
}

TEST(GuidanceDedupRemovingOurs, SeveralNamesInOrder) {
    // Each removal takes a block and its own line break but not the blank lines around it, so
    // three blank lines remain between top and the last block.
    const std::string text = "top\n\n" + hashBlock("jev-domo-old", "a") + "\n\n" + hashBlock("jev-domo-jev", "b") +
                             "\n\n" + hashBlock("jev-domo-other", "c") + "\n";
    // The first name takes nothing out of this text, the second and third do; another install's block stays.
    EXPECT_EQ(shown(GuidanceDedup::removingOurs(text, {"jev-domo-none", "jev-domo-old", "jev-domo-jev"})),
              "top\n\n\n\n" + hashBlock("jev-domo-other", "c") + "\n");
    EXPECT_EQ(shown(GuidanceDedup::removingOurs(text, {})), "nil");
    EXPECT_EQ(shown(GuidanceDedup::removingOurs(text, {"jev-domo-none"})), "nil");
    // The first name empties the text and the second then finds nothing; the answer must stay the
    // empty text and not fall back to nil, which would read as unchanged.
    EXPECT_EQ(shown(GuidanceDedup::removingOurs(hashBlock("jev-domo-jev", "b") + "\n", {"jev-domo-jev", "jev-domo-x"})),
              "");
    // The unclosed start line at the end stops the whole call, even though the jev-domo-jev block
    // above it is complete.
    EXPECT_EQ(outcome([&] { return shown(GuidanceDedup::removingOurs(text + kStart + "\n", {"jev-domo-jev"})); }),
              unsafe(mt::kRemovalIncomplete));
}

}  // namespace
}  // namespace jev::fileguard::test
