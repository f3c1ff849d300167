// The runtime's first reading: extract-now reads the pending imported sessions into memories (one per session,
// its title and a snippet of its first message) on a worker, the reading status moves from "extracting" to
// "done", nothing to read is "awaiting_operator", and a scripted export run reports its failures and whether the
// runtime began reading by itself.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "payload_helpers.h"
#include "server/first_reading.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// Runs the first reading from start to finish against a real runtime server, over HTTP and with a
// look into its database. Sessions go in through the import endpoint and stay pending until
// extract-now is posted; the tests then follow the extraction status to the phase they expect and
// compare its counters with the rows of the memory table. A model has to be connected before
// extract-now, or the sessions are left waiting. The fixture shares one server and one login
// cookie per test, and the cookie must be replaced after a restart. Two further tests stand
// outside it: one checks the text functions directly, the other scripts export runs on a server of
// its own.
class FirstReading : public ::testing::Test {
protected:
    void SetUp() override { cookie_ = server_.login(); }
    // A null body is sent as an empty one, so GET requests need no argument; to send an empty JSON
    // object, pass Json::object().
    HttpReply call(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return server_.request(method, path, body.is_null() ? "" : body.dump(), jsonHeaders(cookie_));
    }
    // The title is left out of the request when empty, which makes the runtime find one itself. A
    // failed ASSERT here leaves only this helper, and the calling test goes on.
    void import(const std::string& id, const std::string& transcript, const std::string& title = "") {
        Json body = {{"surface", "claude-code"}, {"external_id", id}, {"transcript", transcript}};
        if (!title.empty()) body["title"] = title;
        ASSERT_EQ(call("POST", "/chat/sessions/import", body).status, 200);
    }
    void connectModel() {
        ASSERT_EQ(call("PUT", "/llm-connectors/default", {{"provider", "openai"}, {"model", "gpt-4o"}, {"api_key", "sk-1"}}).status,
                  200);
    }
    Json status() { return call("GET", "/ingest/extraction-status").json(); }
    // The status once the phase is `phase`, waited for as long as the reading moves.
    Json waitForPhase(const std::string& phase) {
        // When the phase is not reached, the failure is recorded but the last status is still
        // returned, so a caller that needs the phase for its next steps must assert it again.
        const ReadingWait reading = waitForReading(server_, cookie_, phase);
        EXPECT_EQ(reading.status["phase"], phase) << reading.wait.says();
        return reading.status;
    }
    // Counts the rows in the database itself, so that the number does not depend on what the
    // status endpoint reports.
    std::size_t memories() {
        return queryRuntimeDb(server_.dataDir(), "SELECT id FROM memory").size();
    }

    RuntimeServer server_;
    std::string cookie_;
};

TEST_F(FirstReading, ExtractNowReadsEachPendingSessionIntoOneMemory) {
    connectModel();
    import("a", "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"Plan the garden beds for spring\"}}\n"
                "{\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"Sure\"}]}}\n",
           "Garden");
    import("b", "{\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"user\","
                "\"content\":[{\"type\":\"input_text\",\"text\":\"Why   does the\\nbuild fail?\"}]}}\n");
    import("c", "\n\nuser: a plain transcript line\nassistant: answer\n");
    // Three sessions wait and a model is connected, but nothing has been read yet, so the runtime
    // is not ready.
    EXPECT_EQ(status()["ready"], false);

    auto started = call("POST", "/ingest/extract-now", Json::object());
    ASSERT_EQ(started.status, 200) << started.body;
    // The answer to the ask already counts the sessions that wait, before the reading has
    // finished.
    EXPECT_EQ(started.json()["pending"], 3);
    Json done = waitForPhase("done");
    // The counters below mean something only for a finished reading, so the test stops here if it
    // did not get there.
    ASSERT_EQ(done["phase"], "done") << done.dump();
    EXPECT_EQ(done["running"], false);
    EXPECT_EQ(done["done"], 3);
    EXPECT_EQ(done["written"], 3);
    EXPECT_EQ(done["pending"], 0);
    // Session b's three spaces and its line feed each come back as one space, and c loses its
    // leading blank lines and the "user:" mark. Only a was given a title, so for b and c title and
    // snippet are the same text.
    EXPECT_EQ(done["ready"], true);
    // Newest first: one row per session, the title given or made from the first message, and its snippet.
    EXPECT_EQ(done["recent"], Json::parse(R"([{"title":"a plain transcript line","snippet":"a plain transcript line"},
        {"title":"Why does the build fail?","snippet":"Why does the build fail?"},
        {"title":"Garden","snippet":"Plan the garden beds for spring"}])"));

    // Asked again with nothing pending: the memories stay as they are and the phase stays "done".
    ASSERT_EQ(call("POST", "/ingest/extract-now", Json::object()).status, 200);
    EXPECT_EQ(memories(), 3u);
    EXPECT_EQ(status()["phase"], "done");
    // A session imported again waits and is read again.
    import("a", "{\"role\":\"user\",\"content\":\"Second look\"}\n", "Garden");
    ASSERT_EQ(call("POST", "/ingest/extract-now", Json::object()).status, 200);
    // This counter runs on across readings: three from the first and one from this one. It counts
    // writes and not rows, which is why the table below still holds three.
    EXPECT_EQ(waitForPhase("done")["written"], 4);
    // It keeps its one memory, told anew.
    EXPECT_EQ(queryRuntimeDb(server_.dataDir(), "SELECT title, content FROM memory WHERE source_ref = 'claude-code:a'"),
              (std::vector<std::vector<std::string>>{{"Garden", "Second look"}}));
    EXPECT_EQ(memories(), 3u);
}

