// The checks every feedback attachment passes before anything leaves this computer: count, kind, content and size,
// the safe names, and the connected-tools record with the note that says when it was left out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "reports/feedback_attachments.h"

namespace FA = jev::FeedbackAttachments;
using jev::FeedbackAttachment;
using Json = nlohmann::json;
using namespace std::string_literals;

namespace {

// Real leading bytes of each kind: what a small file of that kind starts with.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"s;
// The s suffix keeps the whole length of the literal. Without it the string would be built from a
// C string and stop at the first zero byte.
const std::string kJpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0"s;
const std::string kGif87 = "GIF87a\x01\0\x01\0\x80\0\0"s;
const std::string kGif89 = "GIF89a\x01\0\x01\0\x80\0\0"s;
// The word WEBP starts at offset 8, after RIFF and four size bytes, so the kind cannot be told
// from the first four bytes alone.
const std::string kWebp = "RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0"s;
const std::string kPdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"s;
// The brand sits at offset 8, after four size bytes and "ftyp". The literal is split before "ftyp"
// because f is a hexadecimal digit and would otherwise be taken into the \x18 escape.
std::string heic(const std::string& brand) { return "\0\0\0\x18" "ftyp"s + brand + "\0\0\0\0mif1"s; }

// Builds one entry in the shape the page sends, a name and the bytes in Base64. Cases about broken
// data write their entry by hand instead.
Json file(const std::string& name, const std::string& bytes) {
    return Json{{"name", name}, {"data", jev::crypto::base64Encode(bytes)}};
}

// Turns acceptance into a visible word, so a failed comparison prints either the refusal sentence
// or "(accepted)".
std::string refusal(const Json& list) {
    return FA::validate(list).refusal.value_or("(accepted)");
}

}  // namespace

// The rules apply in order and once each. ". . x.txt" loses its leading point, then the space at
// the front, and the point that now leads stays, giving ". x.txt". "/" has no last part to take,
// so the slash itself becomes "_".
TEST(FeedbackAttachments, SafeNamesAndExtensions) {
    struct Case {
        std::string name;
        std::size_t index;
        std::string safe;
        std::string extension;
    } cases[] = {
        {"notes.txt", 0, "notes.txt", "txt"},
        {"../../etc/passwd.log", 0, "passwd.log", "log"},
        {"/home/someone/Reports/", 0, "Reports", ""},
        {"NOTES.TXT", 0, "NOTES.TXT", "txt"},
        // One "_" for each Unicode scalar outside the 66 characters, combining marks included.
        {"résumé (final).pdf", 0, "r_sum_ _final_.pdf", "pdf"},
        {"e\xCC\x81t\xC3\xA9.md", 0, "e_t_.md", "md"},
        {"😀😀.png", 0, "__.png", "png"},
        {"a\\b\"c\nd.csv", 0, "a_b_c_d.csv", "csv"},
        // Leading points go, then spaces and tabs at the ends.
        {"...hidden.json", 0, "hidden.json", "json"},
        {". . x.txt", 0, ". x.txt", "txt"},
        {"  spaced.txt  ", 0, "spaced.txt", "txt"},
        // Nothing left: named by its place, counted from 1.
        {"", 0, "attachment-1", ""},
        {"....", 3, "attachment-4", ""},
        {"/", 1, "_", ""},
        {"README", 0, "README", ""},
        {"archive.", 0, "archive.", ""},
        {std::string(130, 'a') + ".txt", 0, std::string(120, 'a'), ""},
    };
    // The extension is taken from the safe name, not the original. So 130 letters plus ".txt" are
    // cut to 120 letters and have no extension left, and "NOTES.TXT" keeps its capitals while its
    // extension comes out in lower case.
    for (const auto& c : cases) {
        EXPECT_EQ(FA::safeName(c.name, c.index), c.safe) << c.name;
        EXPECT_EQ(FA::fileExtension(c.safe), c.extension) << c.name;
    }
}

