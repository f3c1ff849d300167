// The import bodies' reader gives what the JSON library's reading of the whole body gives, taking the large text
// member out whole; and a transcript with every kind of escape goes through the real server byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "payload_helpers.h"
#include "server/import_body.h"
#include "server/util.h"
#include "support/runtime_server.h"

namespace jev::runtime {
namespace {

using Json = nlohmann::json;
using namespace std::string_literals;

// The JSON library's reading of the whole body, with the member taken out when it is a text.
TextMemberBody libraryReading(std::string_view body, const std::string& name) {
    // With exceptions switched off, an invalid body gives a discarded value and no text instead of
    // a throw, so valid and invalid bodies can be compared in the same way.
    TextMemberBody read{Json::parse(body, nullptr, false), std::nullopt};
    // The check for the member comes before the index, because indexing a non-const object with a
    // missing key would add that key with a null.
    if (read.rest.is_object() && read.rest.contains(name) && read.rest[name].is_string()) {
        // Copied before the erase, which destroys the string inside the object.
        read.text = read.rest[name].get<std::string>();
        read.rest.erase(name);
    }
    return read;
}

void expectSameReading(std::string_view body, const std::string& name, const std::string& label) {
    const TextMemberBody want = libraryReading(body, name);
    const TextMemberBody got = readTextMemberBody(body, name);
    // Both readers must agree on whether the body is valid before their contents can be compared.
    ASSERT_EQ(got.rest.is_discarded(), want.rest.is_discarded()) << label;
    // Two discarded values do not compare equal in this library, so the rest is compared only for
    // a valid body.
    if (!want.rest.is_discarded()) {
        EXPECT_EQ(got.rest, want.rest) << label;
    }
    // Both are optionals, so a missing text and an empty one count as different.
    EXPECT_EQ(got.text, want.text) << label;
}

// The body is a std::string and not a C string because one case holds a NUL byte, at which a C
// string would end.
struct BodyCase {
    const char* label;
    std::string body;
    bool scanned;  // read without the JSON library's reading of the whole body
};

TEST(ImportBody, ReadsEveryBodyAsTheJsonLibraryDoes) {
    // Cases marked false fall into two groups. Some are valid JSON that the scan leaves to the
    // library, such as a text given twice, where the library keeps the last; the others are
    // invalid. For both the scan must return nothing, and the reader must still end with the
    // library's result.
    const BodyCase cases[] = {
        // Bodies the scan reads.
        {"plain", R"({"surface":"codex","external_id":"a","transcript":"hello"})", true},
        {"every escape",
         R"({"transcript":"q\" b\\ s\/ \b\f\n\r\t \u00fc\u00FC\u20AC nul\u0000 pair\ud83d\ude00\uD83D\uDE00 c\u001f","a":1})",
         true},
        {"raw characters", "{\"transcript\":\"\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\"}", true},
        {"empty text", R"({"a":-1.5e+3,"b":true,"c":false,"d":null,"transcript":""})", true},
        {"text first", R"({"transcript":"x","surface":"codex","title":"t"})", true},
        {"text between", R"({"surface":"codex","transcript":"x","title":"t"})", true},
        {"key written with escapes", R"({"transcr\u0069pt":"x","surf\u0061ce":"codex"})", true},
        {"other key twice, last wins", R"({"title":"a","transcript":"x","title":"b"})", true},
        {"whitespace everywhere", " \n\t{ \r\n\"transcript\" \t: \n\"x\" , \"a\" : [ 1 , 2 ] ,\"b\":{ } } \n\r\t ",
         true},
        {"name and brackets inside other members",
         R"({"meta":{"transcript":"inner","list":["]","}","\"{","transcript",[]]},"transcript":"outer [{\"]",)"
         R"("n":[{"transcript":[1,{"a":"]"}]}],"s":"\\"})",
         true},
        {"text not a text: null", R"({"transcript":null,"a":1})", true},
        {"text not a text: list", R"({"transcript":["a","b"]})", true},
        {"text not a text: object", R"({"transcript":{"x":"y"}})", true},
        {"text not a text: number", R"({"transcript":12})", true},
        {"no text", R"({"surface":"codex"})", true},
        {"empty object", "{}", true},
        {"empty object with blanks", " { \n } ", true},
        // Valid bodies the JSON library reads whole.
        {"text twice", R"({"transcript":"first","transcript":"second"})", false},
        {"text twice, last not a text", R"({"transcript":"x","transcr\u0069pt":5})", false},
        {"byte order mark", "\xEF\xBB\xBF{\"transcript\":\"x\"}", false},
        {"not an object: list", R"(["transcript"])", false},
        {"not an object: text", R"("transcript")", false},
        {"not an object: number", "42", false},
        {"not an object: null", "null", false},
        // Invalid bodies.
        {"empty", "", false},
        {"blanks only", " \n ", false},
        {"lone high surrogate", R"({"transcript":"a\ud800b"})", false},
        {"high surrogate then no low one", R"({"transcript":"\ud800\u0041"})", false},
        {"high surrogate at the end", R"({"transcript":"\ud83d"})", false},
        {"lone low surrogate", R"({"transcript":"\udc00"})", false},
        {"raw control byte", "{\"transcript\":\"a\x01" "b\"}", false},
        {"raw line feed", "{\"transcript\":\"a\nb\"}", false},
        {"raw NUL", "{\"transcript\":\"a\0b\"}"s, false},
        {"bad escape", R"({"transcript":"\x41"})", false},
        {"bad hex digit", R"({"transcript":"\u12G4"})", false},
        {"short \\u", R"({"transcript":"\u12"})", false},
        {"backslash at the end", "{\"transcript\":\"abc\\", false},
        {"invalid UTF-8 in the text", "{\"transcript\":\"ab\xC3(\"}", false},
        {"overlong form in the text", "{\"transcript\":\"\xC0\xAF\"}", false},
        {"encoded surrogate in the text", "{\"transcript\":\"\xED\xA0\x80\"}", false},
        {"above U+10FFFF in the text", "{\"transcript\":\"\xF4\x90\x80\x80\"}", false},
        {"truncated sequence in the text", "{\"transcript\":\"abcdefgh\xE2\x82\"}", false},
        {"invalid UTF-8 in another member", "{\"title\":\"\xFF\",\"transcript\":\"x\"}", false},
        {"invalid UTF-8 in a key", "{\"ti\xFF\":1,\"transcript\":\"x\"}", false},
        {"invalid other member", R"({"a":tru,"transcript":"x"})", false},
        {"brackets that do not match", R"({"a":[1},"transcript":"x","b":{]})", false},
        {"trailing garbage", R"({"transcript":"x"} x)", false},
        {"second closing brace", R"({"transcript":"x"}})", false},
        {"trailing comma", R"({"transcript":"x",})", false},
        {"no colon", R"({"transcript" "x"})", false},
        {"no value", R"({"transcript":})", false},
        {"truncated in the text", R"({"transcript":"abc)", false},
        {"truncated after the text", R"({"transcript":"x")", false},
        {"truncated after a comma", R"({"transcript":"x",)", false},
        {"key not a text", R"({transcript:"x"})", false},
    };
    for (const auto& c : cases) {
        expectSameReading(c.body, "transcript", c.label);
        // The comparison above would also pass if every body went to the library, so the scan is
        // asked on its own whether it managed this one.
        EXPECT_EQ(scanTextMemberBody(c.body, "transcript").has_value(), c.scanned) << c.label;
    }
}

