// The first conversation on the runtime's side: the fixed questions asked in order, answers kept with their
// session, skipping by the question's id, the completion that makes the status wake (also without a session), the
// refusal of malformed calls, and the test switch that delays answers and decides readiness.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The closing slash lets a step such as "start" be appended directly. Being a plain pointer, it
// can be joined with a std::string but not with another literal, hence the explicit std::string
// further down.
constexpr const char* kBase = "/onboarding/birth-conversation/";

// Each test gets its own server and session. post and get build the address from a step, and ok
// wraps them where success is expected and hands back the body, so a test can follow the
// conversation from one reply to the next.
class BirthRoutes : public ::testing::Test {
protected:
    HttpReply post(const std::string& step, const std::string& body) {
        return server_.request("POST", kBase + step, body, jsonHeaders(cookie_));
    }
    HttpReply get(const std::string& stepAndQuery) {
        return server_.request("GET", kBase + stepAndQuery, "", jsonHeaders(cookie_));
    }
    // ASSERT cannot be used in a function that returns a value. On a failure the empty object
    // keeps the error body from being taken for a real answer.
    Json ok(const HttpReply& reply) {
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.status == 200 ? reply.json() : Json::object();
    }
    // This route is called with the server's test headers and no session cookie. The reply holds
    // the switch's full state, including a setting that the call left out.
    Json birthSwitch(const Json& body) {
        HeaderList headers = server_.testHeaders();
        headers.emplace_back("Content-Type", "application/json");
        auto reply = server_.request("POST", "/__test__/birth", body.dump(), headers);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.status == 200 ? reply.json() : Json::object();
    }

    // The server must be declared before the cookie: members are initialised in the order of
    // declaration, and the cookie's initialiser signs in on the server.
    RuntimeServer server_;
    std::string cookie_ = server_.login();
};

TEST_F(BirthRoutes, QuestionsComeInOrderAndTheLastAnswerEndsThemWithTheAnswersKept) {
    const Json start = ok(post("start", "{}"));
    ASSERT_TRUE(start["session_id"].is_number_integer());
    const std::int64_t session = start["session_id"];
    EXPECT_GT(session, 0);
    std::string question = start["question_id"];
    EXPECT_FALSE(start["question_text"].get<std::string>().empty());

    // The first question comes from start and the others from the replies to answers, so this list
    // holds the order in which they were asked.
    std::vector<std::string> asked{question};
    // Ten turns are only an upper bound, so that a conversation that never ends fails the count
    // below and does not hang the test.
    for (int turn = 0; turn < 10; ++turn) {
        const Json reply = ok(post("message", Json{{"session_id", session}, {"question_id", question},
                                                   {"answer_text", "answer " + std::to_string(turn)}}
                                                  .dump()));
        EXPECT_FALSE(reply.value("acknowledgement_text", "").empty());
        if (reply["done"] == true) {
            // The last reply must not name another question, since a client could otherwise go on
            // asking.
            EXPECT_FALSE(reply.contains("next_question_id"));
            break;
        }
        // The next answer has to name the question the server just gave, so the loop follows the
        // server's order and does not assume one.
        question = reply["next_question_id"];
        EXPECT_FALSE(reply["next_question_text"].get<std::string>().empty());
        asked.push_back(question);
    }
    // start adds the first id, turns 0 and 1 add one each, and turn 2 is answered with done, which
    // makes three questions and three answers.
    EXPECT_EQ(asked.size(), 3u) << "a short fixed set";
    // A set drops duplicates, so equal sizes mean that no question was asked twice.
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), asked.size());

    // Not ready until completed; then ready with the waking line, for this session and for the newest.
    EXPECT_EQ(ok(get("status?session_id=" + std::to_string(session))), (Json{{"ready", false}}));
    // Answering the last question does not wake the status by itself. That takes this separate
    // call, and before it the status was still not ready.
    ok(post("complete", Json{{"skipped", false}, {"session_id", session}}.dump()));
    const Json status = ok(get("status?session_id=" + std::to_string(session)));
    EXPECT_EQ(status["ready"], true);
    EXPECT_EQ(status["waking_line"], "I am awake, and I remember what you told me.");
    // Without an id the status is that of the newest session, which is this one.
    EXPECT_EQ(ok(get("status")), status);

    const auto rows = queryRuntimeDb(server_.dataDir(),
                                     "SELECT json_array_length(answers), done, skipped FROM birth_session WHERE id = " +
                                         std::to_string(session));
    ASSERT_EQ(rows.size(), 1u);
    // Values come back as text: three answers kept, done set and skipped not set.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"3", "1", "0"}));
    // A completed conversation takes no more answers.
    EXPECT_EQ(post("message", Json{{"session_id", session}, {"question_id", asked[0]}, {"answer_text", "late"}}.dump()).status,
              409);
}

TEST_F(BirthRoutes, SkippingFollowsTheQuestionNamedAndAnIdIsReadAsOneDecodedValue) {
    const Json start = ok(post("start", "{}"));
    const std::string first = start["question_id"];
    // Moving on needs only the id of the question being left, with no session and no answer, so
    // skipping stores nothing by itself.
    const Json second = ok(get("next?after=" + first));
    EXPECT_EQ(second["done"], false);
    const std::string secondId = second["next_question_id"];
    const Json third = ok(get("next?after=" + secondId));
    const Json end = ok(get("next?after=" + third["next_question_id"].get<std::string>()));
    // After the third question the reply is just done, with no fields for a next question.
    EXPECT_EQ(end, (Json{{"done", true}}));

    // The log is cleared so that the first entry read below belongs to the call that follows.
    server_.control({{"clear_requests", true}});
    // %26, %3D and %23 stand for &, = and #. Decoded as one value this is an unknown question,
    // hence 404, while leaving the parameter out is a malformed call and gives 422.
    EXPECT_EQ(get("next?after=q1%26session_id%3D9%23x").status, 404);
    EXPECT_EQ(get("next").status, 422);
    const Json requests = server_.requests();
    ASSERT_GE(requests.size(), 1u);
    // The parameters must hold one name with one value. Decoding before splitting would have
    // produced a second parameter named session_id.
    EXPECT_EQ(requests[0]["params"], (Json{{"after", {"q1&session_id=9#x"}}}));
}

