#include "app/text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono;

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

TEST(TextCase, LowerCasing) {
    EXPECT_EQ(toLowerAscii("ÄBC-Xy"), "Äbc-xy");
    EXPECT_EQ(toLowerUnicode("ÄBC-ΣΑΣ"), "äbc-σας");
}

TEST(TextHtml, EscapesAmpersandFirst) {
    EXPECT_EQ(escapeHTML("<a href=\"x\">&amp;</a>'"), "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;'");
}

TEST(TextJson, ScriptSafeSerialisation) {
    const Json value = {{"html", "</script><script>alert(1)</script>"},
                        {"amp", "a&b"},
                        {"separators", "x\u2028y\u2029z"}};
    const std::string out = jsonForScript(value);
    EXPECT_EQ(out.find('<'), std::string::npos);
    EXPECT_EQ(out.find('>'), std::string::npos);
    EXPECT_EQ(out.find('&'), std::string::npos);
    EXPECT_EQ(out.find("\u2028"), std::string::npos);
    EXPECT_EQ(out.find("\u2029"), std::string::npos);
    EXPECT_NE(out.find("\\u003c/script\\u003e"), std::string::npos);
    EXPECT_NE(out.find("x\\u2028y\\u2029z"), std::string::npos);
    // It stays JSON that means the same.
    EXPECT_EQ(Json::parse(out), value);
    // Invalid UTF-8 inside a string does not throw.
    EXPECT_NO_THROW(jsonForScript(Json("bad \xFF byte")));
}

TEST(TextJson, PrettyJsonSortsKeys) {
    Json value = Json::object();
    value["zeta"] = 1;
    value["alpha"] = Json::array({true, "x"});
    EXPECT_EQ(prettyJson(value), "{\n  \"alpha\": [\n    true,\n    \"x\"\n  ],\n  \"zeta\": 1\n}");
}

TEST(TextIso8601, WritesUtcWithZ) {
    const system_clock::time_point t = sys_days{2026y / 12 / 16} + 3h + 2min + 39s + 750ms;
    EXPECT_EQ(iso8601(t), "2026-12-16T03:02:39Z");
    EXPECT_EQ(iso8601(system_clock::time_point{}), "1970-01-01T00:00:00Z");
    const auto parsed = parseIso8601(iso8601Now());
    ASSERT_TRUE(parsed);
    EXPECT_LT(abs(duration_cast<seconds>(system_clock::now() - *parsed).count()), 5);
}

TEST(TextIso8601, ParsesFractionsAndOffsets) {
    const system_clock::time_point base = sys_days{2024y / 2 / 29} + 23h + 59min + 58s;
    struct Case {
        const char* text;
        system_clock::duration delta;
    } cases[] = {
        {"2024-02-29T23:59:58Z", {}},
        {"2024-02-29T23:59:58.5Z", milliseconds(500)},
        {"2024-02-29T23:59:58.123456789Z", nanoseconds(123456789)},
        {"2024-02-29T23:59:58.1234567891234Z", nanoseconds(123456789)},
        {"2024-03-01T01:29:58+01:30", {}},
        {"2024-02-29T20:59:58.250-03:00", milliseconds(250)},
        {"2024-03-01T00:00:00+00:00", seconds(2)},
    };
    for (const auto& c : cases) {
        const auto parsed = parseIso8601(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, base + c.delta) << c.text;
    }
}

TEST(TextIso8601, RejectsMalformed) {
    for (const char* text : {"", "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                             "2024-01-01T24:00:00Z", "2024-01-01T00:00:00", "2024-01-01 00:00:00Z",
                             "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00Zjunk", "2024-01-01T00:00:00+0100",
                             "24-01-01T00:00:00Z"})
        EXPECT_FALSE(parseIso8601(text)) << text;
}