TEST_F(FirstReading, ATitleThatOnlyNamesTheSessionsFileGivesWayToItsFirstWords) {
    connectModel();
    // The question has 92 characters. The expected title keeps the first 77, up to a word's end,
    // and adds an ellipsis; with "whole" it would have come to 83.
    const std::string ask = "Why does the build cache miss after I rename the source folder that holds the whole project?";
    import("3f6c1a52-8d0e-4b7a-9c21-5e4d3b2a1f01", "{\"role\":\"user\",\"content\":\"" + ask + "\"}\n",
           "3f6c1a52-8d0e-4b7a-9c21-5e4d3b2a1f01");
    import("rollout", "{\"role\":\"assistant\",\"content\":\"\"}\n", "rollout-2025-05-01T09-51-00.jsonl");
    ASSERT_EQ(call("POST", "/ingest/extract-now", Json::object()).status, 200);
    const Json done = waitForPhase("done");
    // The size is asserted first because indexing a const JSON array past its end is undefined
    // behaviour.
    ASSERT_EQ(done["recent"].size(), 2u) << done.dump();
    // Newest first, so the session imported first stands at index 1.
    EXPECT_EQ(done["recent"][1]["title"], "Why does the build cache miss after I rename the source folder that holds the\xE2\x80\xA6");
    // Its given title is only a file name and its one message is empty, so neither can serve and
    // the title falls back to one made from the tool's name.
    EXPECT_EQ(done["recent"][0]["title"], "A conversation in Claude Code");
}

TEST_F(FirstReading, ASecondAskWhileReadingStartsNoSecondReading) {
    connectModel();
    for (int i = 0; i < 6; ++i) import("s" + std::to_string(i), "{\"role\":\"user\",\"content\":\"q" + std::to_string(i) + "\"}\n");
    // Slow enough that the second ask meets the first reading under way.
    server_.stop();
    // The variable has to be set before start() for the new run to see it, and it is removed right
    // after so that servers started later in this test program keep their normal pace.
    setenv("JEV_RUNTIME_READING_PACE_MS", "150", 1);
    server_.start();
    unsetenv("JEV_RUNTIME_READING_PACE_MS");
    // call() sends whatever cookie_ holds, so the restarted server's login has to replace it. The
    // six imported sessions outlive the restart, as the total below shows.
    cookie_ = server_.login();
    ASSERT_EQ(call("POST", "/ingest/extract-now", Json::object()).status, 200);
    // Read straight after the ask, without waiting: the status must already say "extracting" when
    // extract-now has answered.
    const Json during = status();
    EXPECT_EQ(during["phase"], "extracting");
    EXPECT_EQ(during["running"], true);
    EXPECT_EQ(during["total"], 6);
    // The second ask also carries an option in its body; the answer reports the reading that is
    // already running.
    auto again = call("POST", "/ingest/extract-now", Json{{"model_check_seconds", 3.5}});
    EXPECT_EQ(again.json()["running"], true);
    // Six and not twelve: each session was written once although the reading was asked for twice.
    EXPECT_EQ(waitForPhase("done")["written"], 6);
    EXPECT_EQ(memories(), 6u);
}

TEST_F(FirstReading, NothingToReadAwaitsTheOperatorAndWithoutAModelSessionsWait) {
    // With nothing imported the ask still succeeds; it is the phase that tells that there was
    // nothing to do.
    ASSERT_EQ(call("POST", "/ingest/extract-now", Json::object()).status, 200);
    Json s = status();
    EXPECT_EQ(s["phase"], "awaiting_operator");
    EXPECT_EQ(s["running"], false);
    EXPECT_EQ(s["ready"], false);

    import("a", "{\"role\":\"user\",\"content\":\"hello\"}\n");
    ASSERT_EQ(call("POST", "/ingest/extract-now", Json::object()).status, 200);
    s = status();
    // Without a model the session is neither read nor lost: it stays pending, the status names the
    // reason, and the phase is "idle" and not "awaiting_operator", since there is something to
    // read.
    EXPECT_EQ(s["pending"], 1);
    EXPECT_EQ(s["waiting_for_model"], true);
    EXPECT_EQ(s["phase"], "idle");
    EXPECT_EQ(memories(), 0u);
}

