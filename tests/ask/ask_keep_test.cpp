// Keeping texts and files: the text keep request's title and source, the multipart part byte for byte, the file's
// one-line summary, and what a selection opens the panel with.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "ask/ask_keep.h"
#include "ask/ask_selection.h"
#include "ask_panel_rig.h"
#include "platform/fake/fakes.h"
#include "support/temp_dir.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(AskKeepText, TitleAndSourceOfTheRequest) {
    // "e" with a combining acute accent is one character of two code points; a family emoji is one of seven.
    const std::string accented = "e\xCC\x81";
    // Three emoji held together by two zero width joiners, 18 bytes that a reader sees as one
    // character. A cut by bytes or code points would tear it apart.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    // 40 accented letters and 39 families make 79 characters, one below the limit. One more family
    // is the 80th and stays; the x after it is cut off.
    const std::string long79 = repeat(accented, 40) + repeat(family, 39);
    struct Case {
        const char* name;
        std::string text, source;
        std::string title, sourceUri;
    } cases[] = {
        {"a named program", "Buy seeds\nand water them", "Gedit", "From Gedit: Buy seeds", "app:Gedit"},
        {"this application's own selection", "Buy seeds\nand water them", "", "Buy seeds", "selection"},
        {"cut after 80 characters of emoji and combining marks", long79 + family + "x\nsecond", "",
         long79 + family, "selection"},
        {"blank lines skipped", "\n\r\n\nFirst seen\nnext", "", "First seen", "selection"},
        {"CR LF", "one\r\ntwo", "", "one", "selection"},
        {"line separator", "one\xE2\x80\xA8two", "", "one", "selection"},
        {"paragraph separator", "one\xE2\x80\xA9two", "", "one", "selection"},
        {"next line", "one\xC2\x85two", "", "one", "selection"},
        {"vertical tab and form feed", "\x0B\x0Cone\x0Ctwo", "", "one", "selection"},
        {"only line ends", "\n\n", "", "\n\n", "selection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The title is the first line that is not empty, with "From" and the program's name in
        // front when there is one. If the text is nothing but line ends, it serves as the title
        // itself. The content is always the text as given, blank lines included.
        const Json request = textKeepRequest(c.text, c.source);
        EXPECT_EQ(request, (Json{{"title", c.title}, {"content", c.text}, {"source_uri", c.sourceUri}}));
    }
    // Counts the title on its own, so the limit of 80 does not rest on the expected string alone.
    EXPECT_EQ(characterCount(textKeepRequest(long79 + family + "x", "").at("title").get<std::string>()), 80u);
}

TEST(AskKeepText, ASelectionIsTrimmedBeforeItsTitleIsTaken) {
    // Trimming takes the white space at both ends of the selection, not at the end of each line.
    // The two spaces after "beans" are inside the text and so remain in the title too.
    const auto origin = selectionOrigin({{}, "\n\n   Plant the beans  \nthen water\n\n"}, "Firefox", true);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->text, "Plant the beans  \nthen water");
    EXPECT_EQ(textKeepRequest(origin->text, origin->source)["title"], "From Firefox: Plant the beans  ");
}

