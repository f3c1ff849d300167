// The path scrubber for reports: which paths shrink to a file name, which become "[path]", and which the
// expression leaves alone, over texts and over whole JSON values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reports/pcre_pattern.h"
#include "reports/redacted_paths.h"

using jev::Json;
using jev::redactedForTransport;
using jev::redactedPaths;

TEST(RedactedPaths, Table) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"open /Users/example/Documents/plan.txt: permission denied", "open [path]: permission denied"},
        {"File \"/Users/example/Library/Application Support/Jev Domo/runtime/deploy/domo/services/worker.py\", "
         "line 12",
         "File \"worker.py\", line 12"},
        {"['/tmp/a.log', '/tmp/b.log']", "['[path]', '/tmp/b.log']"},
        {"copied /tmp/a to /tmp/b", "copied [path]"},
        {"about ~5 minutes", "about ~5 minutes"},
        {"GET http://127.0.0.1:8111/api/health failed", "GET http:health failed"},
        // A document in the home folder, alone.
        {"/home/operator/notes/diary.md", "[path]"},
        // The support folder and the bundle keep the file name; so do the Linux support folder's runtime paths.
        {"read /home/u/.local/share/Jev Domo/runtime/deploy/domo/.env: gone", "read .env: gone"},
        {"at /opt/Jev.app/Contents/MacOS/Jev", "at Jev"},
        {"from /usr/lib/python3/site-packages/foo/", "from foo"},
        // Short matches and slashes without a marker in prose.
        {"ratio 3/45", "ratio 3/45"},
        {"see ~/Documents/taxes.pdf, line 3", "see [path], line 3"},
        {"either and/or both", "either and[path]"},
        // A path followed by a line feed that is not the end of the text is not matched at all ...
        {"/tmp/secret.txt\nnext line", "/tmp/secret.txt\nnext line"},
        // ... but on the last line, before a final line feed, or before a terminator it is.
        {"first line\n/tmp/secret.txt", "first line\n[path]"},
        {"/tmp/secret.txt\n", "[path]\n"},
        {"/tmp/secret.txt; then\nmore", "[path]; then\nmore"},
        // A single quote not followed by a comma and blank ends nothing.
        {"'/tmp/x.log' missing\nok", "'/tmp/x.log' missing\nok"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redactedPaths(c.in), c.out) << c.in;
}

TEST(RedactedPaths, NonAsciiTextAroundPathsSurvives) {
    EXPECT_EQ(redactedPaths("Fehler: /home/jürgen/Dokumente/überblick.txt: nicht lesbar"), "Fehler: [path]: nicht lesbar");
    // Bytes that are not UTF-8 neither crash the search nor get lost.
    std::string broken = "x \xff\xfe /tmp/file.bin: bad";
    EXPECT_EQ(redactedPaths(broken), "x \xff\xfe [path]: bad");
}

TEST(RedactedForTransport, ScrubsEveryTextAndKeyAtEveryDepth) {
    Json in = {
        {"/home/u/private/plan.txt", "key that is a path"},
        {"nested", {{"list", {"/tmp/a", 3, true, nullptr, {{"deep", "see /srv/data/file.db"}}}}}},
        {"count", 12},
        {"ok", false},
        {"nothing", nullptr},
    };
    Json expected = {
        {"[path]", "key that is a path"},
        {"nested", {{"list", {"[path]", 3, true, nullptr, {{"deep", "see [path]"}}}}}},
        {"count", 12},
        {"ok", false},
        {"nothing", nullptr},
    };
    EXPECT_EQ(redactedForTransport(in), expected);
    EXPECT_EQ(redactedForTransport(Json(2.5)), Json(2.5));
}

TEST(RedactedForTransport, KeysThatRedactAlikeKeepTheLaterOne) {
    Json in = {{"/tmp/one", 1}, {"/tmp/two", 2}};  // keys are kept in order: "/tmp/one" first
    EXPECT_EQ(redactedForTransport(in), (Json{{"[path]", 2}}));
}

TEST(PcrePattern, UnicodeSpacesLineBreaksAndBadPatterns) {
    jev::PcrePattern spaces(R"(^a\s+b$)");
    EXPECT_TRUE(spaces.found("a\u00a0\u2003b"));  // no-break and em space are white space
    // "$" holds before any final line break, as on the platform.
    jev::PcrePattern end(R"(x$)");
    EXPECT_TRUE(end.found("x\u2028"));
    EXPECT_TRUE(end.found("x\r\n"));
    EXPECT_FALSE(end.found("x\ny"));
    jev::PcrePattern bad("(unclosed");
    EXPECT_FALSE(bad.valid());
    EXPECT_FALSE(bad.error().empty());
    EXPECT_FALSE(bad.found("(unclosed"));
    EXPECT_EQ(bad.replaceAll("keep", "x"), "keep");
    jev::PcrePattern digits(R"(\d+)");
    EXPECT_EQ(digits.replaceAll("a1b22c333", "#"), "a#b#c#");
}
