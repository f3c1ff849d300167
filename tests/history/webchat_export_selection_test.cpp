// What is taken from a web-chat export and what it lists: member verdicts and selection, declared sizes and
// limits, the upload's name, the refusal sentences, and the conversations read one element at a time.
#include "history/webchat_export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "history/webchat_export_json.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jev::WebChatExportSelection {
namespace {

using Strings = std::vector<std::string>;

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(WebChatExportSelection, VerdictOnMemberPaths) {
    // The base name decides first whether a member is a candidate, with case respected; the path
    // is judged for candidates, which is why "../images/photo.png" is ignored and not unsafe. The
    // length limit is in bytes and inclusive: "/conversations.json" takes 19, so 1,005 letters
    // before it make exactly 1,024 and 1,006 make one too many.
    struct Case {
        std::string path;
        Verdict expected;
    } cases[] = {
        {"conversations.json", Verdict::plain},
        {"export/data/conversations.json", Verdict::plain},
        {"conversations-1.json", Verdict::numbered},
        {"a/conversations-0042.json", Verdict::numbered},
        {"conversations-.json", Verdict::ignored},
        {"conversations-1a.json", Verdict::ignored},
        {"conversations-\u0661.json", Verdict::ignored},  // an Arabic-Indic digit is not an ASCII digit
        {"Conversations.json", Verdict::ignored},
        {"conversations.json/", Verdict::ignored},        // a folder entry
        {"conversations.JSON", Verdict::ignored},
        {"images/photo.png", Verdict::ignored},
        {"__MACOSX/conversations.json", Verdict::ignored},
        {"x/__MACOSX/y/conversations-2.json", Verdict::ignored},
        {"export/../conversations.json", Verdict::unsafe},
        {"a//conversations.json", Verdict::unsafe},
        {"/conversations.json", Verdict::unsafe},
        {"-x/conversations.json", Verdict::unsafe},
        {"./conversations.json", Verdict::unsafe},
        {"a/\x01/conversations.json", Verdict::unsafe},
        {"a\x7F/conversations-3.json", Verdict::unsafe},
        {"a\tb/conversations.json", Verdict::unsafe},
        {"../images/photo.png", Verdict::ignored},  // not a candidate, so never refused
        {"caf\u00E9/conversations.json", Verdict::plain},
        {"..a/.b./conversations.json", Verdict::plain},  // dots inside names are names
        {repeat("a", 1024 - 19) + "/conversations.json", Verdict::plain},  // 1,024 bytes
        {repeat("a", 1025 - 19) + "/conversations.json", Verdict::unsafe},  // 1,025 bytes
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.path), c.expected) << c.path;
}

TEST(WebChatExportSelection, SelectPrefersCanonicalAndSortsOrRefuses) {
    using Outcome = std::variant<Strings, Refusal>;
    Strings numbered512, numbered513;
    // Builds both listings in one go: the first stops at 512 names, the most that select()
    // accepts, and the second holds one more.
    for (int i = 1; i <= 513; ++i) {
        if (i <= 512) numbered512.push_back("conversations-" + std::to_string(i) + ".json");
        numbered513.push_back("conversations-" + std::to_string(i) + ".json");
    }
    // The result comes in string order, not by number: "conversations-10.json" sorts before
    // "conversations-2.json", so the expectation has to be sorted the same way.
    Strings sorted512 = numbered512;
    std::sort(sorted512.begin(), sorted512.end());
    // An outcome is either the chosen members or a refusal, and refusals compare with their
    // detail. With two unsafe paths in a listing, the one named is therefore the first in listing
    // order.
    struct Case {
        const char* name;
        Strings listing;
        Outcome expected;
    } cases[] = {
        {"canonical beats numbered", {"conversations-1.json", "b/conversations.json", "a/conversations.json"},
         Strings{"a/conversations.json", "b/conversations.json"}},
        {"numbered in string order", {"conversations-2.json", "chat.html", "conversations-10.json"},
         Strings{"conversations-10.json", "conversations-2.json"}},
        {"a repeated line counts once", {"conversations.json", "conversations.json"}, Strings{"conversations.json"}},
        {"only under __MACOSX", {"__MACOSX/conversations.json", "__MACOSX/._conversations.json"},
         Refusal::notAnExport()},
        {"nothing", {}, Refusal::notAnExport()},
        {"the first unsafe one ends it",
         {"conversations.json", "a//conversations.json", "/conversations.json"},
         Refusal::unsafeMember("a//conversations.json")},
        {"unsafe among ignored", {"images/a.png", "-x/conversations-1.json"},
         Refusal::unsafeMember("-x/conversations-1.json")},
        {"512 pass", numbered512, sorted512},
        {"513 are too many", numbered513, Refusal::tooManyMembers(513)},
        {"513 numbered beside one canonical", [&] {
             // The limit applies to what would be taken, not to what is listed: one canonical file
             // sets all 513 numbered ones aside, so their number no longer matters.
             Strings l = numbered513;
             l.push_back("conversations.json");
             return l;
         }(),
         Strings{"conversations.json"}},
    };
    for (const auto& c : cases) EXPECT_EQ(select(c.listing), c.expected) << c.name;
}