// Binary kinds are matched by their signature, and one that is cut short fails: seven bytes of a
// PNG, or eleven of a HEIC whose brand ends at byte 12. Text kinds need valid UTF-8 without a zero
// byte, so an empty text passes, while a lone \xE9 or the overlong pair \xC0\xAF does not. A kind
// outside the list matches nothing.
TEST(FeedbackAttachments, EachKindIsKnownByItsFirstBytes) {
    struct Case {
        std::string kind;
        std::string bytes;
        bool matches;
    } cases[] = {
        {"png", kPng, true},
        {"png", kJpeg, false},
        {"png", kPng.substr(0, 7), false},
        {"jpg", kJpeg, true},
        {"jpeg", kJpeg, true},
        {"jpeg", "\xFF\xD8"s, false},
        {"gif", kGif87, true},
        {"gif", kGif89, true},
        {"gif", "GIF88a"s, false},
        {"webp", kWebp, true},
        {"webp", "RIFF\x1a\0\0\0WAVEfmt "s, false},
        {"webp", "RIFF\x1a\0\0\0WEB"s, false},
        {"pdf", kPdf, true},
        {"pdf", "%PDF"s, false},
        {"heic", heic("heic"), true},
        {"heic", heic("heix"), true},
        {"heic", heic("hevc"), true},
        {"heic", heic("hevx"), true},
        {"heic", heic("mif1"), true},
        {"heic", heic("msf1"), true},
        {"heic", heic("heim"), true},
        {"heic", heic("heis"), true},
        {"heic", heic("avif"), false},
        {"heic", heic("heic").substr(0, 11), false},
        {"heic", "\0\0\0\x18" "ftyp\xFF\xFE\xFD\xFC"s, false},
        {"txt", "plain words\n", true},
        {"md", "# Héllo ✓\n", true},
        {"log", "line\0line"s, false},
        {"csv", "caf\xE9\n"s, false},
        {"json", "{\"a\":\xC0\xAF}"s, false},
        {"txt", "", true},
        {"exe", "MZ", false},
        {"svg", "<svg/>", false},
    };
    // The message gives the length rather than the content, since many cases hold binary bytes.
    for (const auto& c : cases) EXPECT_EQ(FA::contentMatches(c.kind, c.bytes), c.matches) << c.kind << " " << c.bytes.size();
}

TEST(FeedbackAttachments, StartsNeverReadsPastTheBytes) {
    EXPECT_TRUE(FA::starts("RIFFxxxxWEBP", "WEBP", 8));
    // Eleven bytes leave only three from offset 8, one short of the four needed.
    EXPECT_FALSE(FA::starts("RIFFxxxxWEB", "WEBP", 8));
    // The offset lies past the end. In unsigned arithmetic 4 - 8 wraps to a huge number, so the
    // length has to be compared without a bare subtraction.
    EXPECT_FALSE(FA::starts("RIFF", "WEBP", 8));
    // An empty prefix matches right at the end of the text, offset 3 of 3, but not one step beyond
    // it.
    EXPECT_TRUE(FA::starts("abc", "", 3));
    EXPECT_FALSE(FA::starts("abc", "", 4));
}

