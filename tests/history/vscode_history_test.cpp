// VS Code's chat-session logs: the replay, the answer text, and the cache transcripts written from them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "history/history_home.h"
#include "history/import_candidates.h"
#include "history/sqlite_exports.h"
#include "history/vscode_history.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::HistoryHome;

// The stem of the log file, expected again as the thread id and as the name of the cache
// transcript.
const std::string kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kWorkspaceLogs = ".config/Code/User/workspaceStorage/ws1/chatSessions/";

// Returns JSON text rather than a value, because the tests splice it by hand into log lines. An
// empty answer still yields one response part, whose value is "".
std::string request(const std::string& prompt, const std::string& answer) {
    return Json{{"message", {{"text", prompt}}}, {"response", Json::array({{{"value", answer}}})}}.dump();
}

// Each element has to carry message.text: indexing a const Json with an absent key is not allowed.
std::vector<std::string> prompts(const Json& requests) {
    std::vector<std::string> texts;
    for (const Json& r : requests) texts.push_back(r["message"]["text"]);
    return texts;
}

TEST(VscodeHistory, ReplaysSnapshotsAndAppendsToTheRequests) {
    // A line of kind 0 carries the whole state in "v"; a line of kind 2 appends the items of "v"
    // to the list that the path "k" leads to.
    const std::string snapshot = R"({"kind":0,"v":{"requests":[)" + request("one", "1") + "," + request("two", "2") + "]}}";
    const std::string append = R"({"kind":2,"k":["requests"],"v":[)" + request("three", "3") + "]}";
    struct Case {
        const char* name;
        std::string log;
        std::vector<std::string> prompts;
    };
    // Beyond what the names say, the logs cover a blank line between entries and a last line with
    // no newline, which still counts: the "fresh" snapshot is read without one.
    const Case cases[] = {
        {"a snapshot", snapshot + "\n", {"one", "two"}},
        {"a snapshot and an append", snapshot + "\n\n" + append + "\n", {"one", "two", "three"}},
        {"an append below the requests changes nothing",
         snapshot + "\n" + R"({"kind":2,"k":["requests",1,"response"],"v":[{"value":"x"}]})" + "\n", {"one", "two"}},
        {"an append of something other than objects changes nothing",
         snapshot + "\n" + R"({"kind":2,"k":["requests"],"v":[1]})", {"one", "two"}},
        {"a later snapshot replaces everything before it",
         snapshot + "\n" + append + "\n" + R"({"kind":0,"v":{"requests":[)" + request("fresh", "") + "]}}",
         {"fresh"}},
        {"a snapshot without requests empties the list", snapshot + "\n" + R"({"kind":0,"v":{}})", {}},
        {"other kinds and lines that are not objects are passed over",
         snapshot + "\n" + R"({"kind":1,"k":["requests"],"v":[]})" + "\nnot json\n[1]\n" + R"({"kind":"2"})", {"one", "two"}},
    };
    for (const Case& c : cases) {
        HistoryHome home;
        const fs::path log = home.file("session.jsonl", c.log);
        EXPECT_EQ(prompts(vscodeReconstructRequests(log)), c.prompts) << c.name;
    }
    HistoryHome home;
    // The single byte E9 discards the whole log: the snapshot above it is valid, and yet its two
    // prompts are not returned.
    EXPECT_EQ(vscodeReconstructRequests(home.file("latin1.jsonl", snapshot + "\n\xE9\n")), Json::array())
        << "a log that is not UTF-8";
    // A missing log gives the same empty array as one without requests, and does not throw.
    EXPECT_EQ(vscodeReconstructRequests(home.home() / "missing.jsonl"), Json::array());
}

