// The two paths the tools' hook scripts call with a tool's key: capture (a session's transcript) and recall
// (what the memory holds about a prompt's words).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// Calls the capture and recall endpoints as a hook script would and checks the answers and the
// stored sessions. SetUp creates both kinds of key: a tool's key, which by itself settles the
// surface a request speaks for, and the application's key, with which the body has to name the
// surface. Captured transcripts are checked in the database, while recall is tested on memories
// inserted there directly, so no reading has to run first.
class HookEndpoints : public ::testing::Test {
protected:
    void SetUp() override {
        cookie_ = server_.login();
        toolKey_ = mint("claude-code");
        ownerKey_ = server_.issueOwnerKey(cookie_);
    }
    std::string mint(const std::string& surface) {
        auto reply = server_.request("POST", "/users/me/mcp-key", Json{{"surface", surface}}.dump(), jsonHeaders(cookie_));
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(reply.status, 201) << reply.body;
        return reply.json().value("api_key", "");
    }
    HttpReply post(const std::string& path, const Json& body, const HeaderList& headers) {
        return server_.request("POST", path, body.dump(), headers);
    }
    // The inner join lists a session only if its transcript was stored as well, so one row stands
    // for a complete capture.
    std::vector<std::vector<std::string>> sessions() {
        return queryRuntimeDb(server_.dataDir(),
                              "SELECT surface, external_id, transcript_path, cwd, content, read_state FROM chat_session JOIN chat_transcript USING(surface, external_id) "
                              "ORDER BY surface, external_id");
    }

    RuntimeServer server_;
    std::string cookie_, toolKey_, ownerKey_;
};

TEST_F(HookEndpoints, CaptureStoresTheTranscriptUnderTheKeysTool) {
    const Json body = {{"session_id", "s1"}, {"transcript", "line one\n"}, {"transcript_path", "/home/op/t.jsonl"},
                       {"cwd", "/home/op"}, {"event", "Stop"}};
    auto reply = post("/hooks/capture", body, bearerHeaders(toolKey_));
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The body names no surface; "claude-code" in the answer comes from the key.
    EXPECT_EQ(reply.json(), (Json{{"captured", true}, {"surface", "claude-code"}, {"session_id", "s1"}, {"new", true}}));

    // The next capture of the session replaces its content and waits to be read again.
    queryRuntimeDb(server_.dataDir(), "UPDATE chat_session SET read_state = 'read'", true);
    Json again = body;
    again["transcript"] = "line one\nline two\n";
    reply = post("/hooks/capture", again, bearerHeaders(toolKey_));
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The same surface and session id as before, so this is an update and not a new session.
    EXPECT_EQ(reply.json()["new"], false);
    // Still one row: the longer transcript has taken the place of the first and was not appended
    // to it, and the state set to "read" above is back to "pending".
    EXPECT_EQ(sessions(), (std::vector<std::vector<std::string>>{
                              {"claude-code", "s1", "/home/op/t.jsonl", "/home/op", "line one\nline two\n", "pending"}}));

    // The application's own key names the tool it speaks for.
    reply = post("/hooks/capture", {{"surface", "codex"}, {"session_id", "c1"}, {"transcript", "x"}}, bearerHeaders(ownerKey_));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(sessions().size(), 2u);
}

TEST_F(HookEndpoints, HookPathsRefuseWhatTheyCannotTrust) {
    struct Case {
        const char* what;
        std::string path;
        Json body;
        HeaderList headers;
        int status;
    };
    // This body is accepted with a tool's key, so in the rows that use it the refusal is due to
    // the headers or to the missing surface.
    const Json good = {{"session_id", "s1"}, {"transcript", "x"}};
    // A tool's key may not name another tool (403), whereas the application's key must name one,
    // and one that is formed like a surface (422). A field the endpoint does not know is refused
    // and not ignored.
    const std::vector<Case> cases = {
        {"no key", "/hooks/capture", good, jsonHeaders(), 401},
        {"a session cookie is not a key", "/hooks/capture", good, jsonHeaders(cookie_), 401},
        {"an unknown key", "/hooks/recall", {{"prompt", "x"}}, bearerHeaders("abc_def"), 401},
        {"a tool's key speaking for another tool", "/hooks/capture",
         {{"surface", "codex"}, {"session_id", "s1"}, {"transcript", "x"}}, bearerHeaders(toolKey_), 403},
        {"the application's key without a tool", "/hooks/capture", good, bearerHeaders(ownerKey_), 422},
        {"the application's key naming a path as the tool", "/hooks/recall", {{"surface", "../x"}, {"prompt", "x"}},
         bearerHeaders(ownerKey_), 422},
        {"no session id", "/hooks/capture", {{"transcript", "x"}}, bearerHeaders(toolKey_), 422},
        {"an empty transcript", "/hooks/capture", {{"session_id", "s1"}, {"transcript", ""}}, bearerHeaders(toolKey_), 422},
        {"an unknown field", "/hooks/capture", {{"session_id", "s1"}, {"transcript", "x"}, {"path", "/etc/passwd"}},
         bearerHeaders(toolKey_), 422},
        {"a prompt that is not a text", "/hooks/recall", {{"prompt", 5}}, bearerHeaders(toolKey_), 422},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = post(c.path, c.body, c.headers);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_TRUE(reply.json().contains("detail")) << reply.body;
    }
    // No refused capture may leave a session behind, not even those whose body was in order.
    EXPECT_TRUE(sessions().empty());
}

TEST_F(HookEndpoints, RecallAnswersTheMostImportantMemoriesThatHoldThePromptsWords) {
    queryRuntimeDb(server_.dataDir(),
                   "INSERT INTO memory(title, content, importance, created_at) VALUES"
                   "('', 'Deploys happen on Fridays.', 0.2, 'now'),"
                   "('Release train', 'The DEPLOY window is 14:00.', 0.9, 'now'),"
                   "('100%', 'Literal percent_sign memory.', 0.1, 'now'),"
                   "('Cats', 'Two cats.', 0.5, 'now')",
                   true);
    // In the first case "deploy" is found whatever its case and also inside "Deploys". The memory
    // of importance 0.9 comes before the one of 0.2, and the one without a title is listed by its
    // content alone. When nothing is found the context is empty, without the heading line.
    struct Case {
        const char* prompt;
        std::string context;
    } cases[] = {
        {"how do we deploy?",
         "What Jev remembers about this:\n- Release train: The DEPLOY window is 14:00.\n- Deploys happen on Fridays.\n"},
        {"cat", ""},  // too short a word to look for
        // Words end at punctuation: "percent" is looked for.
        {"percent_sign", "What Jev remembers about this:\n- 100%: Literal percent_sign memory.\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        auto reply = post("/hooks/recall", {{"prompt", c.prompt}}, bearerHeaders(toolKey_));
        // Finding nothing is an answer and not an error, so the status is 200 for the empty prompt
        // too.
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.json()["context"], c.context);
    }
}

}  // namespace
}  // namespace jev::test