TEST_F(BirthRoutes, ACompletionWithoutASessionWakesTheStatusWithoutOne) {
    // With no session at all the status is simply not ready, whereas naming an id that does not
    // exist gives 404.
    EXPECT_EQ(ok(get("status")), (Json{{"ready", false}}));
    const Json done = ok(post("complete", R"({"skipped":true})"));
    // The call named no session, so the server makes one and returns its id.
    EXPECT_GT(done["session_id"].get<std::int64_t>(), 0);
    // The waking line differs from the one after a conversation with answers, as nothing was told
    // here.
    EXPECT_EQ(ok(get("status")), (Json{{"ready", true}, {"waking_line", "I am awake. I will learn as we talk."}}));
}

TEST_F(BirthRoutes, MalformedCallsAreRefusedAndChangeNothing) {
    // A real session is needed so that the rows that use its id fail only for the fault they name.
    const std::int64_t session = ok(post("start", "{}"))["session_id"];
    struct Case {
        const char* name;
        std::string method, step, body;
        int status;
    };
    const std::string s = std::to_string(session);
    const std::vector<Case> cases = {
        {"start with a field", "POST", "start", R"({"x":1})", 422},
        {"message without a session", "POST", "message", R"({"question_id":"who-you-are","answer_text":"a"})", 422},
        {"session id as text", "POST", "message", R"({"session_id":")" + s + R"(","question_id":"who-you-are","answer_text":"a"})", 422},
        {"session id zero", "POST", "message", R"({"session_id":0,"question_id":"who-you-are","answer_text":"a"})", 422},
        {"unknown session", "POST", "message", R"({"session_id":99999,"question_id":"who-you-are","answer_text":"a"})", 404},
        {"white-space answer", "POST", "message", R"({"session_id":)" + s + R"(,"question_id":"who-you-are","answer_text":" \n\t"})", 422},
        {"answer not text", "POST", "message", R"({"session_id":)" + s + R"(,"question_id":"who-you-are","answer_text":5})", 422},
        {"control character", "POST", "message", R"({"session_id":)" + s + R"(,"question_id":"who-you-are","answer_text":"a\u0007"})", 422},
        {"question not asked", "POST", "message", R"({"session_id":)" + s + R"(,"question_id":"nope","answer_text":"a"})", 404},
        {"unknown field", "POST", "message", R"({"session_id":)" + s + R"(,"question_id":"who-you-are","answer_text":"a","x":1})", 422},
        {"complete without skipped", "POST", "complete", R"({"session_id":)" + s + "}", 422},
        {"complete skipped as text", "POST", "complete", R"({"skipped":"true"})", 422},
        {"complete of an unknown session", "POST", "complete", R"({"skipped":true,"session_id":99999})", 404},
        {"status of a bad id", "GET", "status?session_id=abc", "", 422},
        {"status of a negative id", "GET", "status?session_id=-1", "", 422},
        {"status of an unknown id", "GET", "status?session_id=99999", "", 404},
    };
    for (const Case& c : cases) {
        const auto reply = c.method == "GET" ? get(c.step) : post(c.step, c.body);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    }
    // Without a session nothing is answered at all.
    EXPECT_EQ(server_.request("POST", std::string(kBase) + "start", "{}", jsonHeaders()).status, 401);
    const auto rows = queryRuntimeDb(server_.dataDir(), "SELECT count(*), sum(json_array_length(answers)), sum(done) FROM birth_session");
    // One session, no answers and none done: the refused calls neither stored an answer nor
    // completed the session, and the refused completions did not create one of their own.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "0", "0"}));
}

TEST_F(BirthRoutes, TheSwitchDelaysAnswersAndDecidesReadiness) {
    // Only ready was sent, and the reply shows the delay still at 0.
    EXPECT_EQ(birthSwitch({{"ready", false}}), (Json{{"delay_ms", 0}, {"ready", false}}));
    ok(post("complete", R"({"skipped":true})"));
    // The conversation is completed, so the stored state alone would say ready: the switch
    // overrides it.
    EXPECT_EQ(ok(get("status")), (Json{{"ready", false}}));
    birthSwitch({{"ready", true}});
    const std::int64_t fresh = ok(post("start", "{}"))["session_id"];
    // This is the opposite case: the session was just started and not completed, yet it counts as
    // ready.
    EXPECT_EQ(ok(get("status?session_id=" + std::to_string(fresh)))["ready"], true);
    // "auto" returns the decision to the stored state, so the uncompleted session is not ready
    // again.
    birthSwitch({{"ready", "auto"}, {"delay_ms", 600}});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ok(get("status?session_id=" + std::to_string(fresh))), (Json{{"ready", false}}));
    // Only a lower bound is checked, on a clock that cannot be set back, so a slow machine does
    // not make the test fail.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);

    HeaderList headers = server_.testHeaders();
    headers.emplace_back("Content-Type", "application/json");
    // An unknown word for ready, a negative delay and an unknown field are each refused.
    for (const char* bad : {R"({"ready":"soon"})", R"({"delay_ms":-1})", R"({"other":1})"})
        EXPECT_EQ(server_.request("POST", "/__test__/birth", bad, headers).status, 422) << bad;
}

}  // namespace
}  // namespace jev::test