TEST(VscodeHistory, ResponseTextJoinsThePartsAndTrimsOnlyTheEnds) {
    // In the second case "value" beats "text" inside the object, giving "b", and a "content" of 7
    // is not text, so "text" gives "c". Parts are joined before trimming, which keeps the space in
    // "Hello world", and the trimming takes U+2003 too. One element that is not an object empties
    // the whole response, as does a response that is not an array.
    const struct {
        const char* response;
        const char* text;
    } cases[] = {
        {R"([{"value":"Hello"},{"value":{"content":" world"}},{"kind":"other"}])", "Hello world"},
        {R"([{"value":{"text":"a","value":"b"}},{"value":{"content":7,"text":"c"}}])", "bc"},
        // A "value" object without text gives nothing; "content" counts only when there is no "value" object.
        {R"([{"value":{"n":1},"content":"no"},{"value":3,"content":"yes"}])", "yes"},
        {R"([{"value":"  \n padded \u2003"}])", "padded"},
        {R"({"value":"a single object"})", ""},
        {R"([{"value":"x"}, "not an object"])", ""},
        {"null", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(vscodeResponseText(Json::parse(c.response)), c.text) << c.response;
}

TEST(VscodeHistory, ASessionBecomesACacheTranscriptWithItsTimes) {
    HistoryHome home;
    // Created 2026-03-04T05:06:07.890Z; the log was last written at 1800000000 (2027-01-15T08:00:00Z).
    const std::string log = R"({"kind":0,"v":{"creationDate":1772600767890,"requests":[)" + request("  first  ", "") +
                            "," + request(" \n ", "blank prompt") + "]}}\n" + R"({"kind":2,"k":["requests"],"v":[)" +
                            request("last", "done") + "]}\n";
    const fs::path file = home.file(kWorkspaceLogs + kSession + ".jsonl", log, 1'800'000'000);
    // Adds nanoseconds to the time, so that the check at the end shows the cache file receiving
    // the log's exact time and not one cut to seconds.
    HistoryHome::setTime(file, 1'800'000'000, 123456789);
    // This hidden file and the .txt file hold the same valid log, so their absence from the
    // listing can only come from their names.
    home.file(kWorkspaceLogs + ".hidden.jsonl", log);
    home.file(kWorkspaceLogs + "notes.txt", log);

    EXPECT_EQ(vscodeChatSessionFiles(), std::vector<fs::path>{file});
    const auto created = vscodeSessionCreationDate(file);
    ASSERT_TRUE(created);
    // The creation date is in milliseconds and is kept to the millisecond here, while the
    // timestamp written to the transcript drops the .890.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(created->time_since_epoch()).count(), 1772600767890);

    const auto candidates = collectImportCandidates({"vscode-history"});
    const fs::path cache = home.support() / "imports/vscode-cache" / (kSession + ".jsonl");
    EXPECT_EQ(candidates, (std::vector<ImportCandidate>{{"vscode", "vscode-history", cache}}));
    // Blank sides are left out: the first request has no answer line and the second no prompt
    // line. Of the four messages that remain, the first carries the creation time, the last the
    // log's write time, and the two between carry no time. Prompts are trimmed, so "  first  "
    // becomes "first".
    EXPECT_EQ(test::cacheLines(cache),
              (std::vector<Json>{
                  {{"type", "thread_meta"}, {"thread_id", kSession}, {"model_provider", "vscode"}, {"name", nullptr}},
                  {{"type", "message"}, {"role", "user"}, {"content", "first"}, {"timestamp", "2026-03-04T05:06:07Z"}},
                  {{"type", "message"}, {"role", "assistant"}, {"content", "blank prompt"}},
                  {{"type", "message"}, {"role", "user"}, {"content", "last"}},
                  {{"type", "message"}, {"role", "assistant"}, {"content", "done"}, {"timestamp", "2027-01-15T08:00:00Z"}},
              }));
    const auto cacheTime = HistoryHome::modifiedAt(cache);
    EXPECT_EQ(cacheTime.tv_sec, 1'800'000'000);
    EXPECT_EQ(cacheTime.tv_nsec, 123456789);
}

TEST(VscodeHistory, SessionsWithoutAPromptGetNoFileAndASingleMessageCarriesTheLogsTime) {
    HistoryHome home;
    const std::string empty = "0f8fad5b-d9cb-469f-a165-000000000001";
    const std::string single = "0f8fad5b-d9cb-469f-a165-000000000002";
    // An answer without a prompt does not make a session, so this log must leave no file behind.
    home.file(kWorkspaceLogs + empty + ".jsonl",
              R"({"kind":0,"v":{"creationDate":1,"requests":[)" + request("", "an answer alone") + "]}}\n");
    // Covers the second folder that is searched, for chats in windows without a workspace, and an
    // extension in capitals, which is accepted and written back as .jsonl.
    home.file(".config/Code/User/globalStorage/emptyWindowChatSessions/" + single + ".JSONL",
              R"({"kind":0,"v":{"creationDate":1000,"requests":[)" + request("only", "") + "]}}\n", 1'800'000'000);
    const auto files = vscodeTranscriptURLs(kHistoryExportLimit);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), single + ".jsonl");
    EXPECT_EQ(test::cacheLines(files[0])[1],
              (Json{{"type", "message"}, {"role", "user"}, {"content", "only"}, {"timestamp", "2027-01-15T08:00:00Z"}}));
    EXPECT_FALSE(fs::exists(home.support() / "imports/vscode-cache" / (empty + ".jsonl")));
}

TEST(VscodeHistory, ALogWhoseNameIsNotUtf8IsWrittenWithoutItsMetaLine) {
    HistoryHome home;
    // The byte FF cannot occur in UTF-8, so this stem cannot stand as a thread id in JSON text.
    // The file name itself is kept byte for byte.
    home.file(kWorkspaceLogs + "session-\xFF.jsonl", R"({"kind":0,"v":{"requests":[)" + request("p", "a") + "]}}\n");
    const auto files = vscodeTranscriptURLs(kHistoryExportLimit);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "session-\xFF.jsonl");
    const auto lines = test::cacheLines(files[0]);
    ASSERT_EQ(lines.size(), 2u);
    // There is no creation date in this log, so the first message has no timestamp. For the second
    // only the content is compared, as its time depends on when the test wrote the log.
    EXPECT_EQ(lines[0], (Json{{"type", "message"}, {"role", "user"}, {"content", "p"}}));
    EXPECT_EQ(lines[1]["content"], "a");
}

TEST(VscodeHistory, PastTheLimitTheLogsChangedLastAreRebuiltInListingOrder) {
    HistoryHome home;
    std::vector<fs::path> logs;
    // Logs 1 and 3 share the time 1,900,000,000; the others get 1,800,000,000 plus 0, 2 and 4.
    // With a limit of 2 the choice is therefore clear, whatever order the folders are listed in.
    for (int i = 0; i < 5; ++i) {
        const std::string id = "0f8fad5b-d9cb-469f-a165-00000000000" + std::to_string(i);
        logs.push_back(home.file(".config/Code/User/workspaceStorage/ws" + std::to_string(i) + "/chatSessions/" + id +
                                     ".jsonl",
                                 R"({"kind":0,"v":{"requests":[)" + request("p", "a") + "]}}\n",
                                 i == 1 || i == 3 ? 1'900'000'000 : 1'800'000'000 + i));
    }
    const std::vector<fs::path> listed = vscodeChatSessionFiles();
    const auto written = vscodeTranscriptURLs(2);
    ASSERT_EQ(written.size(), 2u);
    // The two newest (ws1 and ws3), in the order the folders were listed.
    std::vector<std::string> expected;
    // The order of directory entries is not fixed, so the expected order is taken from the listing
    // itself and not from the numbers of the folders.
    for (const fs::path& log : listed)
        if (log == logs[1] || log == logs[3]) expected.push_back(log.stem().string() + ".jsonl");
    EXPECT_EQ((std::vector<std::string>{written[0].filename().string(), written[1].filename().string()}), expected);
}

TEST(VscodeHistory, TheUuidPatternMatchesAWholeUuidInEitherCase) {
    // The case with the first dash moved one place keeps the length of 36, so counting characters
    // is not enough to pass; the leading x and the trailing space show that the pattern has to
    // cover the whole text.
    const struct {
        const char* text;
        bool matches;
    } cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"x0f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950e ", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
        {"0f8fad5bd-9cb-469f-a165-70867728950e", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matchesUuidPattern(c.text), c.matches) << c.text;
}

}  // namespace
}  // namespace jev
