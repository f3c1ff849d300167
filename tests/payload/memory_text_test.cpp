// The runtime's pure decisions about the text of memories: which titles are only identifiers, how a title is cut,
// which words a search looks for, which moments and addresses are taken, and which words of a transcript are
// indexed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/mcp_stdio.h"
#include "server/mcp_tools.h"
#include "server/memory_search.h"
#include "server/memory_titles.h"
#include "server/transcript_text.h"

namespace jev::runtime {
namespace {

// A title counts as an identifier when a machine could have made it: UUIDs, with or without a
// prefix, dated session names, bare runs of hex digits, paths and transcript file names.
// Surrounding whitespace is ignored and the case of an extension does not matter. A dot alone is
// not enough, so "Node.js" and "Release 2.1" stay titles. An empty title is not an identifier
// either, so callers have to deal with blank ones themselves.
TEST(MemoryTitles, AnIdentifierIsNoTitle) {
    const struct {
        const char* title;
        bool identifier;
    } rows[] = {
        {"3f6c1a52-8d0e-4b7a-9c21-5e4d3b2a1f01", true},
        {"rollout-2025-05-01T09-51-00-3f6c1a52-8d0e-4b7a-9c21-5e4d3b2a1f01", true},
        {"session-2025-05-01-12-33", true},
        {"3f6c1a528d0e4b7a", true},
        {"transcript.jsonl", true},
        {"conversations-3.JSON", true},
        {"/home/ann/.cursor/projects/x/agent-transcripts", true},
        {"  3f6c1a52-8d0e-4b7a-9c21-5e4d3b2a1f01\n", true},
        {"Watering tomatoes in July", false},
        {"Node.js", false},
        {"Migrations", false},
        {"Release 2.1", false},
        {"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(isIdentifierTitle(row.title), row.identifier) << row.title;
}

TEST(MemoryTitles, ATitleIsCutAtAWordAndComesFromTheConversationElseItsFirstWords) {
    const std::string question = "Why does the build cache miss after I rename the source folder, and how do I keep it warm?";
    // The default limit is 80 characters. The text up to "do I" is 76 characters long and adding "
    // keep" would make 81, so the cut falls before that word. The three bytes at the end are the
    // UTF-8 ellipsis.
    EXPECT_EQ(cutAtWord(question), "Why does the build cache miss after I rename the source folder, and how do I\xE2\x80\xA6");
    // The limit counts the kept text only: "one two" fills all 7 characters and the ellipsis comes
    // on top.
    EXPECT_EQ(cutAtWord("one two three", 7), "one two\xE2\x80\xA6");
    // Runs of whitespace, line breaks included, become one space and the ends are trimmed. Text
    // that fits gets no ellipsis.
    EXPECT_EQ(cutAtWord("  short\n  text  "), "short text");
    // One long word is cut at a character, never inside one (80 two-byte characters and more).
    std::string accents;
    // Each character takes two bytes, so the 90 of them are 180 bytes. The expected 160 bytes are
    // 80 characters, which shows that the limit counts characters and not bytes.
    for (int i = 0; i < 90; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(cutAtWord(accents), accents.substr(0, 160) + "\xE2\x80\xA6");

    EXPECT_EQ(memoryTitle("Plan the garden", "Water the tomatoes"), "Plan the garden");
    EXPECT_EQ(memoryTitle("3f6c1a52-8d0e-4b7a-9c21-5e4d3b2a1f01", "Water the tomatoes"), "Water the tomatoes");
    // An identifier title gives way to the conversation's first words, and these pass through the
    // same cut as any long title.
    EXPECT_EQ(memoryTitle("chat.jsonl", question), cutAtWord(question));
    // A blank title with no text to fall back on stays empty, without a lone ellipsis.
    EXPECT_EQ(memoryTitle(" ", ""), "");
}

// Terms are lowercased, split at ASCII punctuation and whitespace, and kept once each in order of
// first appearance. Query syntax such as NEAR, OR, a column prefix or a star therefore arrives as
// ordinary words or vanishes. Bytes of valid non-ASCII characters stay in the term, curly quotes
// included, while bytes that are not valid UTF-8 split it: "a\xFF\xC3z" gives "a" and "z".
TEST(MemorySearch, OnlyWordsReachTheQueryEachQuotedOnItsOwn) {
    const struct {
        std::string text;
        std::vector<std::string> terms;
    } rows[] = {
        {"What is my CAT called?", {"what", "is", "my", "cat", "called"}},
        {"NEAR(report, 2) OR col:value*", {"near", "report", "2", "or", "col", "value"}},
        {"\"quoted\" \"\"", {"quoted"}},
        {"cat cat Cat", {"cat"}},
        {"\xE2\x80\x9Cr\xC3\xA9sum\xC3\xA9\xE2\x80\x9D", {"\xE2\x80\x9Cr\xC3\xA9sum\xC3\xA9\xE2\x80\x9D"}},
        {std::string("a\xFF\xC3z", 4), {"a", "z"}},
        {std::string(100, 'x'), {std::string(kMaxSearchTermBytes, 'x')}},
        {"  \t\n", {}},
    };
    for (const auto& row : rows) EXPECT_EQ(searchTerms(row.text), row.terms) << row.text;

    std::string many;
    // The words all differ, so folding duplicates cannot shorten the list and only the cap on the
    // number of terms can.
    for (int i = 0; i < 1000; ++i) many += "w" + std::to_string(i) + " ";
    EXPECT_EQ(searchTerms(many).size(), kMaxSearchTerms);

    // Terms side by side must all match in SQLite's full-text syntax; passing true joins them with
    // OR, so that one match is enough.
    EXPECT_EQ(fullTextQuery({"near", "report"}, false), "\"near\" \"report\"");
    // A quote inside a term is doubled, as a quoted full-text string requires. searchTerms splits
    // at quotes, so this case is reached only by passing the term directly.
    EXPECT_EQ(fullTextQuery({"a\"b", "c"}, true), "\"a\"\"b\" OR \"c\"");
    EXPECT_EQ(fullTextQuery({}, true), "");
}

// Accepted moments come out in one form, UTC with whole seconds: 11:30 at +02:00 becomes 09:30Z,
// and a fraction of a second is dropped. A bare date means midnight UTC, but a time without a zone
// is refused because its moment would be ambiguous.
TEST(MemoryTools, MomentsAnAssistantMayName) {
    const struct {
        const char* text;
        std::optional<std::string> moment;
    } rows[] = {
        {"2025-05-01", "2025-05-01T00:00:00Z"},
        {"2025-05-01T09:30:00Z", "2025-05-01T09:30:00Z"},
        {"2025-05-01T09:30Z", "2025-05-01T09:30:00Z"},
        {"2025-05-01T09:30:00.250Z", "2025-05-01T09:30:00Z"},
        {"2025-05-01T11:30:00+02:00", "2025-05-01T09:30:00Z"},
        {"2025-01-01T00:30:00-01:00", "2025-01-01T01:30:00Z"},
        {"2024-02-29", "2024-02-29T00:00:00Z"},
        {"yesterday", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025-05-01T25:00:00Z", std::nullopt},
        {"2025-05-01T09:30:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(parseMoment(row.text), row.moment) << row.text;
}

// The address must be plain http to a loopback host, with an explicit port from 1 to 65535 and
// neither user part nor query. The host has to match as a whole: 127.0.0.1.example.org only begins
// like a loopback address. A missing path is read as "/".
TEST(McpStdio, OnlyALoopbackAddressGetsTheKey) {
    const struct {
        const char* url;
        bool taken;
        int port;
        const char* path;
    } rows[] = {
        {"http://127.0.0.1:8211/mcp", true, 8211, "/mcp"},
        {"http://localhost:9/mcp", true, 9, "/mcp"},
        {"http://[::1]:8211/mcp", true, 8211, "/mcp"},
        {"http://127.0.0.1:8211", true, 8211, "/"},
        {"https://127.0.0.1:8211/mcp", false, 0, ""},
        {"http://example.org:8211/mcp", false, 0, ""},
        {"http://127.0.0.1.example.org:80/mcp", false, 0, ""},
        {"http://user@127.0.0.1:8211/mcp", false, 0, ""},
        {"http://127.0.0.1/mcp", false, 0, ""},
        {"http://127.0.0.1:0/mcp", false, 0, ""},
        {"http://127.0.0.1:70000/mcp", false, 0, ""},
        {"http://127.0.0.1:8211/mcp?x=1", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& row : rows) {
        const auto url = parseLoopbackUrl(row.url);
        EXPECT_EQ(url.has_value(), row.taken) << row.url;
        // The expectation above does not end the test, so the optional is checked again before it
        // is read. The port and path in refused rows are placeholders and are not compared.
        if (url && row.taken) {
            EXPECT_EQ(url->port, row.port) << row.url;
            EXPECT_EQ(url->path, row.path) << row.url;
        }
    }
}

TEST(TranscriptText, TheWordsOfEachToolsMessagesAndNothingElse) {
    const std::string claudeCode =
        R"({"type":"user","sessionId":"3f6c1a52","message":{"role":"user","content":"Rename the cache folder"}})" "\n"
        R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Set CCACHE_BASEDIR."},)"
        R"({"type":"tool_use","id":"toolu_1","input":{"command":"ls /secret"}}]}})" "\n";
    // Each message's text becomes a line of its own, in the order of the transcript. The tool
    // call's input, with its command, is left out.
    EXPECT_EQ(transcriptText(claudeCode), "Rename the cache folder\nSet CCACHE_BASEDIR.\n");
    const std::string codex =
        R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Add an index"}]}})";
    EXPECT_EQ(transcriptText(codex), "Add an index\n");
    const std::string whole = R"({"title":"Garden","mapping":{"a":{"message":{"content":{"parts":["Water at dawn"]}}}}})";
    // The garden's words come before its title because the JSON library keeps object members
    // sorted by key, and "mapping" sorts before "title".
    EXPECT_EQ(transcriptText("\n  " + whole), "Water at dawn\nGarden\n");
    // Lines that are not JSON are kept as they stand, even one that opens with a brace. Carriage
    // returns and empty lines go, and the last line gains a newline.
    EXPECT_EQ(transcriptText("user: plain words\r\n\nassistant: more\n{not json"), "user: plain words\nassistant: more\n{not json\n");

    std::string text;
    for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + " of the conversation\n";
    // The text is 2790 bytes long, so pieces of at most 512 bytes force several cuts. Joined
    // again, the pieces must give back the text exactly, with nothing lost, repeated or trimmed.
    const auto pieces = textPieces(text, 512);
    std::string joined;
    for (const auto& piece : pieces) {
        EXPECT_LE(piece.size(), 512u);
        EXPECT_EQ(piece.back(), '\n') << "cut after a line";
        joined += piece;
    }
    EXPECT_EQ(joined, text);
    EXPECT_TRUE(textPieces(" \n ", 512).empty());
}

// The scan that draws a transcript line's words without building a document gives what the JSON library's reading
// gives, or declines and leaves the line to it; either way the transcript's words are the library's.
TEST(TranscriptText, TheScanReadsEachLineAsTheJsonLibraryDoesOrDeclines) {
    const struct {
        const char* label;
        std::string json;
        // Whether the scan itself takes the text. False covers two outcomes: valid JSON that is
        // left to the library, and text that is not JSON at all.
        bool scanned;
    } cases[] = {
        {"a tool's message", R"({"type":"user","message":{"role":"user","content":"Rename it"},"n":-12.5e-3})", true},
        {"parts in a list",
         R"({"content":[{"type":"text","text":"one"},{"type":"image","data":"AAAA"},{"type":"text","text":"two"}]})",
         true},
        {"escapes and characters", R"({"text":"q\" \\ \/ \b\f\n\r\t \u00fc \ud83d\ude00 nul\u0000 )" "\xE2\x82\xAC\"}", true},
        {"blank texts said nothing", R"({"text":" \t\r\n","content":["","x"]})", true},
        {"every kind of value", R"([true,false,null,0,-0,1.5,2E+3,123456789012345678901234,{},[],{"a":[]}])", true},
        {"key written with escapes", R"({"t\u0065xt":"said","other":"not"})", true},
        {"members saying something in key order", R"({"content":"first","summary":"second","text":"third"})", true},
        {"whitespace everywhere", " \t[ { \"text\" : \"a\" } , \"b\" ] \r\n ", true},
        // Left to the library: its order, or its choice of a member written twice.
        {"members saying something out of key order", R"({"title":"Garden","mapping":{"a":{"parts":["Water"]}}})", false},
        {"a key twice, the last said nothing", R"({"text":"first","text":5})", false},
        {"a key twice through an escape", R"({"text":"first","te\u0078t":"second"})", false},
        {"a number beyond a double", "[1e999]", false},
        {"an integer beyond a double", "[" + std::string(400, '9') + "]", false},
        // Not JSON, both ways.
        {"trailing text", R"({"text":"a"} and more)", false},
        {"two values", R"({"text":"a"}{"text":"b"})", false},
        {"trailing comma", R"({"text":"a",})", false},
        {"leading zero", "[01]", false},
        {"bare minus", "[-]", false},
        {"fraction without digits", "[1.]", false},
        {"literal cut short", "[tru]", false},
        {"literal run on", "[truex]", false},
        {"unclosed", R"({"text":"a")", false},
        {"brackets crossed", R"({"content":["a"}])", false},
        {"invalid UTF-8 in a text", "{\"text\":\"a\xC3(\"}", false},
        {"invalid UTF-8 in a key", "{\"te\xFF\":\"a\"}", false},
        {"raw control byte", "{\"text\":\"a\x01\"}", false},
        {"lone surrogate", R"({"text":"\ud800"})", false},
        {"single quotes", "{'text':'a'}", false},
        {"comment", R"({"text":"a"} // x)", false},
    };
    for (const auto& c : cases) {
        // Both readers append to what the string already holds. The five-byte prefix shows that
        // they keep it, and that a scan which gives up midway takes back what it had added.
        std::string library = "kept ";
        const bool json = libraryJsonWords(c.json, library);
        std::string scanned = "kept ";
        EXPECT_EQ(scanJsonWords(c.json, scanned), c.scanned) << c.label;
        if (c.scanned) EXPECT_EQ(scanned, library) << c.label;
        else EXPECT_EQ(scanned, "kept ") << c.label << ": a declined scan leaves the words as they were";
        // Whichever reader did the work, the result is the library's words with the prefix cut
        // off, or the whole line when the library cannot parse it.
        EXPECT_EQ(transcriptText(c.json), json ? library.substr(5) : c.json + "\n") << c.label;
    }
}

// Values deeper than 32 levels say nothing, by the scan as by the library, however deep the document goes.
TEST(TranscriptText, DeepValuesSayNothing) {
    // The first three depths straddle the limit of 32; the last shows that the scan also gets
    // through extreme nesting.
    for (std::size_t depth : {32, 33, 34, 100000}) {
        // {"content":{"content":..."bottom"...,"text":"level 1"},"text":"level 0"}: level i's text is i + 1 deep.
        std::string json;
        for (std::size_t i = 0; i < depth; ++i) json += R"({"content":)";
        json += R"("bottom")";
        // Closes the objects from the innermost outwards; testing before the decrement lets the
        // unsigned counter stop at 0 without wrapping. "text" follows "content", which is key
        // order, so the scan has no reason to decline.
        for (std::size_t i = depth; i-- > 0;) json += R"(,"text":"level )" + std::to_string(i) + "\"}";
        std::string scanned, library;
        ASSERT_TRUE(scanJsonWords(json, scanned)) << depth;
        // The library's reading is compared only at the small depths; at 100000 the scan's result
        // is checked on its own.
        if (depth < 100) {
            ASSERT_TRUE(libraryJsonWords(json, library)) << depth;
            EXPECT_EQ(scanned, library) << depth;
        }
        EXPECT_EQ(scanned.find("level 32\n"), std::string::npos) << depth;
        // "bottom" lies as deep as there are objects around it, so it is said at depth 32 and
        // dropped from 33 on.
        EXPECT_EQ(scanned.find("bottom") != std::string::npos, depth <= 32) << depth;
        // Level 31's text is 32 deep, the last that still counts. The newline in the search keeps
        // "level 310" from passing for it.
        EXPECT_NE(scanned.find("level 31\n"), std::string::npos) << depth;
    }
}

}  // namespace
}  // namespace jev::runtime