// Every escape, and characters of every length, at every offset within an eight-byte word, read as the JSON
// library reads them, for a text as the whole body's last member and as its first.
TEST(ImportBody, ReadsEscapesAndCharactersAtEveryOffset) {
    const char* const pieces[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0000", "\\u001f",
                                  "\\u00fc", "\\u20ac", "\\ud83d\\ude00", "\xC3\xBC", "\xE2\x82\xAC",
                                  "\xF0\x9F\x98\x80"};
    for (const char* piece : pieces) {
        // Seventeen offsets, 0 to 16, put the piece at every position of two eight-byte words and
        // at the start of a third.
        for (std::size_t offset = 0; offset < 17; ++offset) {
            // The piece comes twice with a gap that changes with the offset: at offset 7 there are
            // seven letters, the piece, two letters and the piece again. The second one therefore
            // meets other word positions than the first and ends right at the closing quote.
            const std::string text = std::string(offset, 'a') + piece + std::string(offset % 5, 'z') + piece;
            for (const std::string& body : {"{\"surface\":\"codex\",\"transcript\":\"" + text + "\"}",
                                            "{\"transcript\":\"" + text + "\",\"surface\":\"codex\"}"}) {
                expectSameReading(body, "transcript", body);
                EXPECT_TRUE(scanTextMemberBody(body, "transcript").has_value()) << body;
            }
        }
    }
    // And a fault at every offset is refused as the library refuses it.
    const char* const faults[] = {"\x01", "\xC3", "\xFF", "\\x", "\\ud800", "\\udc00"};
    for (const char* fault : faults) {
        for (std::size_t offset = 0; offset < 17; ++offset) {
            // The letters after the fault matter: they are no continuation bytes and no second
            // surrogate, so they cannot complete what the fault begins, and the text is otherwise
            // well formed and closed.
            const std::string body = "{\"transcript\":\"" + std::string(offset, 'a') + fault + "bcdefghijk\"}";
            expectSameReading(body, "transcript", body);
            EXPECT_FALSE(scanTextMemberBody(body, "transcript").has_value()) << body;
        }
    }
}

