// The first conversation against the real runtime server on the manual clock: starting, answering and skipping
// with the runtime's own questions and with its malformed replies, the pause and the completion, the status poll
// that asks one request at a time and wakes the page once, a relaunch while asking or awaiting, the question's
// re-offers while the page cannot take it, one fresh sign-in after a refusal, and the skipped question's id sent
// as one query value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "app/support_files.h"
#include "drawn_wizard.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "setup/road/birth_conversation_step.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace jev {
namespace {

// The exact beginnings of the three scripts run in the page. calls() matches them as prefixes and
// reads what follows as the JSON argument, so a change to how the step words a call has to be
// repeated here.
constexpr const char* kNext = "window.jevBirthNext ? (window.jevBirthNext(";
constexpr const char* kPause = "window.jevBirthPause && window.jevBirthPause(";
constexpr const char* kWake = "window.jevBirthWake && window.jevBirthWake(";
// Shared by the scripted faults and the request filters, which both add a step name such as
// "start" or "status".
const std::string kBase = "/onboarding/birth-conversation/";

// A wizard that is already signed in to a running runtime, with helpers to script replies and to
// read back what was sent, shown in the page and saved. Time passes in two ways: network replies
// take real time, while delays inside the step move only when a test advances f.scheduler.
struct Birth : test::WizardApp<test::DrawnWizard> {
    test::RuntimeServer server;
    HeadlessWebView* view = nullptr;
    explicit Birth(bool pageTakesQuestions = true) {
        app->supportFiles().setDeployDir(server.deployDir());
        // One login serves twice, as the app's session and as the right to issue the owner key.
        // The key is what the app can use for a fresh sign-in when its session is refused. Both
        // requests are wiped from the log at the end of the constructor, so tests start counting
        // at zero.
        const std::string cookie = server.login();
        app->session().setSessionCookieHeader(cookie);
        app->supportFiles().setMcpToken(server.issueOwnerKey(cookie));
        view = WizardApp::view();
        // The page reports true for each offered question, which counts as taking it. Without this
        // answer the question stays untaken and is offered again after a delay.
        if (pageTakesQuestions) f.script.answerScript("window.jevBirthNext", ScriptResult::value("true"), true);
        server.control({{"clear_requests", true}});
    }
    const SetupSession& session() const { return app->setup().session(); }
    // Returns a reference to the live state, so a wait condition that calls it sees each change as
    // it happens.
    const BirthConversationState& state() const { return session().birthState; }
    // The runtime answers the step's next request with `reply` (status 200 unless given).
    void scripted(const std::string& step, const Json& reply, int status = 200, int times = 1) {
        server.control({{"faults", {{{"path", kBase + step}, {"status", status}, {"body", reply.dump()}, {"times", times}}}}});
    }
    // Matches the path alone. A query is recorded separately, so a status request that carries a
    // session id is still found here.
    std::vector<Json> requests(const std::string& step) const {
        std::vector<Json> out;
        for (const Json& r : server.requests())
            if (r.value("path", "") == kBase + step) out.push_back(r);
        return out;
    }
    std::vector<Json> bodies(const std::string& step) const {
        std::vector<Json> out;
        // Parsing without exceptions turns an empty or broken body into a discarded value, which
        // then fails a comparison instead of ending the test with a throw.
        for (const Json& r : requests(step)) out.push_back(Json::parse(r.value("body", ""), nullptr, false));
        return out;
    }
    // The page calls made with `head`, their arguments.
    std::vector<Json> calls(const std::string& head) const {
        std::vector<Json> out;
        for (const auto& s : view->scripts()) {
            // Keeps only scripts that begin with the head; one that merely contains it further on
            // is skipped.
            if (s.rfind(head, 0) != 0) continue;
            const std::string rest = s.substr(head.size());
            // The offer of a question is a conditional expression and ends differently from the
            // other two calls. Searching from the back finds the closing part even when the
            // question's own text contains the same characters. For a pause, the rest
            // {"sub":null}); is cut to {"sub":null}.
            const auto end = head == kNext ? rest.rfind("), true)") : rest.rfind(");");
            out.push_back(Json::parse(rest.substr(0, end)));
        }
        return out;
    }
    Json stateFile() const {
        return Json::parse(test::readText(server.deployDir() / ".jev-domo-state.json"), nullptr, false);
    }
    // Reduces the state file to the four values a relaunch needs. A key that is absent reads as
    // null, which keeps it distinct from a saved empty text or a saved zero.
    Json persisted() const {
        const Json s = stateFile();
        return Json{{"birth_session_id", s.value("birth_session_id", Json())},
                    {"birth_question_id", s.value("birth_question_id", Json())},
                    {"birth_question_text", s.value("birth_question_text", Json())},
                    {"birth_awaiting_soul", s.value("birth_awaiting_soul", Json())}};
    }
    void birthSwitch(const Json& body) {
        test::HeaderList headers = server.testHeaders();
        headers.emplace_back("Content-Type", "application/json");
        // A failed assertion here leaves only this helper, and the calling test carries on.
        ASSERT_EQ(server.request("POST", "/__test__/birth", body.dump(), headers).status, 200);
    }
    // Waits up to 20 real seconds, then runs whatever the last event queued, so that checks made
    // afterwards see its follow-up work too. The result reports the condition alone.
    bool until(const std::function<bool()>& done) {
        const bool ok = pumpMainUntil(done, 20s);
        pumpMainPending();
        return ok;
    }
    // Drawing the page and starting the conversation are separate steps, and the page has to be
    // the current one before questions are offered to it.
    void begin() {
        wizard->loadBirthConversationPage();
        wizard->beginBirthConversation();
    }
    // Counts all offers since the fixture was built, repeats included. asked(2) therefore means
    // the second question only when the page took the first one at once.
    bool asked(std::size_t n) { return until([&] { return calls(kNext).size() >= n; }); }
    bool woken() { return until([&] { return state().woken; }); }
    // Stands in for a relaunch by handing over saved values directly, without a state file. An
    // absent question id and an empty one are different inputs, hence the optional.
    void restore(std::optional<std::int64_t> session, std::optional<std::string> question, const std::string& text,
                 bool awaiting) {
        SavedSetupValues saved;
        saved.birthSessionID = session;
        saved.birthQuestionID = std::move(question);
        saved.birthQuestionText = text;
        saved.birthAwaitingSoul = awaiting;
        wizard->restoreSavedValues(saved);
    }
};

TEST(BirthConversation, TheRuntimesQuestionsAnsweredToTheEndWakeThePageOnce) {
    Birth b;
    b.begin();
    EXPECT_EQ(b.wizard->lastView<Pages::BirthConversationView>()->questionText, "") << "the opening line shows first";
    EXPECT_EQ(b.app->setup().currentSetupPage(), "birth-conversation");
    EXPECT_FALSE(b.session().firstDreamQualified);
    EXPECT_TRUE(b.session().firstDreamRunning);
    ASSERT_TRUE(b.asked(1));
    // Falling back to zero lets the check below report a missing session, where reading an empty
    // optional would be undefined.
    const std::int64_t session = b.state().sessionID.value_or(0);
    EXPECT_GT(session, 0);
    const Json first = b.calls(kNext)[0];
    EXPECT_EQ(first["question_id"], b.state().currentQuestionID.value_or("?"));
    EXPECT_EQ(first["acknowledgement_text"], "");
    // The question is already on disk before it is answered, which is what allows a relaunch to
    // bring it back.
    EXPECT_EQ(b.persisted(), (Json{{"birth_session_id", session},
                                   {"birth_question_id", first["question_id"]},
                                   {"birth_question_text", first["question_text"]},
                                   {"birth_awaiting_soul", false}}));

    b.wizard->postBirthAnswer("I write software.");
    ASSERT_TRUE(b.asked(2));
    EXPECT_EQ(b.calls(kNext)[1]["acknowledgement_text"], "Thank you. I will keep that.");
    b.wizard->postBirthAnswer("A desktop program.");
    ASSERT_TRUE(b.asked(3));
    b.wizard->postBirthAnswer("Remembering what I decided.");
    ASSERT_TRUE(b.woken());
    // The answer names the question it was given to, although the conversation has moved on twice
    // since.
    EXPECT_EQ(b.bodies("message")[0],
              (Json{{"session_id", session}, {"question_id", first["question_id"]}, {"answer_text", "I write software."}}));
    EXPECT_EQ(b.calls(kPause), (std::vector<Json>{{{"sub", "Thank you. That is enough for me to begin."}}}));
    EXPECT_EQ(b.bodies("complete"), (std::vector<Json>{{{"skipped", false}, {"session_id", session}}}));
    EXPECT_EQ(b.calls(kWake), (std::vector<Json>{{{"waking_line", "I am awake, and I remember what you told me."}}}));
    EXPECT_TRUE(b.session().firstDreamQualified);
    // Once the questions are over, the saved question is emptied but the session id stays.
    // Together with the awaiting flag it lets a relaunch send the completion again for the same
    // session.
    EXPECT_EQ(b.persisted(), (Json{{"birth_session_id", session},
                                   {"birth_question_id", ""},
                                   {"birth_question_text", ""},
                                   {"birth_awaiting_soul", true}}));
    const auto polls = b.requests("status").size();
    EXPECT_EQ(polls, 1u);
    // Ten seconds would cover several poll ticks, which the other tests step through two seconds
    // at a time.
    b.f.scheduler.advance(10);
    pumpMainPending();
    EXPECT_EQ(b.requests("status").size(), polls) << "the poll ended with the wake";
    EXPECT_FALSE(b.wizard->birthConversation().polling());
}

// Replies that are malformed or say less than usual: each row scripts the runtime's replies and drives the step.
TEST(BirthConversation, RepliesThatSayLessLeaveTheConversationInAKnownState) {
    struct Row {
        const char* name;
        Json start;     // the start reply
        // Driving and checking are kept apart so that a wait that fails in the first part can stop
        // the row before the second reads replies that never came.
        std::function<void(Birth&)> drive;
        std::function<void(Birth&)> check;
    };
    const std::vector<Row> rows = {
        {"no positive session id: answers are ignored, skipping all completes without a session",
         {{"session_id", 0}, {"question_id", "q1"}, {"question_text", "Q1"}},
         [](Birth& b) {
             b.wizard->postBirthAnswer("ignored");
             pumpMainPending();
             b.wizard->enterBirthPause(std::nullopt);
             b.wizard->postBirthComplete(true);
             ASSERT_TRUE(b.woken());
         },
         [](Birth& b) {
             EXPECT_TRUE(b.requests("message").empty());
             // Zero is not a usable session, so the completion leaves the session id out
             // altogether, and the status request below goes without a query for the same reason.
             EXPECT_EQ(b.bodies("complete"), (std::vector<Json>{{{"skipped", true}}}));
             EXPECT_EQ(b.requests("status")[0].value("query", "?"), "");
             EXPECT_EQ(b.calls(kPause), (std::vector<Json>{{{"sub", nullptr}}}));
             // The zero itself is still stored as received; it is only never used as a session.
             EXPECT_EQ(b.persisted()["birth_session_id"], 0);
         }},
        {"a session id as text counts as none",
         {{"session_id", "7"}, {"question_id", "q1"}, {"question_text", "Q1"}},
         [](Birth& b) { b.wizard->postBirthAnswer("ignored"); pumpMainPending(); },
         [](Birth& b) {
             // Text is not converted to a number. Here the optional stays empty, unlike the row
             // above, where a numeric zero is kept.
             EXPECT_FALSE(b.state().sessionID);
             EXPECT_TRUE(b.requests("message").empty());
         }},
        {"an answer reply without a next id leaves no question; answers and skips then do nothing",
         Json(),
         [](Birth& b) {
             // The reply says the conversation is not done but names no next question. The page is
             // still called, with an empty id and text, so that the acknowledgement can be shown.
             b.scripted("message", {{"done", false}, {"acknowledgement_text", "Noted."}});
             b.wizard->postBirthAnswer("first");
             ASSERT_TRUE(b.asked(2));
             b.wizard->postBirthAnswer("second");
             b.wizard->postBirthSkipOne();
             pumpMainPending();
         },
         [](Birth& b) {
             EXPECT_EQ(b.calls(kNext)[1], (Json{{"question_id", ""}, {"question_text", ""}, {"acknowledgement_text", "Noted."}}));
             EXPECT_FALSE(b.state().currentQuestionID);
             // Only the first answer was sent. With no current question there is nothing to attach
             // "second" to, and the skip has no id to send.
             EXPECT_EQ(b.requests("message").size(), 1u);
             EXPECT_TRUE(b.requests("next").empty());
         }},
        {"an empty acknowledgement on the last answer pauses without a line",
         Json(),
         [](Birth& b) {
             b.scripted("message", {{"done", true}, {"acknowledgement_text", ""}});
             b.wizard->postBirthAnswer("all");
             ASSERT_TRUE(b.woken());
         },
         [](Birth& b) { EXPECT_EQ(b.calls(kPause), (std::vector<Json>{{{"sub", nullptr}}})); }},
        {"a skip reply without done ends the questions, not skipped",
         Json(),
         [](Birth& b) {
             // Although the reply offers q9, the missing done field counts as the end of the
             // questions. Q9 is never shown, and the completion says not skipped because this is a
             // normal finish.
             b.scripted("next", {{"next_question_id", "q9"}, {"next_question_text", "Q9"}});
             b.wizard->postBirthSkipOne();
             ASSERT_TRUE(b.woken());
         },
         [](Birth& b) {
             EXPECT_EQ(b.bodies("complete")[0]["skipped"], false);
             EXPECT_FALSE(b.state().currentQuestionID);
         }},
        {"a skip reply that continues with an empty id still continues",
         Json(),
         [](Birth& b) {
             // An explicit done of false is enough to continue. The empty id is kept as a present
             // but empty value, whereas an answer reply with no id at all leaves no question.
             b.scripted("next", {{"done", false}, {"next_question_id", ""}, {"next_question_text", "Q9"}});
             b.wizard->postBirthSkipOne();
             ASSERT_TRUE(b.asked(2));
         },
         [](Birth& b) {
             EXPECT_EQ(b.state().currentQuestionID, std::optional<std::string>(""));
             EXPECT_EQ(b.calls(kNext)[1], (Json{{"question_id", ""}, {"question_text", "Q9"}, {"acknowledgement_text", ""}}));
             EXPECT_TRUE(b.requests("complete").empty());
         }},
        {"a failed answer abandons the questions, skipped",
         Json(),
         [](Birth& b) {
             // A failure during an answer is not retried with the next question. The step pauses
             // without a line and completes as skipped, which tells this ending apart from a
             // normal one.
             b.scripted("message", {{"detail", "broken"}}, 500);
             b.wizard->postBirthAnswer("x");
             ASSERT_TRUE(b.woken());
         },
         [](Birth& b) {
             EXPECT_EQ(b.calls(kPause), (std::vector<Json>{{{"sub", nullptr}}}));
             EXPECT_EQ(b.bodies("complete")[0]["skipped"], true);
         }},
        {"a ready status without a waking line wakes with an empty one",
         Json(),
         [](Birth& b) {
             b.scripted("status", {{"ready", true}});
             // Pausing and completing directly takes the test to the status poll without answering
             // the questions first.
             b.wizard->enterBirthPause(std::nullopt);
             b.wizard->postBirthComplete(false);
             ASSERT_TRUE(b.woken());
         },
         [](Birth& b) { EXPECT_EQ(b.calls(kWake), (std::vector<Json>{{{"waking_line", ""}}})); }},
        {"a status that is not ready, malformed or failed keeps the poll asking",
         Json(),
         [](Birth& b) {
             // Three unusable replies, each used once: ready as text instead of a boolean, a JSON
             // array instead of an object, and a 502. The next poll finds no fault left and gets
             // the runtime's own answer.
             b.server.control({{"faults",
                                {{{"path", kBase + "status"}, {"status", 200}, {"body", R"({"ready":"true"})"}, {"times", 1}},
                                 {{"path", kBase + "status"}, {"status", 200}, {"body", "[1]"}, {"times", 1}},
                                 {{"path", kBase + "status"}, {"status", 502}, {"body", "{}"}, {"times", 1}}}}});
             b.wizard->postBirthComplete(true);
             for (std::size_t i = 1; i <= 3; ++i) {
                 ASSERT_TRUE(b.until([&] {
                     // The reply must have been handled before time moves on, because a tick that
                     // falls while a request is open sends nothing. Advancing two seconds then
                     // triggers the next poll.
                     return b.requests("status").size() >= i && !b.wizard->birthConversation().statusInFlight();
                 }));
                 b.f.scheduler.advance(2);
             }
             ASSERT_TRUE(b.woken());
         },
         [](Birth& b) {
             // Three polls met a fault and the fourth woke the page.
             EXPECT_EQ(b.requests("status").size(), 4u);
             EXPECT_EQ(b.calls(kWake).size(), 1u);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Birth b;
        // Scripted before begin(), since that call sends the start request. A row with a null
        // reply uses the runtime's own start.
        if (!r.start.is_null()) b.scripted("start", r.start);
        b.begin();
        ASSERT_TRUE(b.asked(1));
        r.drive(b);
        // A failed assertion inside drive() returns only from the lambda. Stopping here keeps
        // check() from indexing calls and requests that were never made.
        if (::testing::Test::HasFatalFailure()) return;
        r.check(b);
    }
}

TEST(BirthConversation, AFailedStartFallsThroughToTheWaitSkipped) {
    Birth b;
    // With no start reply there is neither a question nor a session, so the completion carries
    // only the skipped flag.
    b.scripted("start", {{"detail", "no"}}, 500);
    b.begin();
    ASSERT_TRUE(b.woken());
    EXPECT_TRUE(b.calls(kNext).empty());
    EXPECT_EQ(b.calls(kPause), (std::vector<Json>{{{"sub", nullptr}}}));
    EXPECT_EQ(b.bodies("complete"), (std::vector<Json>{{{"skipped", true}}}));
}

TEST(BirthConversation, ARelaunchResumesWhereTheConversationWas) {
    {
        SCOPED_TRACE("while asking: the saved question comes back 0.35 s later, with nothing sent");
        Birth b;
        b.restore(5, "where-to-help", "Where?", false);
        b.begin();
        pumpMainPending();
        EXPECT_TRUE(b.calls(kNext).empty());
        // The two advances add up to 0.35 s. The check between them shows that the question does
        // not come back at 0.3 s already.
        b.f.scheduler.advance(0.3);
        EXPECT_TRUE(b.calls(kNext).empty());
        b.f.scheduler.advance(0.05);
        ASSERT_TRUE(b.asked(1));
        EXPECT_EQ(b.calls(kNext)[0], (Json{{"question_id", "where-to-help"}, {"question_text", "Where?"}, {"acknowledgement_text", ""}}));
        // The session id 5 is made up, which does no harm because the saved question is shown
        // without contacting the runtime.
        EXPECT_TRUE(b.server.requests().empty());
    }
    {
        SCOPED_TRACE("while awaiting: the completion is sent again and the poll resumes");
        Birth b;
        // A session is opened with a direct request so that the restored id is one the runtime
        // issued. The log is cleared afterwards, or this start would be mistaken for one sent by
        // the step.
        const std::int64_t session =
            b.server.request("POST", kBase + "start", "{}", {{"Content-Type", "application/json"}, {"Cookie", b.server.login()}})
                .json()["session_id"];
        b.server.control({{"clear_requests", true}});
        b.restore(session, std::nullopt, "", true);
        b.begin();
        ASSERT_TRUE(b.woken());
        // The repeated completion says not skipped. Only the awaiting flag and the session id were
        // restored.
        EXPECT_EQ(b.bodies("complete"), (std::vector<Json>{{{"skipped", false}, {"session_id", session}}}));
        // Each query name maps to a list of text values, so the numeric id is compared as text
        // inside a list.
        EXPECT_EQ(b.requests("status")[0]["params"], (Json{{"session_id", {std::to_string(session)}}}));
        EXPECT_TRUE(b.requests("start").empty());
    }
    {
        SCOPED_TRACE("a session without its question starts afresh");
        Birth b;
        // The saved text alone is not enough to resume; without the question's id an answer could
        // not be attributed. The step asks for a new session and drops the saved 5.
        b.restore(5, std::nullopt, "Where?", false);
        b.begin();
        ASSERT_TRUE(b.asked(1));
        EXPECT_EQ(b.requests("start").size(), 1u);
        EXPECT_NE(b.state().sessionID, std::optional<std::int64_t>(5));
    }
}

TEST(BirthConversation, TheQuestionIsReofferedUntilThePageTakesItOrIsLeft) {
    {
        SCOPED_TRACE("never taken: twenty offers, 0.25 s apart");
        Birth b(false);
        b.begin();
        ASSERT_TRUE(b.asked(1));
        // Thirty steps of 0.25 s leave room for more than twenty offers, so the count below shows
        // a limit and not a lack of time. The main loop is pumped after each step to let the
        // page's answer arrive before the next one.
        for (int i = 0; i < 30; ++i) {
            b.f.scheduler.advance(0.25);
            pumpMainPending();
        }
        EXPECT_EQ(b.calls(kNext).size(), 20u);
    }
    {
        SCOPED_TRACE("the page left while its function is missing: the attempt already due is the last");
        Birth b(false);
        b.begin();
        ASSERT_TRUE(b.asked(1));
        b.f.scheduler.advance(0.25);
        ASSERT_TRUE(b.asked(2));
        // The page changes after the second offer, when a third is already scheduled. That one
        // still goes out, and the ten further steps add none.
        b.app->setup().setCurrentSetupPage("indexing");
        for (int i = 0; i < 10; ++i) b.f.scheduler.advance(0.25);
        pumpMainPending();
        EXPECT_EQ(b.calls(kNext).size(), 3u);
    }
}

TEST(BirthConversation, ARefusalSignsInAgainOnceThenTheRequestIsSentOnceMore) {
    struct Row {
        const char* name;
        // With two refusals, the first request and the client's retry are refused and the third
        // succeeds after the sign-in. With five, the third and its retry are refused as well, so
        // four requests are sent and the fifth fault is never used.
        int refusals;  // 401 answers to the start request
        std::size_t starts;
        bool asking;  // the conversation goes on (else it fell through to the wait)
    } rows[] = {
        // The client's own recovery retries once; the step signs in once more and sends it a last time.
        {"refused twice, then answered", 2, 3, true},
        // The last attempt has the client's own recovery again.
        {"refused every time", 5, 4, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Birth b;
        // The fault covers only the start path, so the sign-in made in between is answered
        // normally.
        b.scripted("start", {{"detail", "no session"}}, 401, r.refusals);
        b.begin();
        // Either outcome ends the wait: a session id when the start succeeded, or the awaiting
        // flag when the step gave up.
        ASSERT_TRUE(b.until([&] { return b.state().sessionID.has_value() || b.state().awaitingSoul; }));
        EXPECT_EQ(b.requests("start").size(), r.starts);
        EXPECT_EQ(b.state().sessionID.has_value(), r.asking);
        // The client's own recovery only checks the session it holds (still good here); the step's is the one
        // fresh sign-in.
        int signIns = 0;
        // Both ways of signing in count, by key or by password. The total must be one even in the
        // row where four requests were refused.
        for (const Json& q : b.server.requests())
            signIns += q.value("path", "") == "/auth/session-from-key" || q.value("path", "") == "/auth/login";
        EXPECT_EQ(signIns, 1);
    }
}

TEST(BirthConversation, ASkippedQuestionsIdReachesTheRuntimeAsOneValue) {
    Birth b;
    // The id holds the characters that divide a query. Sent raw, it would end after q1, add a
    // second parameter session_id with the value 9, and lose the rest as a fragment.
    const std::string id = "q1&session_id=9#x";
    b.restore(3, id, "Q1", false);
    // Skipping works from the restored values alone, so the page is neither loaded nor begun here.
    b.wizard->postBirthSkipOne();
    // The awaiting flag only marks that the skip's reply has been handled; what the runtime made
    // of the unknown question is not judged.
    ASSERT_TRUE(b.until([&] { return b.state().awaitingSoul; }));
    const auto skips = b.requests("next");
    ASSERT_EQ(skips.size(), 1u);
    EXPECT_EQ(skips[0]["params"], (Json{{"after", {id}}}));
    EXPECT_EQ(skips[0]["query"], "after=q1%26session_id%3D9%23x");
}

TEST(BirthConversation, TheStatusPollAsksOneRequestAtATimeAndWakesThePageOnce) {
    Birth b;
    // Holds the runtime's answer back for 1.5 real seconds, so that a request stays open while the
    // manual clock is moved ahead.
    b.birthSwitch({{"delay_ms", 1500}});
    b.restore(std::nullopt, std::nullopt, "", true);
    b.begin();
    ASSERT_TRUE(b.until([&] { return b.wizard->birthConversation().statusInFlight(); }));
    // The runtime takes its time: thirty seconds of ticks start no second request.
    for (int i = 0; i < 15; ++i) b.f.scheduler.advance(2);
    // The count may still be zero, because a request can be open on the app's side before the
    // runtime has recorded it.
    EXPECT_LE(b.requests("status").size(), 1u);
    ASSERT_TRUE(b.woken());
    // Ten more seconds after the wake would expose a poll that kept running or a second wake call.
    for (int i = 0; i < 5; ++i) b.f.scheduler.advance(2);
    pumpMainPending();
    EXPECT_EQ(b.requests("status").size(), 1u);
    EXPECT_EQ(b.calls(kWake).size(), 1u);
}

TEST(BirthConversation, AnAnswerThatTakesLongerThanThirtySecondsIsNotAFailure) {
    Birth b;
    b.begin();
    ASSERT_TRUE(b.asked(1));
    // This fault only delays: it gives no status or body, so the runtime's own reply arrives after
    // 31 seconds. The acknowledgement checked at the end comes from that reply.
    b.server.control({{"faults", {{{"path", kBase + "message"}, {"delay_ms", 31000}, {"times", 1}}}}});
    b.wizard->postBirthAnswer("slowly");
    // The usual 20-second wait would give up before the reply, so this one allows 120. It also
    // stops when the step starts awaiting, which would mean that the answer had been treated as
    // failed.
    ASSERT_TRUE(pumpMainUntil([&] { return b.calls(kNext).size() >= 2 || b.state().awaitingSoul; }, 120s));
    EXPECT_FALSE(b.state().awaitingSoul) << "the remaining questions were not skipped";
    EXPECT_EQ(b.calls(kNext)[1]["acknowledgement_text"], "Thank you. I will keep that.");
}

}  // namespace
}  // namespace jev