TEST(FirstReadingText, TheFirstMessageOfATranscript) {
    struct Row {
        const char* transcript;
        const char* first;
    } rows[] = {
        {"{\"type\":\"summary\",\"summary\":\"x\"}\n{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"hi there\"}}\n", "hi there"},
        {"{\"role\":\"assistant\",\"content\":\"I begin\"}\n{\"role\":\"user\",\"content\":\"later\"}\n", "later"},
        {"{\"role\":\"assistant\",\"content\":\"only me\"}\n", "only me"},
        {"{\"role\":\"system\",\"content\":\"rules\"}\n", ""},
        {"Human: plain words\nAI: reply\n", "plain words"},
        // What a tool writes in the user's name before the user speaks.
        {"{\"type\":\"user\",\"isMeta\":true,\"message\":{\"role\":\"user\",\"content\":\"Caveat: local commands\"}}\n"
         "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"<command-name>/clear</command-name>\"}}\n"
         "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"Fix the <b> tag\"}}\n", "Fix the <b> tag"},
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(runtime::firstMessageText(r.transcript), r.first) << r.transcript;
    // Cut at a character boundary, never inside one.
    EXPECT_EQ(runtime::shortened("ab\xC3\xA9" "cd", 3), "ab\xE2\x80\xA6");
    // The limit counts bytes. In the case above the third byte is the first half of a two-byte
    // character, so the cut falls back to two; a text of exactly three bytes stays whole and gets
    // no ellipsis.
    EXPECT_EQ(runtime::shortened("abc", 3), "abc");
}

TEST(ScriptedExportRuns, EndWithFailuresAndWhetherTheReadingStarted) {
    RuntimeServer server;
    const std::string cookie = server.login();
    const std::string key = server.issueOwnerKey(cookie);
    const std::string boundary = "jev-reading-boundary";
    // Builds the multipart body by hand: each part opens with two dashes and the boundary, and the
    // last line closes with two more. It returns the run's id, or an empty text when the answer
    // has none.
    auto upload = [&] {
        const std::string body = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"c.json\"\r\n\r\n"
                                 "[{\"title\":\"A\",\"mapping\":{}}]\r\n--" +
                                 boundary + "--\r\n";
        auto r = server.request("POST", "/chat/import-export", body,
                                {{"Content-Type", "multipart/form-data; boundary=" + boundary}, {"Authorization", "Bearer " + key}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json().value("run_id", "");
    };
    // What the script leaves out is filled in: total becomes 1, failed 0 and extraction_started
    // true. A null extraction_started removes the member from the answer, and first_error appears
    // only where the script gives one.
    struct Case {
        Json script;
        Json expected;  // the ended run's answer
    } cases[] = {
        {{{"status", "done"}, {"done", 0}, {"failed", 3}, {"first_error", "Bad zip"}, {"extraction_started", false}},
         {{"status", "done"}, {"done", 0}, {"total", 1}, {"failed", 3}, {"first_error", "Bad zip"}, {"extraction_started", false}}},
        {{{"status", "done"}, {"done", 4}, {"total", 5}, {"failed", 1}, {"extraction_started", nullptr}},
         {{"status", "done"}, {"done", 4}, {"total", 5}, {"failed", 1}}},
        {{{"status", "done"}, {"done", 2}, {"total", 2}},
         {{"status", "done"}, {"done", 2}, {"total", 2}, {"failed", 0}, {"extraction_started", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.dump());
        Json script = c.script;
        // One poll is answered as still running and the next gives the scripted end, so the two
        // requests below see both states.
        script["polls"] = 1;
        // The script has to be in place before the upload, because the upload creates the run that
        // follows it.
        server.control({{"export_run", script}});
        const std::string run = upload();
        auto first = server.request("GET", "/chat/import-export/" + run, "", jsonHeaders(cookie)).json();
        EXPECT_EQ(first["status"], "running");
        // While the run is going the flag is false in every case, whatever the script holds for
        // the end.
        EXPECT_EQ(first["extraction_started"], false);
        EXPECT_EQ(server.request("GET", "/chat/import-export/" + run, "", jsonHeaders(cookie)).json(), c.expected);
    }
    // The flag may be true, false or null, as the cases above use it; a text is refused.
    EXPECT_EQ(server.request("POST", "/__test__/control", Json{{"export_run", {{"extraction_started", "yes"}}}}.dump(),
                             server.testHeaders())
                  .status,
              422);
}

}  // namespace
}  // namespace jev::test