TEST(ImportBody, TakesTheNamedMemberOnly) {
    // The transcript is a text as well, but only the member that was asked for is taken out; the
    // other stays in the rest.
    const std::string body = R"({"surface":"codex","tail":"added","transcript":"whole"})";
    const TextMemberBody tail = readTextMemberBody(body, "tail");
    EXPECT_EQ(tail.text, "added");
    EXPECT_EQ(tail.rest, (Json{{"surface", "codex"}, {"transcript", "whole"}}));
}

TEST(Utf8Check, AnswersAsRfc3629AtEveryOffset) {
    // The label names the case in a failure message. The bytes with a NUL are built with an
    // explicit length, since the constructor without one would stop at it.
    const struct {
        const char* label;
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"empty", "", true},
        {"ASCII with controls", std::string("a\0\x1f\x7f", 4), true},
        {"two, three and four bytes", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", true},
        {"lone continuation byte", "\x80", false},
        {"overlong two bytes", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated at the end", "\xE2\x82", false},
        {"byte FF", "\xFF", false},
    };
    for (const auto& c : cases) {
        // Shifting the bytes through two eight-byte words catches a check that treats a sequence
        // differently when it crosses from one word into the next.
        for (std::size_t offset = 0; offset < 17; ++offset) {
            const std::string text = std::string(offset, 'a') + c.bytes;
            EXPECT_EQ(isUtf8(text), c.utf8) << c.label << " at " << offset;
            // Sixteen more letters follow, so the bytes are no longer at the end. The verdict must
            // not change: a sequence cut short at the end is just as wrong when a letter comes
            // next.
            EXPECT_EQ(isUtf8(text + "bcdefghijklmnopq"), c.utf8) << c.label << " at " << offset << ", then ASCII";
        }
    }
}

}  // namespace
}  // namespace jev::runtime