TEST(AskKeepFile, TheMultipartBodyByteForByte) {
    // A fixed boundary, as a new one for each run could not be compared byte for byte.
    const std::string boundary = "jev-01234567-89AB-CDEF-0123-456789ABCDEF";
    struct Case {
        const char* name;
        std::string fileName, content;
        std::string expected;
    } cases[] = {
        {"an empty file", "empty.txt", "",
         "--jev-01234567-89AB-CDEF-0123-456789ABCDEF\r\n"
         "Content-Disposition: form-data; name=\"file\"; filename=\"empty.txt\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n"
         "\r\n--jev-01234567-89AB-CDEF-0123-456789ABCDEF--\r\n"},
        {"double quotes dropped", "say \"hi\".txt", "hi",
         "--jev-01234567-89AB-CDEF-0123-456789ABCDEF\r\n"
         "Content-Disposition: form-data; name=\"file\"; filename=\"say hi.txt\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n"
         "hi\r\n--jev-01234567-89AB-CDEF-0123-456789ABCDEF--\r\n"},
        {"a line feed, a carriage return, a tab and a backslash dropped",
         "a\nContent-Type: text/html\r\n\tb\\c.txt", "x",
         "--jev-01234567-89AB-CDEF-0123-456789ABCDEF\r\n"
         "Content-Disposition: form-data; name=\"file\"; filename=\"aContent-Type: text/htmlbc.txt\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n"
         "x\r\n--jev-01234567-89AB-CDEF-0123-456789ABCDEF--\r\n"},
        {"other characters kept", "Ünïcödé 'notes'.md", "",
         "--jev-01234567-89AB-CDEF-0123-456789ABCDEF\r\n"
         "Content-Disposition: form-data; name=\"file\"; filename=\"Ünïcödé 'notes'.md\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n"
         "\r\n--jev-01234567-89AB-CDEF-0123-456789ABCDEF--\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The head ends with the blank line that closes the part's headers, and the tail begins
        // with the line end that belongs to the boundary, not to the file. An empty file therefore
        // has nothing between the two. Dropping line ends from the name keeps it inside its
        // header: in the third row "Content-Type: text/html" stays a piece of the file name and
        // does not become a header.
        EXPECT_EQ(multipartHead(boundary, multipartFileName(c.fileName)) + c.content + multipartTail(boundary), c.expected);
    }
}

TEST(AskKeepFile, BoundariesAreFortyCharactersAndNew) {
    const std::string a = newMultipartBoundary(), b = newMultipartBoundary();
    // The four characters of "jev-" and the 36 of a UUID.
    EXPECT_EQ(a.size(), 40u);
    EXPECT_EQ(a.rfind("jev-", 0), 0u);
    // The search starts after the prefix, whose own "e" would otherwise be found.
    EXPECT_EQ(a.find_first_of("abcdef", 4), std::string::npos) << a;
    EXPECT_NE(a, b);
}

TEST(AskKeepFile, FileMetaSaysTypeSizeAndFolder) {
    TempDir dir("meta");
    std::filesystem::create_directories(dir.path() / "Reports");
    const auto report = dir.path() / "Reports" / "q3.txt";
    // Sizes count in steps of a thousand: 2,400,000 bytes are 2.4 MB, where steps of 1024 would
    // give about 2.3.
    std::ofstream(report) << std::string(2'400'000, 'x');
    const auto small = dir.path() / "Reports" / "note.txt";
    std::ofstream(small) << "abc";

    // Splits a summary at its middle dots. The separator is four bytes long, a space, the two
    // bytes of the dot in UTF-8 and a space, hence the step of 4.
    auto pieces = [](const std::string& line) {
        std::vector<std::string> out;
        std::size_t from = 0;
        for (std::size_t at; (at = line.find(" \u00B7 ", from)) != std::string::npos; from = at + 4)
            out.push_back(line.substr(from, at - from));
        out.push_back(line.substr(from));
        return out;
    };
    const auto big = pieces(fileMeta(report));
    ASSERT_EQ(big.size(), 3u) << fileMeta(report);
    // Only the presence of a type is checked, not its wording.
    EXPECT_FALSE(big[0].empty());
    EXPECT_EQ(big[1], "2.4 MB");
    EXPECT_EQ(big[2], "Reports");
    EXPECT_EQ(pieces(fileMeta(small)).at(1), "3 bytes");
    // Nothing of a file that cannot be looked at: the folder's name alone.
    EXPECT_EQ(fileMeta(dir.path() / "Reports" / "gone.txt"), "Reports");
}

// A file wins over text, and of several files the first is taken, after addresses that are not
// files have been passed over. The file's address is unescaped, so a%20b.txt becomes "a b.txt".
// The keep flag turns into the act "keep" or "ask" for a file and is carried as it is for a text.
TEST(AskSelection, FilesFirstThenTheTrimmedText) {
    struct Case {
        const char* name;
        SelectionContents contents;
        bool keep;
        // None means there is nothing to open the panel with. The wide space U+2003 counts as
        // white space too, so that row has no text left after trimming.
        std::optional<AskOrigin> origin;
    } cases[] = {
        {"three files: the first only", {{"file:///tmp/a%20b.txt", "file:///tmp/c.txt", "file:///tmp/d.txt"}, ""}, true,
         AskOrigin::fileAct("/tmp/a b.txt", "keep")},
        {"files and text: the files", {{"file:///tmp/c.txt"}, "some text"}, false, AskOrigin::fileAct("/tmp/c.txt", "ask")},
        {"a web address is no file", {{"https://example.com/x", "file:///tmp/c.txt"}, ""}, false,
         AskOrigin::fileAct("/tmp/c.txt", "ask")},
        {"text", {{}, "  hello\n"}, false, AskOrigin::selection("hello", "Gedit", false)},
        {"only spaces and line ends", {{}, " \n\t\u2003\n"}, true, std::nullopt},
        {"nothing", {{}, ""}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = selectionOrigin(c.contents, "Gedit", c.keep);
        ASSERT_EQ(got.has_value(), c.origin.has_value());
        // The check above has shown that both are empty here, so there is nothing to compare, and
        // reading either would be invalid.
        if (!got) continue;
        // Compared field by field, so a failure names the field that differs.
        EXPECT_EQ(got->kind, c.origin->kind);
        EXPECT_EQ(got->file, c.origin->file);
        EXPECT_EQ(got->act, c.origin->act);
        EXPECT_EQ(got->text, c.origin->text);
        EXPECT_EQ(got->source, c.origin->source);
        EXPECT_EQ(got->keep, c.origin->keep);
    }
}

// The desktop's action reads the selection and opens the panel for it, only while ask anywhere is on.
TEST(AskSelection, TheActionsOpenThePanelWhileAskAnywhereIsOn) {
    TempDir dir("take");
    const auto first = dir.path() / "first.txt";
    std::ofstream(first) << "one";
    // The selection is put into the script while the rig is being built, so it is in place before
    // either take below.
    AskRig r([&](HeadlessScript& s) {
        s.selection = {{"file://" + first.string(), "file://" + (dir.path() / "second.txt").string()}, ""};
    });
    fake<FakeWorkspace>(r.f.platform->workspace).frontmostApp = "Gedit";
    // The switch is off in a new rig. Pumping before the check gives a panel that was wrongly
    // queued the chance to appear.
    r.ask->take(false);
    pumpMainPending();
    EXPECT_EQ(r.window(), nullptr) << "ask anywhere is off";

    // Written straight to the stored setting, without setOn. The action has to look at the setting
    // when it is called, because the same rig goes on with the same selection.
    r.f.app->defaults().setBool("askAnywhereEnabled", true);
    r.ask->take(false);
    pumpMainPending();
    ASSERT_NE(r.window(), nullptr);
    // The second file of the selection is left out here as well.
    EXPECT_EQ(r.ask->panel().currentFile(), first);
}

}  // namespace
}  // namespace jev::test