TEST(WebChatExportSelection, LinesAndBaseNames) {
    // Splits at line feeds alone and drops empty lines. A carriage return stays part of the line,
    // so "b\r\n" gives "b\r".
    EXPECT_EQ(lines("a\n\nb\r\n\n"), (Strings{"a", "b\r"}));
    EXPECT_EQ(lines(""), Strings{});
    EXPECT_EQ(lines("\n\n"), Strings{});
    // The base name is what follows the last slash, so a folder entry such as "a/b/" has an empty
    // one.
    struct Case {
        const char* path;
        const char* base;
    } cases[] = {
        {"a/b/conversations.json", "conversations.json"},
        {"conversations-3.json", "conversations-3.json"},
        {"a/b/", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(baseName(c.path), c.base) << c.path;
}

TEST(WebChatExportSelection, DeclaredSizesFromTheLongListing) {
    // In a member line the fourth field is the size, the sixth the compressed size and the tenth
    // the name. The two heading lines, the totals at the end and the line without a name have to
    // be passed over without upsetting the rest.
    const std::string listing =
        "Archive:  /dev/fd/0\n"
        "Zip file size: 2031 bytes, number of entries: 6\n"
        "-rw-r--r--  3.0 unx     1200 tx      300 defN 24-Jan-05 10:00 conversations.json\n"
        "-rw-r--r--  3.0 unx      900 tx      250 defN 24-Jan-05 10:00 a b/conversations.json\n"
        "-rw-r--r--  3.0 unx   +70 tx      70 stor 24-Jan-05 10:00 signed/conversations.json\n"
        "-rw-r--r--  3.0 unx       -1 tx        1 stor 24-Jan-05 10:00 negative/conversations.json\n"
        "-rw-r--r--  3.0 unx       12 tx      abc stor 24-Jan-05 10:00 badcsize/conversations.json\n"
        "-rw-r--r--  3.0 unx 9223372036854775807 tx 1 defN 24-Jan-05 10:00 huge/conversations.json\n"
        "-rw-r--r--  3.0 unx 9223372036854775808 tx 1 defN 24-Jan-05 10:00 past/conversations.json\n"
        "-rw-r--r--  3.0 unx 9223372036854775000 tx 1 defN 24-Jan-05 10:00 twice/conversations.json\n"
        "-rw-r--r--  3.0 unx 9223372036854775000 tx 1 defN 24-Jan-05 10:00 twice/conversations.json\n"
        "-rw-r--r--  3.0 unx       5 tx        5 stor 24-Jan-05 10:00  spaced/conversations.json\n"
        "-rw-r--r--  3.0 unx       7 tx        7 stor 24-Jan-05 10:00\n"
        "-rw-r--r--  3.0 unx       8 tx        8 stor 24-Jan-05 10:00 other.json\n"
        "6 files, 2107 bytes uncompressed, 626 bytes compressed:  70.3%\n";
    // Holds the names to look up. "other.json" is listed but not wanted, and
    // "missing/conversations.json" is wanted but not listed; neither may appear in the result.
    const std::set<std::string> wanted = {
        "conversations.json",        "a b/conversations.json",      "signed/conversations.json",
        "negative/conversations.json", "badcsize/conversations.json", "huge/conversations.json",
        "past/conversations.json",   "twice/conversations.json",    " spaced/conversations.json",
        "missing/conversations.json"};
    // A size that cannot be used leaves the name out instead of giving 0, so that check() can tell
    // it is missing. That happens for -1, for 9223372036854775808, which is one past the largest
    // value, and for a compressed size of "abc", although that field is not returned. A plus sign
    // is accepted: "+70" gives 70.
    const std::map<std::string, std::int64_t> expected = {
        {"conversations.json", 1200},
        {"a b/conversations.json", 900},  // the name keeps its space: the tenth field is the rest of the line
        {"signed/conversations.json", 70},
        {"huge/conversations.json", std::numeric_limits<std::int64_t>::max()},
        {"twice/conversations.json", std::numeric_limits<std::int64_t>::max()},  // the sum is held, not wrapped
        {" spaced/conversations.json", 5},  // the rest of the line after the ninth separator, unchanged
    };
    EXPECT_EQ(declaredSizes(listing, wanted), expected);
}

TEST(WebChatExportSelection, SizeChecksRoundMegabytesUp) {
    constexpr std::int64_t MiB = 1048576;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    using Sizes = std::map<std::string, std::int64_t>;
    // The limits depend on how many members are chosen: a single one may have 256 MiB, while each
    // of several may have 64 MiB. Sizes in refusals are rounded up, so one byte past 256 MiB is
    // reported as 257 and not as the limit itself. A member without a size is refused before any
    // limit is tried, even beside one of 300 MiB.
    struct Case {
        const char* name;
        Sizes sizes;
        Strings members;
        std::optional<Refusal> expected;
    } cases[] = {
        {"one at 256 MiB", {{"a", 256 * MiB}}, {"a"}, std::nullopt},
        {"one a byte past 256 MiB", {{"a", 256 * MiB + 1}}, {"a"}, Refusal::fileTooLarge(257)},
        {"one of 300 MB", {{"a", 300 * MiB}}, {"a"}, Refusal::fileTooLarge(300)},
        {"one declared near 2^63", {{"a", max}}, {"a"}, Refusal::fileTooLarge(max / MiB + 1)},
        {"of two, one of 64 MiB", {{"a", 64 * MiB}, {"b", 1}}, {"a", "b"}, std::nullopt},
        {"of two, one of 65 MiB", {{"a", 1}, {"b", 65 * MiB}}, {"a", "b"}, Refusal::memberTooLarge(65)},
        {"70 and 10 MB", {{"a", 70 * MiB}, {"b", 10 * MiB}}, {"a", "b"}, Refusal::memberTooLarge(70)},
        {"several near 2^63", {{"a", max}, {"b", max}}, {"a", "b"}, Refusal::memberTooLarge(max / MiB + 1)},
        {"a missing size comes first", {{"b", 300 * MiB}}, {"a", "b"}, Refusal::unreadable()},
        {"empty list", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.sizes, c.members), c.expected) << c.name;

    // These two lists separate the limit per member from the limit on the sum, which is 512 MiB.
    Sizes nine, eight;
    Strings nineNames, eightNames;
    for (int i = 0; i < 9; ++i) {
        nine["m" + std::to_string(i)] = 60 * MiB;
        nineNames.push_back("m" + std::to_string(i));
    }
    // Each of the nine is under 64 MiB, so only their sum can refuse them: 9 times 60 is 540.
    EXPECT_EQ(check(nine, nineNames), Refusal::totalTooLarge(540));
    for (int i = 0; i < 8; ++i) {
        eight["m" + std::to_string(i)] = 64 * MiB;
        eightNames.push_back("m" + std::to_string(i));
    }
    EXPECT_EQ(check(eight, eightNames), std::nullopt);  // 512 MiB in all passes
    // One byte more breaks both limits at once, as the sum is now past 512 MiB too. The refusal
    // names the member, at 65, so the members are checked before the sum.
    eight["m7"] += 1;
    EXPECT_EQ(check(eight, eightNames), Refusal::memberTooLarge(65));
    eight["m7"] = 64 * MiB;
    // A ninth member of one byte breaks only the sum: 512 MiB and one byte rounds up to 513.
    eight["m8"] = 1;
    eightNames.push_back("m8");
    EXPECT_EQ(check(eight, eightNames), Refusal::totalTooLarge(513));

    // Nothing stays 0, and a single byte already counts as a whole megabyte.
    EXPECT_EQ(megabytes(0), 0);
    EXPECT_EQ(megabytes(1), 1);
    EXPECT_EQ(megabytes(MiB), 1);
    EXPECT_EQ(megabytes(MiB + 1), 2);
    EXPECT_EQ(megabytes(max), 8796093022208);  // (max + 1,048,575) / 1,048,576 would have overflowed
}

TEST(WebChatExportSelection, UploadFilenames) {
    // Characters outside the accepted set turn into one underscore per visible character, not per
    // byte or code point: the family emoji, five code points joined into one, gives a single "_".
    // A name of nothing but spaces becomes "export", whereas a tab is replaced and gives "_". A
    // leading space before other characters is kept.
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/home/o/My export (1).zip", "My export (1).zip"},
        {"/tmp/Caf\u00E9.zip", "Caf_.zip"},
        {"/tmp/Cafe\u0301.zip", "Caf_.zip"},  // e and its combining accent are one character
        {"/tmp/\U0001F468\u200D\U0001F469\u200D\U0001F467.json", "_.json"},
        {"/tmp/a\"b;c\r.zip", "a_b_c_.zip"},
        {"/tmp/   ", "export"},
        {"/tmp/\t", "_"},
        {"/tmp/ \xFF.zip", " _.zip"},
        {"conversations.json", "conversations.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(uploadFilename(c.path), c.expected) << c.path;
}

TEST(WebChatExportSelection, FileFacts) {
    test::TempDir dir;
    // The first two bytes decide, not the extension: "two.bin" counts as a zip with just "PK" in
    // it, while "empty.zip" and the lower-case "pk" do not. A "PK" further inside the content has
    // no effect.
    struct Case {
        const char* name;
        std::string content;
        bool zip;
    } cases[] = {
        {"zip.zip", "PK\x03\x04rest", true},
        {"two.bin", "PK", true},
        {"one.bin", "P", false},
        {"empty.zip", "", false},
        {"json.json", "[{\"title\":\"PK\"}]", false},
        {"lower.zip", "pk", false},
    };
    for (const auto& c : cases) {
        const fs::path file = dir.write(c.name, c.content);
        EXPECT_EQ(isZip(file), c.zip) << c.name;
        EXPECT_EQ(fileSize(file), static_cast<std::int64_t>(c.content.size())) << c.name;
    }
    // Neither function throws for a missing file: the answers are false and 0, the same as for an
    // empty file.
    EXPECT_FALSE(isZip(dir / "absent.zip"));
    EXPECT_EQ(fileSize(dir / "absent.zip"), 0);
    EXPECT_FALSE(isZip(dir.path()));
    // A fifo would make a plain open wait for a writer; it is simply not a zip.
    const fs::path fifo = dir / "fifo";
    // The assertion stops the test if the fifo cannot be made, since the check below would then
    // pass merely because the path is absent.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(isZip(fifo));
}

TEST(WebChatExportSelection, RefusalSentences) {
    // The advice shared by the two refusals about the size of the whole import; the refusals about
    // a single file do not carry it.
    const std::string inParts =
        " Import it in parts: zip a few of the conversations files from inside it, import that, then do the same "
        "with the rest. Nothing is imported twice.";
    // Control characters are removed before the path is shortened. The 85 pairs leave 85 letters,
    // of which 80 are shown, followed by an ellipsis; cutting first would have left 40 letters.
    const std::string longPath = repeat("d\x01", 85) + "/conversations.json";
    // The name passed to message() replaces the assistant's name where a sentence has one; several
    // sentences have none and come out the same whatever is passed.
    struct Case {
        Refusal refusal;
        std::string name;
        std::string sentence;
    } cases[] = {
        {Refusal::unsafeMember("a/\x01..\x7F/conversations.json"), "Nova",
         "That zip holds a conversations file at a path Nova will not read (a/../conversations.json), so nothing "
         "was taken from it. An export as ChatGPT or Claude sends it never has one."},
        {Refusal::unsafeMember(longPath), "Jev",
         "That zip holds a conversations file at a path Jev will not read (" + repeat("d", 80) +
             "\u2026), so nothing was taken from it. An export as ChatGPT or Claude sends it never has one."},
        {Refusal::tooManyMembers(513), "Jev",
         "That zip lists 513 conversations files, and an export holds 512 at most. It does not look like a "
         "ChatGPT or Claude export."},
        {Refusal::memberTooLarge(70), "Nova",
         "One conversations file in that export is 70 MB, and 64 MB is the most Nova reads from one file among "
         "several. Unzip the export and import that file by itself, which works up to 256 MB."},
        {Refusal::totalTooLarge(1540), "Jev",
         "The conversations in that export come to 1540 MB, and one import takes 512 MB." + inParts},
        {Refusal::payloadTooLarge(300), "Jev",
         "Even without its images and audio that export is 300 MB to send, and one import takes 256 MB." + inParts},
        {Refusal::fileTooLarge(257), "Jev", "The conversations file is 257 MB, and one import takes 256 MB."},
        {Refusal::notAnExport(), "Jev",
         "This does not look like a ChatGPT or Claude export: there is no conversations file in that zip."},
        {Refusal::nothingChosen(), "Jev", "No conversations were chosen, so nothing was read or sent."},
        {Refusal::noRoom(), "Jev",
         "There is not enough free space on this computer to take the conversations out of that export."},
        {Refusal::unreadable(), "Jev",
         "That export could not be read. Check that it is still on this computer and is the file as it arrived, then "
         "try again."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.refusal.message(c.name), c.sentence) << c.refusal;
    // Equality takes in both the kind and the detail: the same 70 under two kinds differs, and so
    // does one kind with two paths. The comparisons in the other tests depend on this.
    EXPECT_NE(Refusal::memberTooLarge(70), Refusal::totalTooLarge(70));
    EXPECT_NE(Refusal::unsafeMember("a"), Refusal::unsafeMember("b"));
}

TEST(WebChatExportSelection, TitlesOfBothShapes) {
    // "name" is tried when "title" is missing or not a string; an empty title is still a title and
    // leads to the fallback text. Control characters are removed without a space in their place,
    // so "line\none" becomes "lineone". The escapes stand in raw strings and are decoded by the
    // JSON parser, not by the compiler.
    struct Case {
        const char* json;
        std::string title;
    } cases[] = {
        {R"({"title":"Trip plans","create_time":1704448800,"mapping":{}})", "Trip plans"},  // ChatGPT
        {R"({"name":"Poem draft","created_at":"2024-01-05T10:00:00Z","chat_messages":[]})", "Poem draft"},  // Claude
        {R"({"title":7,"name":"falls back"})", "falls back"},
        {R"({"title":"","name":"not used"})", "Untitled conversation"},
        {R"({})", "Untitled conversation"},
        {R"({"title":" \t "})", "Untitled conversation"},
        {R"({"name":"\u0001\u0007\u007f"})", "Untitled conversation"},
        {R"({"title":" line\none\t"})", "lineone"},
        {R"({"title":"\u00a0x"})", "\u00A0x"},  // only spaces and tabs are trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(title(Json::parse(c.json)), c.title) << c.json;

    // The limit of 200 counts visible characters: this text has 200 of them in 400 code points and
    // 600 bytes, and passes uncut.
    const std::string t200 = repeat("e\u0301", 200);
    EXPECT_EQ(title(Json{{"title", t200}}), t200);
    // With one character more the text is cut back to 200 and the ellipsis is added, so a
    // shortened title shows 201 characters.
    EXPECT_EQ(title(Json{{"title", t200 + "x"}}), t200 + "\u2026");
    EXPECT_EQ(title(Json{{"title", repeat("x", 250)}}), repeat("x", 200) + "\u2026");
}

TEST(WebChatExportSelection, DatesOfBothShapes) {
    // A positive number in "create_time" is read as seconds and turned into a UTC day; 0 and -5 do
    // not count, and "created_at" is tried instead. Text has to begin with a date in ASCII digits
    // with dashes, and what follows the tenth character is dropped. A "create_time" that is itself
    // text is accepted in the same way. A number too large for a date, such as 1e300, gives an
    // empty string.
    struct Case {
        const char* json;
        const char* date;
    } cases[] = {
        {R"({"create_time":1704448800})", "2024-01-05"},
        {R"({"create_time":1704499199.999})", "2024-01-05"},  // 23:59:59.999 UTC
        {R"({"create_time":1704499200})", "2024-01-06"},
        {R"({"create_time":0,"created_at":"2024-01-05T10:00:00Z"})", "2024-01-05"},
        {R"({"create_time":-5,"created_at":"2023-02-03"})", "2023-02-03"},
        {R"({"created_at":"2024-01-05T10:00:00.123456+00:00"})", "2024-01-05"},
        {R"({"created_at":"2024/01/05"})", ""},
        {R"({"created_at":"2024-1-5"})", ""},
        {R"({"created_at":"\uff12\uff10\uff12\uff14-01-05"})", ""},  // full-width digits
        {R"({"created_at":7,"create_time":"2023-12-31 23:59"})", "2023-12-31"},
        {R"({"create_time":"soon"})", ""},
        {R"({"create_time":true})", ""},
        {R"({"create_time":1e300})", ""},
        {R"({})", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(date(Json::parse(c.json)), c.date) << c.json;
}

TEST(WebChatExportSelection, MessageCountsOfBothShapes) {
    // Three nodes count here: u1, a1 and u2, whose roles are user or assistant. The node "odd" has
    // a string where an author object is expected, and "root" and "bare" have no message to look
    // into; all of these have to be passed over without an exception.
    const char* chatgpt = R"({"mapping":{
        "root":{"message":null},
        "sys":{"message":{"author":{"role":"system"}}},
        "u1":{"message":{"author":{"role":"user"},"content":{"parts":["hi"]}}},
        "a1":{"message":{"author":{"role":"assistant"}}},
        "tool":{"message":{"author":{"role":"tool"}}},
        "u2":{"message":{"author":{"role":"user"}}},
        "odd":{"message":{"author":"user"}},
        "bare":{}
    }})";
    // An array in "chat_messages" settles the count by its length, even when it is empty and a
    // mapping is present, and an empty object in it counts as a message. When "chat_messages" is
    // not an array, the mapping is counted.
    struct Case {
        const char* json;
        std::int64_t count;
    } cases[] = {
        {chatgpt, 3},
        {R"({"chat_messages":[{"sender":"human"},{"sender":"assistant"},{}]})", 3},
        {R"({"chat_messages":[],"mapping":{"a":{"message":{"author":{"role":"user"}}}}})", 0},
        {R"({"chat_messages":{},"mapping":{"a":{"message":{"author":{"role":"user"}}}}})", 1},
        {R"({"mapping":[]})", 0},
        {R"({})", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(messageCount(Json::parse(c.json)), c.count) << c.json;
}

// Every way of cutting the bytes into two pieces, and one byte at a time, gives the same elements.
TEST(WebChatExportSelection, ArrayElementsWhateverThePieces) {
    // Elements are expected as their raw text, without the blanks around them but with escapes and
    // inner brackets as written. A byte order mark at the start is skipped if all three bytes are
    // there; two of them make the input invalid.
    struct Case {
        std::string json;
        bool valid;
        Strings elements;
    } cases[] = {
        {"[]", true, {}},
        {" \n[ \t]\r\n", true, {}},
        {"\xEF\xBB\xBF[1]", true, {"1"}},
        {"[1,\"a,]\\\"\" , {\"k\":[1,{\"x\":\"}]\"}]} ,null,true]", true,
         {"1", "\"a,]\\\"\"", "{\"k\":[1,{\"x\":\"}]\"}]}", "null", "true"}},
        {"[{\"a\":\"\\\\\"},[[]],-1.5e3]", true, {"{\"a\":\"\\\\\"}", "[[]]", "-1.5e3"}},
        {"[{\"u\":\"caf\xC3\xA9 / \\u00e9\"}]", true, {"{\"u\":\"caf\xC3\xA9 / \\u00e9\"}"}},
        {"[1,]", false, {}},
        {"[,1]", false, {}},
        {"[1 2]", false, {}},
        {"[1]x", false, {}},
        {"[1]]", false, {}},
        {"[1", false, {}},
        {"[\"abc", false, {}},
        {"{}", false, {}},
        {"", false, {}},
        {" ", false, {}},
        {"x[1]", false, {}},
        {"\xEF\xBB[1]", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::string_view>> splits;
        // The bounds include both ends, so one piece may be empty: "[1]" gives four cuts in two,
        // and the run of single bytes below makes a fifth way.
        for (std::size_t at = 0; at <= c.json.size(); ++at)
            splits.push_back({std::string_view(c.json).substr(0, at), std::string_view(c.json).substr(at)});
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < c.json.size(); ++i) bytes.push_back(std::string_view(c.json).substr(i, 1));
        // For the empty input this adds a split with no pieces at all, so finish() is also tried
        // without a feed() before it and has to return false.
        splits.push_back(bytes);
        for (const auto& pieces : splits) {
            Strings seen;
            // The element is copied within the callback, so the comparison below does not depend
            // on how long the view stays valid.
            ArrayElements elements([&](std::string_view e) { seen.emplace_back(e); });
            bool ok = true;
            // The call stands before `&& ok` on purpose: the other way round, the pieces after a
            // failure would no longer be fed. The same order below makes sure that finish() is
            // called.
            for (const auto piece : pieces) ok = elements.feed(piece) && ok;
            ok = elements.finish() && ok;
            EXPECT_EQ(ok, c.valid) << c.json << " in " << pieces.size() << " pieces";
            // For invalid input only the verdict is compared. Elements may already have been
            // handed over before the error is met, as with the 1 in "[1]x", so a caller must not
            // rely on them until finish() has returned true.
            if (c.valid) {
                EXPECT_EQ(seen, c.elements) << c.json << " in " << pieces.size() << " pieces";
            }
        }
    }
}

TEST(WebChatExportSelection, ConversationsOfTheStagedFiles) {
    test::TempDir dir;
    const fs::path chatgpt = dir.write("chatgpt.json",
        R"([{"title":"First","create_time":1704448800,"mapping":{"u":{"message":{"author":{"role":"user"}}}}},)"
        R"( 42, {"title":"Third"}])");
    const fs::path claude = dir.write("claude.json",
        R"([{"name":"Claude one","created_at":"2023-03-04T00:00:00Z","chat_messages":[{},{}]}])");
    // An export with no conversations still takes up a file number: it is file 1, which is why the
    // ids of the next file begin with "2:".
    const fs::path empty = dir.write("empty.json", "[]");
    // An id is the file's place in the list and the element's place in its array, both from 0. The
    // element 42 keeps its place with fallback values; leaving it out would move "Third" from 0:2
    // to 0:1.
    const std::vector<Conversation> expected = {
        {"0:0", "First", "2024-01-05", 1},
        {"0:1", "Untitled conversation", "", 0},  // an element that is not an object
        {"0:2", "Third", "", 0},
        {"2:0", "Claude one", "2023-03-04", 2},
    };
    EXPECT_EQ(conversations({chatgpt, empty, claude}), expected);

    // The second one has well-formed brackets around an element that does not parse, so finding
    // the elements is not enough to accept a file; in the third the first array is complete and
    // something follows it.
    struct Bad {
        const char* name;
        const char* content;
    } bad[] = {
        {"object.json", R"({"title":"not an array"})"},
        {"broken.json", R"([{"title":"x"}, {"title": }])"},
        {"trailing.json", R"([{"title":"x"}] [])"},
        {"latin1.json", "[{\"title\":\"caf\xE9\"}]"},
        {"empty-file.json", ""},
    };
    for (const auto& b : bad) {
        const fs::path file = dir.write(b.name, b.content);
        try {
            // The good file comes first, so its conversations have been seen by the time the
            // second is refused; the call still throws and returns no partial list.
            conversations({chatgpt, file});
            // Reached when nothing was thrown. It records the failure without leaving the loop, so
            // the remaining files are still tried.
            ADD_FAILURE() << b.name << " was read";
        } catch (const Refusal& refusal) {
            EXPECT_EQ(refusal, Refusal::notAnExport()) << b.name;
        }
    }
    try {
        // A file that cannot be opened is reported as a system error with its errno value and not
        // as a Refusal, so a caller has to handle two kinds of exception.
        conversations({dir / "absent.json"});
        ADD_FAILURE() << "a missing file was read";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

}  // namespace
}  // namespace jev::WebChatExportSelection