namespace jev::test {
namespace {

using Json = nlohmann::json;

// A text written as a JSON string in every way a writer may choose: short escapes, \u escapes in both cases,
// surrogate pairs, "\/", and characters raw or escaped, in turn.
std::string escapedEveryWay(const std::string& text) {
    // Lower-case digits for the control characters that have no short escape.
    static const char* const kHex = "0123456789abcdef";
    std::string out = "\"";
    // Counts the passes of the loop, and the choice between raw and escaped forms hangs on it. The
    // output is therefore varied but the same on each run.
    std::size_t turn = 0;
    auto unicode = [&](unsigned cp) {
        // Room for the backslash, the u, four digits and the closing NUL. A value above FFFF would
        // not fit, so larger characters have to come here as two surrogates.
        char buf[7];
        std::snprintf(buf, sizeof buf, turn % 2 ? "\\u%04X" : "\\u%04x", cp);
        out += buf;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        ++turn;
        // Quotes, backslashes and control characters must be escaped in JSON. The slash need not
        // be, and is escaped only when the turn is divisible by three.
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '/') out += turn % 3 ? "/" : "\\/";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == '\b') out += "\\b";
        else if (c == '\f') out += "\\f";
        else if (c < 0x20) out += std::string("\\u00") + kHex[c >> 4] + kHex[c & 15];
        else if (c == 0xC3 && turn % 2) {  // ü and the like, as \u escapes every other time
            // Joins the low five bits of the first byte with the low six of the second: C3 BC
            // gives 3 shifted by six, C0, and 3C, together FC, which is ü. The text must be valid
            // UTF-8, since the following byte is read without a check.
            unicode(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            // The second byte has been used, so the loop must not meet it again.
            ++i;
        } else if (c == 0xF0 && turn % 2) {  // a four-byte character as a surrogate pair every other time
            // For F0 9F 98 80 the four parts are 0, 1F000, 600 and 0, which gives the code point
            // 1F600.
            unsigned cp = ((c & 0x07) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 12) |
                          ((static_cast<unsigned char>(text[i + 2]) & 0x3F) << 6) |
                          (static_cast<unsigned char>(text[i + 3]) & 0x3F);
            // A surrogate pair carries the code point less 10000 hex, ten bits in each half: 1F600
            // leaves F600, whose upper bits 3D give D83D and whose lower bits 200 give DE00.
            unicode(0xD800 + ((cp - 0x10000) >> 10));
            unicode(0xDC00 + ((cp - 0x10000) & 0x3FF));
            // Skips the three continuation bytes; the loop's own step takes care of the first.
            i += 3;
        } else {
            // All other bytes go out raw, including those of longer characters whose turn was
            // even, one byte per pass.
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

TEST(ImportBodyServer, ATranscriptWithEveryEscapeIsStoredByteForByte) {
    RuntimeServer server;
    const std::string cookie = server.login();
    std::string transcript;
    // Lines are added until the transcript has at least 3 MiB, so the last one may take it a
    // little beyond.
    for (int line = 0; transcript.size() < (3u << 20); ++line) {
        // The run of x grows from 0 to 22 and starts over, which shifts the escapes to other
        // positions from line to line.
        transcript += "{\"type\":\"user\",\"n\":" + std::to_string(line) +
                      ",\"text\":\"Grüße, \\\"zitiert\\\" C:\\\\pfad/datei \U0001F600 \xE2\x82\xAC\\t\\n\"," +
                      "\"raw\":\"a\tb\r\x01\x1f\b\f" + std::string(line % 23, 'x') + "\"}\n";
        // A raw NUL after each line would cut the text short wherever it was handled as a C
        // string.
        transcript.push_back('\0');
    }
    // The closing brace is dropped below so that the transcript can be added by hand. Its key is
    // spelled with an escape for the letter i, so the reader has to decode keys as well before it
    // compares them.
    const std::string head = Json{{"surface", "claude-code"}, {"external_id", "every-escape"}, {"title", "t"}}.dump();
    const std::string body =
        head.substr(0, head.size() - 1) + ",\"transcr\\u0069pt\":" + escapedEveryWay(transcript) + "}";
    ASSERT_EQ(Json::parse(body)["transcript"], transcript);  // the body says what it should

    auto answer = server.request("POST", "/chat/sessions/import", body, jsonHeaders(cookie), 60);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto rows =
        queryRuntimeDb(server.dataDir(), "SELECT content FROM chat_transcript WHERE external_id = 'every-escape'");
    // The row is indexed next, so the test has to stop if there is none.
    ASSERT_EQ(rows.size(), 1u);
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes of
    // text.
    EXPECT_TRUE(rows[0][0] == transcript) << "stored " << rows[0][0].size() << " bytes of " << transcript.size();

    // The import's refusals keep their sentences.
    const struct {
        std::string body;
        const char* detail;
    } refused[] = {
        {R"({"surface":"codex","external_id":"r","transcript":5})", "transcript must be a text."},
        {R"({"surface":"codex","external_id":"r"})", "transcript must be a text."},
        {R"({"external_id":"r","transcript":"x"})", "surface is required."},
        {"{\"surface\":\"codex\",\"external_id\":\"r\",\"transcript\":\"\xC3(\"}",
         "The request body must be a JSON object."},
        {R"({"surface":"codex","external_id":"r","transcript":"\ud800"})", "The request body must be a JSON object."},
        {R"(["transcript"])", "The request body must be a JSON object."},
    };
    for (const auto& r : refused) {
        auto reply = server.request("POST", "/chat/sessions/import", r.body, jsonHeaders(cookie));
        EXPECT_EQ(reply.status, 422) << r.body;
        // A missing detail reads as an empty text, which shows up as a mismatch instead of an
        // exception.
        EXPECT_EQ(reply.json().value("detail", ""), r.detail) << r.body;
    }
}

}  // namespace
}  // namespace jev::test