TEST(FeedbackAttachments, RefusalsNameTheFileAndStopTheWholeSend) {
    // Two of these make 2,516,582 bytes and fit in 3 MiB (3,145,728); three make 3,774,873 and do
    // not. No single file is at fault, so the sentence speaks of them together.
    const std::string mib12(1'258'291, 'x');  // 1.2 MiB of text
    Json threeLarge = Json::array({file("a.txt", mib12), file("b.txt", mib12), file("c.txt", mib12)});
    // 2 + 9 = 11 MiB. Each file alone is under 10 MiB and decodes, so it is the sum that is
    // refused, with the sentence for 10 MB and not the one for 3 MB.
    Json farTooLarge = Json::array({file("a.txt", std::string(2 << 20, 'y')), file("b.txt", std::string(9 << 20, 'z'))});
    Json six = Json::array();
    // Six entries whose data could not even be decoded: the count is refused first.
    for (int i = 0; i < 6; ++i) six.push_back(Json{{"name", "x.txt"}, {"data", "not base64!"}});
    const std::string goodText = jev::crypto::base64Encode("hello\n");

    struct Case {
        const char* what;
        Json list;
        std::string sentence;
    } cases[] = {
        {"six files", six, "5 files is the most one message can carry."},
        {"no extension", Json::array({file("README", "hi")}),
         "README cannot be attached. Text, logs, Markdown, JSON, CSV, PDFs and images only."},
        {"no name", Json::array({file("notes.txt", "hi"), Json{{"data", goodText}}}),
         "attachment-2 cannot be attached. Text, logs, Markdown, JSON, CSV, PDFs and images only."},
        {"a program", Json::array({file("tool.exe", "MZ")}),
         "tool.exe cannot be attached. Text, logs, Markdown, JSON, CSV, PDFs and images only."},
        {"a png holding a jpeg", Json::array({file("photo.png", kJpeg)}),
         "photo.png does not look like a .png file inside."},
        {"a zero byte in text", Json::array({file("log.txt", "a\0b"s)}), "log.txt does not look like a .txt file inside."},
        {"text not UTF-8", Json::array({file("data.csv", "caf\xE9"s)}), "data.csv does not look like a .csv file inside."},
        {"a line break in Base64", Json::array({Json{{"name", "a.txt"}, {"data", "aGVs\nbG8K"}}}), "a.txt could not be read."},
        {"a data-URL prefix", Json::array({Json{{"name", "a.txt"}, {"data", "data:text/plain;base64," + goodText}}}),
         "a.txt could not be read."},
        {"bad padding", Json::array({Json{{"name", "a.txt"}, {"data", "aGVsbG8K="}}}), "a.txt could not be read."},
        {"no data", Json::array({Json{{"name", "a.txt"}}}), "a.txt could not be read."},
        {"data not text", Json::array({Json{{"name", "a.txt"}, {"data", 12}}}), "a.txt could not be read."},
        {"empty data", Json::array({Json{{"name", "a.txt"}, {"data", ""}}}), "a.txt could not be read."},
        {"Base64 past 10 MiB",
         Json::array({Json{{"name", "a.txt"}, {"data", std::string(FA::kMostBase64Characters + 4, 'A')}}}),
         "a.txt could not be read."},
        {"three of 1.2 MiB", threeLarge, "Together the files pass 3 MB, the most one message can send."},
        {"past 10 MiB together", farTooLarge, "Together the files pass 10 MB."},
    };
    // Every row is refused for its first fault only, so a row that broke two rules would also
    // depend on the order of the checks, as the six undecodable files do on purpose.
    for (const auto& c : cases) {
        const auto outcome = FA::validate(c.list);
        EXPECT_EQ(outcome.refusal.value_or("(accepted)"), c.sentence) << c.what;
        // Nothing is handed back even where an earlier entry was good, as notes.txt is in the row
        // without a name: one refusal drops the whole list.
        EXPECT_TRUE(outcome.files.empty()) << c.what;
    }
}

