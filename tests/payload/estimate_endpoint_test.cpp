// The estimate of the first reading: the same question always gets the same sentence (with a time for the history
// page, without one for the model step, which says the time itself), and a question that cannot be taken is refused
// whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// Each test gets its own server and a fresh login, whose cookie goes with the questions sent
// through ask.
class EstimateEndpoint : public ::testing::Test {
protected:
    void SetUp() override { cookie_ = server_.login(); }
    HttpReply ask(const std::string& body) {
        return server_.request("POST", "/sources/import-estimate", body, jsonHeaders(cookie_));
    }
    RuntimeServer server_;
    std::string cookie_;
};

TEST_F(EstimateEndpoint, AnswersEachQuestionWithItsOwnSentence) {
    // The conversations field is the number the answer must carry beside its sentence, so that the
    // two cannot drift apart.
    struct Case {
        const char* what;
        Json body;
        const char* line;
        std::int64_t conversations;
    };
    // The counts and bytes of the sources are summed: 40 and 2 give 42, and 3,500,001 bytes read
    // as 3.5 MB, while 1500 bytes read as 2 KB. The 30 expected conversations of a pending export
    // join the total; with 0 expected, the sentence says that the export is counted later. A
    // provider field makes it the model step even when it is empty. The case with nothing chosen
    // leaves out uncounted and export_expected, so neither is required.
    const Case cases[] = {
        {"two sources", {{"sources", {{{"id", "claude-code"}, {"conversations", 40}, {"bytes", 3'500'000}}, {{"id", "codex"}, {"conversations", 2}, {"bytes", 1}}}}, {"uncounted", Json::array()}, {"export_expected", 0}},
         "The first reading of 42 conversations (3.5 MB) takes about 3 minutes.", 42},
        {"one small source", {{"sources", {{{"id", "codex"}, {"conversations", 1}, {"bytes", 1500}}}}, {"uncounted", Json::array()}, {"export_expected", 0}},
         "The first reading of 1 conversation (2 KB) takes about 1 minute.", 1},
        {"a pending export only", {{"sources", Json::array()}, {"uncounted", {"export"}}, {"export_expected", 30}},
         "The first reading of 30 conversations takes about 2 minutes. That includes 30 conversations from your chat export.", 30},
        {"an export not yet counted and notes", {{"sources", Json::array()}, {"uncounted", {"export", "notes"}}, {"export_expected", 0}},
         "Your chat export is counted once it is unpacked. Your notes are read as well, at their own pace.", 0},
        {"nothing", {{"sources", Json::array()}}, "Nothing is chosen yet.", 0},
        // The model step (it names the model) says the time itself: its line holds no time of its own.
        {"the model step", {{"sources", {{{"id", "claude-code"}, {"conversations", 40}, {"bytes", 3'500'000}}, {{"id", "codex"}, {"conversations", 2}, {"bytes", 1}}}}, {"uncounted", Json::array()}, {"export_expected", 0}, {"provider", "ollama"}, {"model", "llama3.2:3b"}, {"base_url", "http://127.0.0.1:11434/v1"}},
         "There are 42 conversations (3.5 MB) to read.", 42},
        {"the model step with one conversation and notes", {{"sources", {{{"id", "codex"}, {"conversations", 1}, {"bytes", 1500}}}}, {"uncounted", {"notes"}}, {"export_expected", 0}, {"provider", ""}, {"model", ""}, {"base_url", ""}},
         "There is 1 conversation (2 KB) to read. Your notes are read as well, at their own pace.", 1},
        {"the model step with an export", {{"sources", Json::array()}, {"uncounted", {"export"}}, {"export_expected", 30}, {"provider", "openai"}},
         "There are 30 conversations to read. That includes 30 conversations from your chat export.", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second round sends the same body to the same server, so an answer that changed with
        // the first asking would show here.
        for (int round = 0; round < 2; ++round) {
            HttpReply reply = ask(c.body.dump());
            // Stops before the parse, so that a refusal is reported with its body and not as a
            // field that differs.
            ASSERT_EQ(reply.status, 200) << reply.body;
            Json answer = Json::parse(reply.body);
            EXPECT_EQ(answer["line"], c.line);
            EXPECT_EQ(answer["conversations"], c.conversations);
            // Holds for the model step too, whichever provider the question names.
            EXPECT_EQ(answer["priced"], false);
        }
    }
}

TEST_F(EstimateEndpoint, RefusesQuestionsItCannotTake) {
    // Each body breaks one rule: it is no object, has no sources, has a source without an id, a
    // negative count, a fraction, a size no 64-bit integer can hold, an unknown uncounted name, or
    // a number sent as a string.
    const char* bodies[] = {
        R"([])",
        R"({"uncounted":[]})",
        R"({"sources":[{"conversations":1,"bytes":1}]})",
        R"({"sources":[{"id":"codex","conversations":-1,"bytes":1}]})",
        R"({"sources":[{"id":"codex","conversations":1.5,"bytes":1}]})",
        R"({"sources":[{"id":"codex","conversations":1,"bytes":1e300}]})",
        R"({"sources":[],"uncounted":["rm -rf"]})",
        R"({"sources":[],"export_expected":"3"})",
    };
    for (const char* body : bodies) {
        HttpReply reply = ask(body);
        EXPECT_EQ(reply.status, 422) << body << " -> " << reply.body;
    }
    // This body is one the test above sees answered with 200, so the 401 comes from the missing
    // login and not from the question.
    EXPECT_EQ(server_.request("POST", "/sources/import-estimate", R"({"sources":[]})", jsonHeaders()).status, 401);
}

}  // namespace
}  // namespace jev::test