TEST(TextUuid, VersionFourShapes) {
    const std::string upper = uuidV4();
    const std::string lower = uuidV4Lower();
    for (const auto& u : {upper, lower}) {
        ASSERT_EQ(u.size(), 36u);
        EXPECT_EQ(u[8], '-');
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89abAB").find(u[19]), std::string::npos) << u;
    }
    EXPECT_EQ(upper.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(lower.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_NE(uuidV4(), uuidV4());
}

std::size_t entryCount(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(TextAtomicWrite, PrivateFileIsCreated0600AndReplaced) {
    test::TempDir dir;
    const fs::path target = dir / "state.json";
    dir.write("state.json", "old", 0644);
    std::string error;
    ASSERT_TRUE(writeFileAtomicPrivate(target, "secret", &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(target), "secret");
    EXPECT_EQ(entryCount(dir.path()), 1u);  // no temporary left beside it
}

TEST(TextAtomicWrite, KeepsTheRequestedModeDespiteUmask) {
    test::TempDir dir;
    const mode_t old = ::umask(077);
    const bool ok = writeFileAtomic(dir / "page.html", "<p>", 0644);
    ::umask(old);
    ASSERT_TRUE(ok);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "page.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(TextAtomicWrite, FailureLeavesNoTemporary) {
    test::TempDir dir;
    fs::create_directories(dir / "target" / "inside");  // a non-empty folder where the file should go
    std::string error;
    EXPECT_FALSE(writeFileAtomicPrivate(dir / "target", "x", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_directory(dir / "target"));
    EXPECT_EQ(entryCount(dir.path()), 1u);

    EXPECT_FALSE(writeFileAtomicPrivate(dir / "no-such-folder" / "f", "x", &error));
    EXPECT_FALSE(error.empty());
}

TEST(TextReadFile, MissingIsNotUnreadable) {
    test::TempDir dir;
    std::string error;
    bool missing = false;
    EXPECT_FALSE(readFile(dir / "absent", &error, &missing));
    EXPECT_TRUE(missing);

    fs::create_directory(dir / "folder");
    missing = true;
    error.clear();
    EXPECT_FALSE(readFile(dir / "folder", &error, &missing));
    EXPECT_FALSE(missing);
    EXPECT_FALSE(error.empty());

    const std::string bytes("a\0b\xFF", 4);
    dir.write("bin", bytes);
    EXPECT_EQ(readFile(dir / "bin", nullptr, &missing), bytes);
    EXPECT_FALSE(missing);
}

TEST(TextRedact, HidesSecretsAndKeepsTheRest) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"Authorization: Bearer abc.def-123", "Authorization: [redacted]"},
        {"curl -H 'authorization: Basic dXNlcjpw' http://x", "curl -H 'authorization: [redacted]' http://x"},
        {"token is Bearer eyJhbGciOi.J9== ok", "token is Bearer [redacted] ok"},
        {"JEV_ADMIN_PASSWORD=hunter2 next", "JEV_ADMIN_PASSWORD=[redacted] next"},
        {"export OPENAI_API_KEY=\"sk a b\"\n", "export OPENAI_API_KEY=\"[redacted]\"\n"},
        {"url?access_token=abc&x=1", "url?access_token=[redacted]"},
        {"db_passwd='p w' end", "db_passwd='[redacted]' end"},
        {"{\"mcp_token\": \"t0k\\\"en\", \"name\": \"jev\"}", "{\"mcp_token\": \"[redacted]\", \"name\": \"jev\"}"},
        {"\"Client_Secret\":\"x\"", "\"Client_Secret\":\"[redacted]\""},
        {"\"Authorization\": \"Bearer zzz\"", "\"Authorization\": \"[redacted]\""},
        {"PORT=8111 mail a.b@example.com", "PORT=8111 mail a.b@example.com"},
        {"\"tokens_used\": 12, \"name\": \"key\"", "\"tokens_used\": 12, \"name\": \"key\""},
        {"EMPTY_TOKEN= x", "EMPTY_TOKEN= x"},
    };
    for (const auto& c : cases) EXPECT_EQ(redactSecrets(c.input), c.expected) << c.input;
}

TEST(TextPercent, EncodesOutsideUnreserved) {
    EXPECT_EQ(percentEncode("a-b_c.d~e f/g?h=&é"), "a-b_c.d~e%20f%2Fg%3Fh%3D%26%C3%A9");
}

}  // namespace
}  // namespace jev