TEST(FeedbackAttachments, AcceptedFilesKeepTheirOrderSafeNamesAndBytes) {
    // An empty list is accepted and also yields no files, so a caller must look at the refusal to
    // tell the two outcomes apart.
    EXPECT_EQ(refusal(Json::array()), "(accepted)");
    EXPECT_TRUE(FA::validate(Json::array()).files.empty());

    // Five files is the highest count allowed. The first has a capital extension and folders in
    // its name: the kind check has to ignore case, while the kept name "shot.PNG" does not lose
    // it.
    const Json list = Json::array({file("../screens/shot.PNG", kPng), file("notes.md", "# Notes\n"),
                                   file("scan.pdf", kPdf), file("pic.webp", kWebp), file("IMG_1.heic", heic("mif1"))});
    const auto outcome = FA::validate(list);
    // The message dereferences the refusal, which is fine here because it is only evaluated when
    // the assertion fails and a refusal is present.
    ASSERT_FALSE(outcome.refusal) << *outcome.refusal;
    ASSERT_EQ(outcome.files.size(), 5u);
    // The data is the decoded content, equal to the original bytes and no longer Base64.
    EXPECT_EQ(outcome.files[0], (FeedbackAttachment{"shot.PNG", kPng}));
    EXPECT_EQ(outcome.files[1], (FeedbackAttachment{"notes.md", "# Notes\n"}));
    EXPECT_EQ(outcome.files[2].name, "scan.pdf");
    EXPECT_EQ(outcome.files[4].name, "IMG_1.heic");

    // Exactly 3 MiB together is still accepted.
    const Json atLimit = Json::array({file("a.txt", std::string(FA::kMostTotalBytes - 1, 'a')), file("b.txt", "b")});
    // The limit counts decoded bytes, (limit - 1) + 1 here; the same files in Base64 are about a
    // third longer and would not fit if the text were counted.
    EXPECT_EQ(refusal(atLimit), "(accepted)");
}

// Anything of the wrong shape turns into an empty list instead of an error, so a message without
// usable attachments can still go on to be sent.
TEST(FeedbackAttachments, ThePagesListIsReadOnlyAsAListOfObjects) {
    EXPECT_EQ(FA::attachmentsFromPage(Json{{"message", "hi"}}), Json::array());
    EXPECT_EQ(FA::attachmentsFromPage(Json{{"attachments", "x"}}), Json::array());
    // One entry that is not an object drops the whole list, including the valid object beside it.
    EXPECT_EQ(FA::attachmentsFromPage(Json{{"attachments", Json::array({Json::object(), 3})}}), Json::array());
    // Entries without data come through unchanged: only the shape is looked at here, and the
    // content is left to validate.
    const Json two = Json::array({Json{{"name", "a"}}, Json{{"name", "b"}}});
    EXPECT_EQ(FA::attachmentsFromPage(Json{{"attachments", two}}), two);
    EXPECT_EQ(FA::attachmentsFromPage(Json::array()), Json::array());
}

