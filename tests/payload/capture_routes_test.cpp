// Chat-session imports with their held cursor and appended tails, and the capture pause journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "payload_helpers.h"
#include "server/capture_routes.h"
#include "server/http_listener.h"
#include "support/progress_wait.h"
#include "support/raw_http.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Gives the SHA-256 digest as 64 lower-case hex digits. The requests state their digests with it
// and the expected cursors are computed with it, so both sides use the same form.
std::string sha(const std::string& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Each byte gives its high four bits first and then its low four: 0x3c becomes '3' and then
    // 'c'.
    for (unsigned char c : d) out += {hex[c >> 4], hex[c & 15]};
    return out;
}

class CaptureRoutes : public ::testing::Test {
protected:
    void SetUp() override { cookie_ = server_.login(); }
    // A null `body`, the default, sends an empty body; dumping it would send the four letters
    // "null" instead.
    HttpReply call(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return server_.request(method, path, body.is_null() ? "" : body.dump(), jsonHeaders(cookie_));
    }
    // The id goes into the query string as it stands, so the caller may pass it percent-encoded.
    Json cursor(const std::string& id) {
        auto r = call("GET", "/chat/sessions/import/cursor?surface=claude-code&external_id=" + id);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    // The byte count and the digest are sent together or not at all. With them the server holds a
    // cursor at the end of the transcript; without them it holds none.
    HttpReply import(const std::string& id, const std::string& transcript, bool withMark) {
        Json body = {{"surface", "claude-code"}, {"external_id", id}, {"transcript", transcript},
                     {"transcript_path", "/h/x.jsonl"}, {"title", "x"}, {"scope", "all"}};
        if (withMark) body.update({{"file_bytes", transcript.size()}, {"file_sha256", sha(transcript)}});
        return call("POST", "/chat/sessions/import", body);
    }
    // States both ends of the append: the base is the length and digest of what the server should
    // hold already, the file fields are those of base and tail together. With 8 bytes held and 8
    // added, `base_bytes` is 8 and `file_bytes` 16. `fileSha` lets a test claim a digest that does
    // not match.
    HttpReply tail(const std::string& id, const std::string& held, const std::string& added,
                   const std::optional<std::string>& fileSha = std::nullopt) {
        return call("POST", "/chat/sessions/import/tail",
                    {{"surface", "claude-code"}, {"external_id", id}, {"tail", added}, {"base_bytes", held.size()},
                     {"base_sha256", sha(held)}, {"file_bytes", held.size() + added.size()},
                     {"file_sha256", fileSha.value_or(sha(held + added))}, {"last_message_at", "2026-01-01T00:00:00Z"}});
    }
    // Returns the transcript and its read state joined by "|", so one comparison covers both, or
    // an empty string when there is no such session.
    std::string content(const std::string& id) {
        auto rows = queryRuntimeDb(server_.dataDir(), "SELECT content, read_state FROM chat_session JOIN chat_transcript USING(surface, external_id) WHERE external_id = '" + id + "'");
        return rows.empty() ? "" : rows[0][0] + "|" + rows[0][1];
    }

    RuntimeServer server_;
    std::string cookie_;
};

TEST_F(CaptureRoutes, AnImportHoldsTheCursorItNamesAndATailExtendsIt) {
    const std::string held = "{\"a\":1}\n";
    // A session that was never imported answers with zero bytes and no digest, not with an error.
    // "%2D" is an encoded hyphen, so the same query finding "s-1" after the import shows that the
    // id is decoded.
    EXPECT_EQ(cursor("s%2D1"), (Json{{"bytes", 0}, {"sha256", ""}}));
    ASSERT_EQ(import("s-1", held, true).status, 200);
    EXPECT_EQ(cursor("s%2D1"), (Json{{"bytes", held.size()}, {"sha256", sha(held)}}));
    auto appended = tail("s-1", held, "{\"b\":2}\n");
    ASSERT_EQ(appended.status, 200) << appended.body;
    // The tail is 8 bytes long, as is the held text, so the cursor now stands at 16 with the
    // digest of both together. The next tail has to start from there.
    EXPECT_EQ(cursor("s-1"), (Json{{"bytes", held.size() + 8}, {"sha256", sha(held + "{\"b\":2}\n")}}));
    EXPECT_EQ(content("s-1"), held + "{\"b\":2}\n|pending");
    // A whole import without a mark replaces the content and holds nothing.
    ASSERT_EQ(import("s-1", "{\"c\":3}", false).status, 200);
    // With no mark the server cannot say which bytes of the file it has, so the cursor goes back
    // to the start even though the content was kept.
    EXPECT_EQ(cursor("s-1"), (Json{{"bytes", 0}, {"sha256", ""}}));
}

TEST_F(CaptureRoutes, AStoreThatKeptTranscriptsBesideTheirSessionsMovesThemOutAndGoesOn) {
    const std::string held = "{\"a\":1}\n";
    ASSERT_EQ(import("old", held, true).status, 200);
    // The server must be down while its tables are rebuilt by hand; it looks at the layout again
    // when it starts.
    server_.stop();
    // The earlier layout: the transcript in a column of the session row, and no table of transcripts.
    undoSearchSchema(server_.dataDir());
    queryRuntimeDb(server_.dataDir(), "ALTER TABLE chat_session ADD COLUMN content BLOB NOT NULL DEFAULT x''", true);
    // The transcripts are copied into the new column before their table is dropped below; the
    // other way round there would be nothing left to copy.
    queryRuntimeDb(server_.dataDir(),
                   "UPDATE chat_session SET content = (SELECT content FROM chat_transcript t WHERE "
                   "t.surface = chat_session.surface AND t.external_id = chat_session.external_id)",
                   true);
    queryRuntimeDb(server_.dataDir(), "DROP TABLE chat_transcript", true);
    // The version number has to go back along with the tables, or the next start would take the
    // store for one that is already up to date.
    queryRuntimeDb(server_.dataDir(), "PRAGMA user_version = 1", true);

    // The move happens during this start. If it fails, the server's log is the place that tells
    // why, so it is printed.
    ASSERT_TRUE(server_.tryStart()) << server_.logText();
    cookie_ = server_.login();
    EXPECT_EQ(queryRuntimeDb(server_.dataDir(), "PRAGMA user_version"), (std::vector<std::vector<std::string>>{{"3"}}));
    EXPECT_TRUE(queryRuntimeDb(server_.dataDir(), "SELECT name FROM pragma_table_info('chat_session') WHERE name = 'content'").empty());
    // The transcript came through the move byte for byte, and the session still waits to be read.
    EXPECT_EQ(content("old"), held + "|pending");
    // The moved transcript takes a tail on its held cursor.
    ASSERT_EQ(tail("old", held, "{\"b\":2}\n").status, 200);
    EXPECT_EQ(content("old"), held + "{\"b\":2}\n|pending");
}

TEST_F(CaptureRoutes, TheWriteAheadLogIsCopiedIntoTheDatabaseAsImportsGoOn) {
    // 40 MB of imports, far past the log's 1,000-page limit: the log is checkpointed and starts over rather than
    // holding every page.
    const std::string transcript = std::string(1'000'000, 'x') + "\n";
    // Each import has an id of its own, so the transcripts add up to 40 times 1,000,001 bytes and
    // do not replace one another.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(import("big-" + std::to_string(i), transcript, true).status, 200) << i;
    const fs::path wal = runtimeDatabase(server_.dataDir()).string() + "-wal";
    // Each look writes before it measures, because SQLite starts the log over only when a write
    // follows a checkpoint that has copied everything. The limit of 20 MB is half of what was
    // imported, so a log that kept every page could not pass.
    const auto smallLog = [&] {
        EXPECT_EQ(import("small", "{}\n", true).status, 200);
        return fs::file_size(wal) < 20'000'000;
    };
    // The copy runs in the background: waited for as long as it moves pages into the database, which grows (each
    // look's small import adds to the log, so the log's size is no sign of progress).
    const fs::path database = runtimeDatabase(server_.dataDir());
    const ProgressWait copied = waitOnProgress(
        [&] { return ProgressLook{smallLog(), "database of " + std::to_string(fs::file_size(database)) + " bytes"}; },
        std::chrono::milliseconds(100));
    EXPECT_TRUE(copied.done) << copied.says() << ", log of " << fs::file_size(wal) << " bytes";
    // A small log alone would not show where the pages went. Of the 40 MB imported, more than 30
    // MB must now be in the database file itself; the rest leaves room for pages still in the log.
    EXPECT_GT(fs::file_size(database), 30'000'000u);
}

TEST_F(CaptureRoutes, TailsThatDoNotFollowTheHeldBytesAreRefusedWith409) {
    const std::string held = "{\"a\":1}\n";
    ASSERT_EQ(import("s-2", held, true).status, 200);
    struct Case {
        const char* name;
        HttpReply reply;
    };
    // The three tails are sent while this list is built, before any reply is checked, so the
    // content check after the loop covers all of them. The second one claims a base of the same
    // 8-byte length as the held text, so only its digest gives it away.
    const std::vector<Case> cases = {
        {"unknown session", tail("nobody", held, "{}\n")},
        {"another base", tail("s-2", "{\"a\":2}\n", "{}\n")},
        {"digest not of held and tail", tail("s-2", held, "{}\n", sha("something else"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, 409) << c.name;
        // The refusal must carry a reason in `detail`; a missing field reads as empty here and
        // fails too.
        EXPECT_FALSE(c.reply.json().value("detail", "").empty()) << c.name;
    }
    // None of the refused tails left a trace: the text is as imported and still waiting to be
    // read.
    EXPECT_EQ(content("s-2"), held + "|pending");
    // A request that lacks the tail and its marks is malformed, which is a 422; 409 is kept for a
    // complete request that does not fit what is held.
    EXPECT_EQ(call("POST", "/chat/sessions/import/tail", {{"surface", "claude-code"}, {"external_id", "s-2"}}).status, 422);
    EXPECT_EQ(server_.request("GET", "/chat/sessions/import/cursor?surface=claude-code&external_id=s-2").status, 401);
}

TEST_F(CaptureRoutes, OnlyTheTwoImportPathsTakeBodiesOverOneMebibyte) {
    std::string big;
    while (big.size() < 3 * 1024 * 1024) big += "{\"line\":\"" + std::string(1000, 'x') + "\"}\n";
    // Each line is 1,012 bytes, so the loop stops after 3,109 lines at 3,146,308 bytes, just over
    // 3 MiB. As JSON the body is larger still, since its quotes and line ends are escaped.
    EXPECT_EQ(import("big", big, true).status, 200);
    EXPECT_EQ(cursor("big").value("bytes", 0), static_cast<std::int64_t>(big.size()));
    // An empty list of events is accepted when the body is small, as the pause test shows, so it
    // is the padding that gets this one refused.
    auto other = call("PUT", "/capture/pause/events", Json{{"events", Json::array()}, {"pad", big}});
    EXPECT_EQ(other.status, 413);
}

TEST_F(CaptureRoutes, PauseEventsApplyInOrderOnceEach) {
    // Before any event the answer has only the flag, without `since` or `since_words`.
    EXPECT_EQ(call("GET", "/capture/pause").json(), (Json{{"paused", false}}));
    const Json pause = {{"paused", true}, {"at", "2026-01-01T09:00:00Z"}};
    const Json resume = {{"paused", false}, {"at", "2026-01-01T10:00:00Z"}};
    const Json again = {{"paused", true}, {"at", "2026-01-01T11:00:00Z"}};
    // The inner braces make a JSON array with one event in it, because its element is an object
    // and not a pair of key and value.
    auto first = call("PUT", "/capture/pause/events", {{"events", {pause}}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["paused"], true);
    EXPECT_EQ(first.json()["since"], "2026-01-01T09:00:00Z");
    EXPECT_TRUE(first.json()["since_words"].is_string());
    // Sent again with later events: the repeated one changes nothing, the others apply in order.
    auto second = call("PUT", "/capture/pause/events", {{"events", {pause, resume, again}}});
    // The pause of 09:00 is known already, the resume of 10:00 ends it and the pause of 11:00
    // starts a new one, so `since` is 11:00. If only the first event had counted, it would still
    // be 09:00.
    EXPECT_EQ(second.json()["since"], "2026-01-01T11:00:00Z");
    auto resent = call("PUT", "/capture/pause/events", {{"events", {resume}}});
    // The resume of 10:00 has been applied before, and a pause of 11:00 came after it. Applying it
    // again would wrongly end that later pause.
    EXPECT_EQ(resent.json()["paused"], true);
    // An empty list is a valid request that changes nothing and answers the present state, the
    // same as a GET does.
    EXPECT_EQ(call("PUT", "/capture/pause/events", {{"events", Json::array()}}).json(), second.json());
    EXPECT_EQ(call("GET", "/capture/pause").json(), second.json());
    EXPECT_EQ(call("PUT", "/capture/pause/events", {{"events", {{{"paused", "yes"}, {"at", "x"}}}}}).status, 422);
    EXPECT_EQ(call("PUT", "/capture/pause/events", {{"events", "none"}}).status, 422);
}

TEST_F(CaptureRoutes, PendingCountsImportsNotYetReadAndExtractNowTakesOnlyObjectHints) {
    // The fallback of -1 keeps a missing field from passing for a count of zero.
    auto pending = [&] { return call("GET", "/ingest/extraction-status").json().value("pending", -1); };
    EXPECT_EQ(pending(), 0);
    ASSERT_EQ(import("a", "{\"n\":1}\n", false).status, 200);
    ASSERT_EQ(import("b", "{\"n\":2}\n", false).status, 200);
    EXPECT_EQ(pending(), 2);
    ASSERT_EQ(import("a", "{\"n\":3}\n", false).status, 200);  // the same session again
    // The count is of sessions waiting, not of imports made: three imports of two sessions still
    // give 2.
    EXPECT_EQ(pending(), 2);

    const struct {
        const char* body;
        int status;
    } cases[] = {{"{}", 200}, {"{\"older_history\":true}", 200}, {"{\"model_check_seconds\":30}", 200},
                 {"{\"older_history\":\"yes\"}", 422}, {"[]", 422}, {"7", 422}};
    // A hint is only noted: each accepted one answers with the same 2 sessions pending. A wrong
    // type for a known field, or a body that is no object, is refused.
    for (const auto& c : cases) {
        auto r = server_.request("POST", "/ingest/extract-now", c.body, jsonHeaders(cookie_));
        EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
        if (c.status == 200) EXPECT_EQ(r.json().value("pending", -1), 2) << c.body;
    }
    auto recorded = server_.requests();
    std::vector<std::string> bodies;
    // Only requests answered with 200 are collected, so the list must hold the three accepted
    // bodies, unchanged and in the order sent.
    for (const auto& r : recorded)
        if (r.value("path", "") == "/ingest/extract-now" && r.value("status", 0) == 200) bodies.push_back(r.value("body", ""));
    EXPECT_EQ(bodies, (std::vector<std::string>{"{}", "{\"older_history\":true}", "{\"model_check_seconds\":30}"}));

    // Marks everything imported so far as read through the test path, which takes the test headers
    // instead of the session cookie. That brings the count to 0 without a model doing any reading.
    auto state = server_.request("POST", "/__test__/state", Json{{"material_read", true}}.dump(), server_.testHeaders());
    ASSERT_EQ(state.status, 200) << state.body;
    EXPECT_EQ(pending(), 0);
    ASSERT_EQ(import("b", "{\"n\":4}\n", false).status, 200);  // imported again: waiting to be read again
    EXPECT_EQ(pending(), 1);
}

TEST_F(CaptureRoutes, HealthAnswersAgainAndAgainWhileLargeImportsRun) {
    // How fast an import or a health probe goes is the machine's affair: each only has to answer within a generous
    // limit. That health does not wait for the imports shows in its answering again and again once their bodies
    // are all in the server's hands and before they are all answered; were it queued behind them, its first
    // answer in that span would come only as they end.
    constexpr double kAnswerWithinSeconds = 240;
    constexpr int kProbesAnsweredDuringImports = 3;
    // Each transcript is 16 MiB, that is 16,777,216 bytes, large enough for handling it to take
    // time that a probe can fall into.
    const std::string big(16u << 20, 'x');
    const std::string headers = "Content-Type: application/json\r\nCookie: " + cookie_ + "\r\n";
    // The requests are put together before the threads start, so each thread has only to connect,
    // send and wait.
    std::vector<std::string> requests;
    for (int i = 0; i < 3; ++i)
        requests.push_back(rawRequestText("POST", "/chat/sessions/import", server_.apiPort(), headers,
                                          Json{{"surface", "codex"}, {"external_id", "big-" + std::to_string(i)},
                                               {"transcript", big}, {"title", "big"}, {"scope", "all"}}.dump()));
    // `unsent` falls when a body has left the client and `unanswered` when its reply has been
    // dealt with. The span under test is the one where the first is 0 and the second is not.
    std::atomic<int> unsent = static_cast<int>(requests.size()), unanswered = unsent.load();
    std::vector<std::thread> imports;
    std::mutex answersLock;
    std::vector<std::string> answers;
    for (const auto& request : requests)
        imports.emplace_back([&] {
            RawHttpConnection connection(server_.apiPort());
            const bool sent = connection.send(request);
            // Counted down even if the send failed; otherwise no later probe could count and the
            // real cause would be harder to see. The failure itself goes into `answers`.
            --unsent;
            const auto reply = connection.read(kAnswerWithinSeconds);
            {
                const std::lock_guard lock(answersLock);
                // The status leads the text, so the check at the end can look for "200 "; the
                // start of the body is there for the failure message.
                answers.push_back(reply ? std::to_string(reply->status) + " " + reply->body.substr(0, 200)
                                        : std::string(sent ? "no answer" : "not sent whole"));
            }
            // Comes last, after the answer is recorded, since the probing loop ends as soon as
            // this reaches zero.
            --unanswered;
        });
    int probes = 0, answeredDuringImports = 0;
    while (unanswered > 0) {
        // Taken before the probe is sent, while `unanswered` is looked at after its reply. A probe
        // thus counts only if it began with all bodies sent and ended with at least one import
        // still open.
        const bool importsAllSent = unsent == 0;
        const HttpReply health = server_.request("GET", "/health", "", {}, kAnswerWithinSeconds);
        ++probes;
        EXPECT_EQ(health.status, 200) << health.error;
        if (importsAllSent && health.status == 200 && unanswered > 0) ++answeredDuringImports;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The threads must be finished before `answers` is read without its lock, and a thread that is
    // destroyed unjoined would end the program.
    for (auto& t : imports) t.join();
    EXPECT_GE(answeredDuringImports, kProbesAnsweredDuringImports) << "of " << probes << " probes";
    EXPECT_EQ(std::count_if(answers.begin(), answers.end(), [](const std::string& a) { return a.starts_with("200 "); }), 3)
        << testing::PrintToString(answers);
}

}  // namespace
}  // namespace jev::test

namespace jev::runtime {
namespace {

TEST(CaptureBodyLimits, TheListenerReadsALargeBodyOnlyForTheImportPaths) {
    ListenerLimits limits;
    limits.largeBodies = captureLargeBodies();
    // The announced length is 3,145,728 bytes, above the ordinary limit and within the one for
    // imports.
    const std::string length = std::to_string(3 * 1024 * 1024);
    for (const std::string path : {"/chat/sessions/import", "/chat/sessions/import/tail", "/capture/pause/events"}) {
        const std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length: " + length + "\r\n\r\n";
        // The frame gets the head and a single byte of the body, so the decision has to come from
        // the path and the announced length alone.
        const RequestFrame f = frameRequest(head + "{", limits);
        const bool large = path != "/capture/pause/events";
        EXPECT_EQ(f.bodyAfterHead, large) << path;
        // The connection closes exactly where the body is refused: its bytes are not read, so they
        // could not be told apart from a next request.
        EXPECT_EQ(f.closeAfter, !large) << path;
    }
    // The larger limit goes with the method as well as the path: a PUT to the import path gets the
    // ordinary one.
    EXPECT_EQ(bodyLimitOf(limits, "PUT", "/chat/sessions/import"), limits.maxBodyBytes);
}

}  // namespace
}  // namespace jev::runtime