// The manifest hides a marked secret in three places: a token, a header and an unexpected member
// of a receipt. The record has to be built from chosen members, since copying whole objects would
// carry them along.
TEST(FeedbackAttachments, TheConnectedToolsRecordCarriesHowToolsAreConnectedAndNoKey) {
    const Json manifest = Json::parse(R"({
        "guidanceVersion": "7",
        "surfaces": {
            "claude-code": {"name": "jev", "url": "http://127.0.0.1:8111/mcp", "token": "tok-SECRET-1",
                            "headers": {"Authorization": "Bearer tok-SECRET-2"}},
            "cursor": {"url": "http://127.0.0.1:8111/mcp"}
        },
        "guidanceReceipts": {
            "claude-code": {"version": "7", "persona": "jev", "status": "written", "at": "2026-12-01T10:00:00Z",
                            "path": "/home/someone/.claude/CLAUDE.md", "secret": "tok-SECRET-3"},
            "gemini-cli": {"version": "6", "status": "manual", "detail": "read-only file", "manual_action": "copy"},
            "codex": "not an object"
        }
    })");
    // A fixed moment, so the captured time can be compared as text: it is written in UTC with
    // whole seconds.
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'000'000));
    const auto record =
        FA::connectedToolsRecord(manifest, "1.4.0", "jev", {"cursor"}, {"claude-code", "cursor"}, {"cursor"}, at);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "jev-connected-tools.json");
    // Compared as raw text, so indentation and sorted keys matter too. The tools are the union of
    // surfaces and receipts, and "recorded" is true only for those under surfaces. Hence codex
    // appears although its receipt is not an object, just without a receipt, and cursor has no
    // server_name because its entry holds no name. URLs, headers and the receipt's path do not
    // appear.
    EXPECT_EQ(record->data, R"({
  "app_version": "1.4.0",
  "captured_at": "2026-12-11T14:40:00Z",
  "guidance_version": "7",
  "persona": "jev",
  "tools": {
    "claude-code": {
      "protected_app_data": false,
      "receipt": {
        "at": "2026-12-01T10:00:00Z",
        "persona": "jev",
        "status": "written",
        "version": "7"
      },
      "reconnect_asked_this_run": true,
      "reconnect_tried_this_run": false,
      "recorded": true,
      "server_name": "jev"
    },
    "codex": {
      "protected_app_data": false,
      "reconnect_asked_this_run": false,
      "reconnect_tried_this_run": false,
      "recorded": false
    },
    "cursor": {
      "protected_app_data": true,
      "reconnect_asked_this_run": true,
      "reconnect_tried_this_run": true,
      "recorded": true
    },
    "gemini-cli": {
      "protected_app_data": false,
      "receipt": {
        "detail": "read-only file",
        "manual_action": "copy",
        "status": "manual",
        "version": "6"
      },
      "reconnect_asked_this_run": false,
      "reconnect_tried_this_run": false,
      "recorded": false
    }
  }
})");
    // These searches state the rule on their own, so it still holds if the expected text above is
    // ever updated together with a new member.
    EXPECT_EQ(record->data.find("SECRET"), std::string::npos);
    EXPECT_EQ(record->data.find("/home/someone"), std::string::npos);

    // A manifest of the wrong shape still gives a record, with no tools and no guidance version.
    const auto bare = FA::connectedToolsRecord(Json::array(), "1.4.0", "memory", {}, {}, {}, at);
    // The manifest is an array here, so none of the lookups by name can find anything; the record
    // must still come out.
    ASSERT_TRUE(bare);
    const Json parsed = Json::parse(bare->data);
    EXPECT_EQ(parsed["tools"], Json::object());
    // The member is written as null rather than left out, which keeps the record's layout the same
    // for whoever reads it.
    EXPECT_TRUE(parsed["guidance_version"].is_null());
}

// The record is an extra and gives way to the user's own files: when it does not fit they still
// go, and a note takes its place.
TEST(FeedbackAttachments, TheRecordJoinsOnlyWhenItFits) {
    // Exactly 100 bytes, which the two size cases rely on: limit - 99 + 100 is one byte too many,
    // and limit - 100 + 100 just fits.
    const FeedbackAttachment record{"jev-connected-tools.json", std::string(100, 'r')};
    const auto files = [](std::size_t count, std::size_t each) {
        std::vector<FeedbackAttachment> out;
        for (std::size_t i = 0; i < count; ++i) out.push_back({"f" + std::to_string(i) + ".txt", std::string(each, 'x')});
        return out;
    };
    struct Case {
        const char* what;
        std::optional<FeedbackAttachment> record;
        std::vector<FeedbackAttachment> files;
        // Counts the record as well when it joins, so four files become 5, while five files stay 5
        // without it.
        std::size_t sent;
        std::optional<std::string> note;
    } cases[] = {
        {"four small files", record, files(4, 10), 5, std::nullopt},
        {"no files", record, {}, 1, std::nullopt},
        {"five files", record, files(5, 10), 5,
         "The connected-tools record was left out: 5 files is the most one message can carry."},
        {"no record", std::nullopt, files(2, 10), 2, "The connected-tools record could not be read."},
        {"over 3 MiB with it", record, files(1, FA::kMostTotalBytes - 99), 1,
         "The connected-tools record was left out: the files together reached the 3 MB limit."},
        {"exactly 3 MiB with it", record, files(1, FA::kMostTotalBytes - 100), 2, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto added = FA::adding(c.record, c.files);
        EXPECT_EQ(added.files.size(), c.sent) << c.what;
        EXPECT_EQ(added.note, c.note) << c.what;
        // No note means the record joined, and it must stand last so that the user's files keep
        // their places.
        if (!c.note) {
            EXPECT_EQ(added.files.back().name, "jev-connected-tools.json") << c.what;
        }
    }
}
