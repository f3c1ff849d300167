// Questions and cards against the real runtime server: the streamed answer's events as the runtime sends them
// (scripted through its test switch), its failures, the one-shot fallback and the cards.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/support_files.h"
#include "ask/ask_answers.h"
#include "ask_panel_rig.h"
#include "support/runtime_server.h"
#include "wiring/app_ask_host.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// One page call as the test reads it: the function and its argument.
using Call = std::pair<std::string, Json>;

// The app talking to a running server. A posted message goes through the ask to the server, and
// what comes back is read from the scripts given to the web view. Those scripts pile up for the
// life of the rig, so a test with several questions must compare only the calls added since its
// own starting count. The server is declared before the app fixture and so is destroyed after it.
struct AskServerRig {
    RuntimeServer server;
    AppFixture f;
    AskAnywhere* ask = nullptr;

    // The order matters. The wired ask is installed while the app is made, and the deploy
    // directory is set before anything is asked. The panel is then shown and its load pumped,
    // because posting needs a web view with an address, and ready comes last so that the opening
    // is not left waiting.
    explicit AskServerRig(AskLimits limits = {}) {
        f.make([limits](JevDomoApp& app, Features& features) { features.ask = makeWiredAsk(app, nullptr, limits); });
        f.app->supportFiles().setDeployDir(server.deployDir());
        ask = &dynamic_cast<AskAnywhere&>(f.app->ask());
        ask->show(AskOrigin::shortcut());
        pumpMainPending();
        post(R"({"type":"ready"})");
    }
    // Usable only once the panel has been shown, which the constructor does; neither cast nor
    // window is checked here.
    HeadlessWebView* web() const { return dynamic_cast<HeadlessAskPanelWindow*>(ask->panel().window())->headlessWebView(); }
    void post(const std::string& body) {
        ScriptMessage m;
        m.handler = AskPanel::kHandlerName;
        m.bodyJson = body;
        // The panel ignores messages from any other address or from a subframe, so both fields
        // must be those of its own page.
        m.pageURI = web()->currentURI();
        m.isMainFrame = true;
        web()->postMessage(m);
        pumpMainPending();
    }
    // Sets what the server streams for a question. A refused script is a fatal failure, but ASSERT
    // returns from this helper only and the calling test goes on.
    void script(const Json& s) {
        const auto reply = server.request("POST", "/__test__/converse", Json{{"script", s}}.dump(), server.testHeaders());
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    // Sends one fault at a time. Cases that fail both the stream and the one-shot path call this
    // twice and count on both faults standing.
    void fault(const Json& f) { server.control({{"faults", Json::array({f})}}); }
    // The page calls after the opening, as {function, argument}.
    std::vector<Call> calls() const {
        std::vector<Call> out;
        const std::string head = "window.jevAsk && window.jevAsk.";
        for (const auto& s : web()->scripts()) {
            if (s.rfind(head, 0) != 0) continue;
            const auto open = s.find('(', head.size());
            const std::string name = s.substr(head.size(), open - head.size());
            // Leaving out the opening makes the list start empty, which the callers' counts rely
            // on.
            if (name == "open") continue;
            // Cuts out what lies between the parentheses: for a script ending in fail({}) with the
            // bracket at index 35 and 39 characters in all, it takes 39 - 35 - 2 = 2 characters
            // from index 36. The last argument makes malformed JSON a discarded value instead of
            // an exception.
            out.emplace_back(name, Json::parse(s.substr(open + 1, s.size() - open - 2), nullptr, false));
        }
        return out;
    }
    std::size_t endings() const {
        std::size_t n = 0;
        // The conditional binds looser than ||, so this adds 1 for an answer or a fail and 0 for a
        // step or a widget.
        for (const auto& c : calls()) n += c.first == "answer" || c.first == "fail" ? 1 : 0;
        return n;
    }
    // Asks and waits for `expectedEndings` answers or failures, then a little longer for anything that should not
    // come (a late call only shows as a difference, never as a failure of a right answer).
    std::vector<Call> question(const std::string& text, std::size_t expectedEndings = 1) {
        // The expected number is a total since the rig was made, not per question, so the default
        // of 1 suits only a first question and later ones pass endings() plus their own. If the 60
        // seconds run out, the calls so far are still returned and the caller's comparison shows
        // what is lacking.
        post(Json{{"type", "send"}, {"text", text}}.dump());
        pumpMainUntil([&] { return endings() >= expectedEndings; }, 60s);
        pumpMainUntil([] { return false; }, 300ms);
        return calls();
    }
};

// A step carries the runtime's event unchanged, while answer and fail wrap a plain text.
Call step(const Json& event) { return {"step", event}; }
Call answer(const std::string& text) { return {"answer", Json{{"text", text}}}; }
Call fail(const std::string& text) { return {"fail", Json{{"text", text}}}; }

// Each data line counts as an event, with or without a blank line after it. The two malformed data
// lines carry a retry event, which would appear as a step if they were accepted. A stream that
// closes early, or meets the 2 MiB line, ends as stopped before the answer, while a cut connection
// ends as could not answer. An empty error detail is passed on as it is; a numeric one is replaced
// by the general sentence.
TEST(AskRuntime, StreamedEventsReachThePageInOrder) {
    const Json thinking{{"type", "thinking"}}, start{{"type", "tool_start"}, {"tool", "recall"}}, end{{"type", "tool_end"}};
    auto data = [](const Json& e) { return "data: " + e.dump(); };
    struct Case {
        const char* name;
        Json script;
        std::vector<Call> calls;
        // How many answers or failures the case adds; only the one with two answers needs more
        // than one.
        std::size_t endings = 1;
    } cases[] = {
        {"three steps and an answer",
         {{"lines", {data(thinking), "", data(start), "", data(end), "", R"(data: {"type":"done","reply":"Here."})", ""}}},
         {step(thinking), step(start), step(end), answer("Here.")}},
        {"closed after the steps",
         {{"lines", {data(thinking), data(start), data(end)}}},
         {step(thinking), step(start), step(end), fail(kStoppedBeforeAnswer)}},
        {"an empty reply", {{"lines", {R"(data: {"type":"done","reply":""})"}}}, {answer(kNothingToSay)}},
        {"an error's text", {{"lines", {R"(data: {"type":"error","detail":"The model is away."})"}}}, {fail("The model is away.")}},
        {"an error's message", {{"lines", {R"(data: {"type":"error","detail":{"message":"No key."}})"}}}, {fail("No key.")}},
        {"an error without a usable detail", {{"lines", {R"(data: {"type":"error","detail":503})"}}}, {fail(kCouldNotAnswer)}},
        {"an error with an empty detail", {{"lines", {R"(data: {"type":"error","detail":""})"}}}, {fail("")}},
        {"spacing, event names and comments",
         {{"lines", {"event: progress", R"(data :{"type":"retry"})", R"(data {"type":"retry"})", ": ping",
                     "data: \t  {\"type\":\"thinking\"}  ", "data: nonsense", R"(data: {"type":"done","reply":"ok"})"}}},
         {step(thinking), answer("ok")}},
        {"two answers", {{"lines", {R"(data: {"type":"done","reply":"one"})", R"(data: {"type":"done","reply":"two"})"}}},
         {answer("one"), answer("two")}, 2},
        {"CRLF line ends", {{"lines", {data(thinking), "", R"(data: {"type":"done","reply":"crlf"})", ""}}, {"line_end", "\r\n"}},
         {step(thinking), answer("crlf")}},
        {"CR line ends", {{"lines", {data(thinking), R"(data: {"type":"done","reply":"cr"})"}}, {"line_end", "\r"}},
         {step(thinking), answer("cr")}},
        {"the connection cut mid-answer", {{"lines", {data(thinking)}}, {"end", "drop"}},
         {step(thinking), fail(kCouldNotAnswer)}},
        {"a 2 MiB line", {{"lines", {data(thinking)}}, {"long_line", 2 << 20}}, {step(thinking), fail(kStoppedBeforeAnswer)}},
    };
    AskServerRig r;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r.script(c.script);
        r.web()->scripts();
        // One rig serves every case, so the earlier calls are skipped. The first case leaves 4
        // calls and 1 ending, so the second waits for 2 endings and compares from index 4.
        const std::size_t before = r.calls().size();
        auto all = r.question("what now?", r.endings() + c.endings);
        EXPECT_EQ(std::vector<Call>(all.begin() + before, all.end()), c.calls);
    }
}

TEST(AskRuntime, TheQuestionGoesWithTheSessionAndItsSubject) {
    AskServerRig r;
    // Drops the requests made so far, so the search below can only find this question's.
    r.server.control({{"clear_requests", true}});
    r.script({{"lines", {R"(data: {"type":"done","reply":"x"})"}}});
    // An empty text is still sent, as an empty user_message, and the subject travels in the body
    // just as the page gave it.
    r.post(R"({"type":"send","text":"","about":{"kind":"file","ref":"/tmp/a.txt"}})");
    ASSERT_TRUE(pumpMainUntil([&] { return r.endings() == 1; }, 60s));
    const Json requests = r.server.requests();
    const auto asked = std::find_if(requests.begin(), requests.end(), [](const Json& q) { return q["path"] == "/jev/converse/stream"; });
    ASSERT_NE(asked, requests.end()) << requests.dump();
    EXPECT_EQ((*asked)["headers"]["accept"], "text/event-stream");
    EXPECT_EQ((*asked)["status"], 200);
    // Parsed before comparing, so the order of keys does not matter but an added or missing field
    // does.
    EXPECT_EQ(Json::parse((*asked)["body"].get<std::string>()),
              (Json{{"user_message", ""}, {"thread", true}, {"scope", "all"}, {"about", {{"kind", "file"}, {"ref", "/tmp/a.txt"}}}}));
}

TEST(AskRuntime, TheRuntimesOwnAnswerComesFromTheMatchingMemories) {
    AskServerRig r;
    const auto reply = r.server.request("POST", "/__test__/state",
                                        Json{{"memories", {{{"title", "Tuesday is piano day"}, {"content", "Lessons at five with Mira."}}}}}.dump(),
                                        r.server.testHeaders());
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto calls = r.question("when is piano?");
    // At least the grounded step, one call more and the answer. Only the first and last are
    // pinned, and the answer need only contain the memory's title.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), step(Json{{"type", "grounded"}, {"count", 1}}));
    EXPECT_EQ(calls.back().first, "answer");
    EXPECT_NE(calls.back().second["text"].get<std::string>().find("Tuesday is piano day"), std::string::npos);
}

// A 404 or 405 from the stream leads to a second request on the one-shot path, whose reply or
// refusal becomes the single ending. A 401 does not fall back: it fails at once with the general
// sentence.
TEST(AskRuntime, WithoutAStreamingEndpointTheSameBodyGoesOnce) {
    AskServerRig r;
    struct Case {
        const char* name;
        Json streamFault;
        std::optional<Json> onceFault;
        std::vector<Call> calls;
    } cases[] = {
        {"405, then the one-shot reply", {{"path", "/jev/converse/stream"}, {"status", 405}}, std::nullopt,
         {answer("I have nothing in memory about that yet.")}},
        {"404, then a refusal with a detail", {{"path", "/jev/converse/stream"}, {"status", 404}},
         Json{{"path", "/jev/converse"}, {"status", 503}, {"body", R"({"detail":"Busy dreaming."})"}}, {fail("Busy dreaming.")}},
        {"404, then a refusal without one", {{"path", "/jev/converse/stream"}, {"status", 404}},
         Json{{"path", "/jev/converse"}, {"status", 500}, {"body", R"({"error":1})"}}, {fail(kCouldNotAnswer)}},
        {"401: no sign-in again, the could-not-answer sentence", {{"path", "/jev/converse/stream"}, {"status", 401}},
         std::nullopt, {fail(kCouldNotAnswer)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the count of two bodies below covers this question alone.
        r.server.control({{"clear_requests", true}});
        r.fault(c.streamFault);
        if (c.onceFault) r.fault(*c.onceFault);
        const std::size_t before = r.calls().size();
        auto all = r.question("zebra?", r.endings() + 1);
        EXPECT_EQ(std::vector<Call>(all.begin() + before, all.end()), c.calls);
        const Json requests = r.server.requests();
        std::vector<std::string> bodies;
        for (const auto& q : requests)
            if (q["path"] == "/jev/converse/stream" || q["path"] == "/jev/converse") bodies.push_back(q.value("body", ""));
        if (c.streamFault["status"] != 401) {
            // Must be fatal, because the next line indexes both bodies. Their equality shows that
            // the fallback repeats the question unchanged.
            ASSERT_EQ(bodies.size(), 2u) << requests.dump();
            EXPECT_EQ(bodies[0], bodies[1]);
        }
    }
}

TEST(AskRuntime, AStreamThatFallsSilentEndsAsTooLong) {
    AskLimits limits;
    // One second, against a server that stays silent for 60000 ms, so the limit is what ends the
    // question. The step that arrived before the silence is still delivered.
    limits.questionSeconds = 1;
    AskServerRig r(limits);
    r.script({{"lines", {R"(data: {"type":"thinking"})"}}, {"end", "silent"}, {"silent_ms", 60000}});
    EXPECT_EQ(r.question("hello?"), (std::vector<Call>{step(Json{{"type", "thinking"}}), fail(kTookTooLong)}));
}

TEST(AskRuntime, CardsForASlot) {
    AskServerRig r;
    const auto stored = r.server.request("POST", "/__test__/state",
                                         Json{{"memories", {{{"title", "A <b>bold</b> plan"}, {"content", "Step one."}}}}}.dump(),
                                         r.server.testHeaders());
    ASSERT_EQ(stored.status, 200) << stored.body;
    // The server assigns the id, so it is read from the reply rather than assumed.
    const std::int64_t id = Json::parse(stored.body).at("memories").at(0).get<std::int64_t>();
    // A card asks with the session a question refreshed; without one the runtime refuses it and the slot stays empty.
    EXPECT_EQ(r.calls().size(), 0u);
    r.post(Json{{"type", "widget"}, {"slot", "s0"}, {"uri", "memory/" + std::to_string(id)}}.dump());
    ASSERT_TRUE(pumpMainUntil([&] { return r.calls().size() == 1; }, 60s));
    // A widget call with the slot alone is how the page hears that there is no card; the failing
    // requests further down expect the same shape.
    EXPECT_EQ(r.calls().back(), (Call{"widget", Json{{"slot", "s0"}}}));
    // Asked for its side effect: it brings the session that the cards after it need.
    r.question("anything");
    // Waits for the list to grow and returns the newest call. On a timeout it returns an empty
    // Call, so an older widget call is never mistaken for the reply.
    auto card = [&](const std::string& message) {
        const std::size_t before = r.calls().size();
        r.post(message);
        pumpMainUntil([&] { return r.calls().size() > before; }, 60s);
        return r.calls().size() > before ? r.calls().back() : Call{};
    };
    const Call drawn = card(Json{{"type", "widget"}, {"slot", "s1"}, {"tool", "memory"}, {"uri", "memory/" + std::to_string(id)}}.dump());
    EXPECT_EQ(drawn.first, "widget");
    EXPECT_EQ(drawn.second.value("slot", ""), "s1");
    // The memory's title contains markup, which must arrive escaped and not as live tags.
    EXPECT_NE(drawn.second.value("html", "").find("A &lt;b&gt;bold&lt;/b&gt; plan"), std::string::npos) << drawn.second.dump();
    // The fallback is a null value, so a missing csp would not pass for the empty object expected
    // here.
    EXPECT_EQ(drawn.second.value("csp", Json()), Json::object());
    EXPECT_EQ(card(R"({"type":"widget","slot":"s2","uri":"memory/999999"})"), (Call{"widget", Json{{"slot", "s2"}}}));
    // A 200 without html still counts as no card, whereas html without a csp, in the next fault,
    // is drawn with an empty one.
    r.fault({{"path", "/jev/cards/widget"}, {"status", 200}, {"body", R"({"csp":{}})"}});
    EXPECT_EQ(card(R"({"type":"widget","slot":"s3","uri":"x"})"), (Call{"widget", Json{{"slot", "s3"}}}));
    r.fault({{"path", "/jev/cards/widget"}, {"status", 200}, {"body", R"({"html":"<p>x</p>"})"}});
    EXPECT_EQ(card(R"({"type":"widget","slot":"s4","uri":"x"})"),
              (Call{"widget", Json{{"slot", "s4"}, {"html", "<p>x</p>"}, {"csp", Json::object()}}}));
    // An empty slot asks nothing.
    r.server.control({{"clear_requests", true}});
    r.post(R"({"type":"widget","slot":"","uri":"memory/1"})");
    // The condition is never true, so this simply gives a wrongly sent request 300 ms to arrive
    // before the log is checked.
    pumpMainUntil([] { return false; }, 300ms);
    for (const auto& q : r.server.requests()) EXPECT_NE(q.value("path", ""), "/jev/cards/widget");
    // The query's values are sent percent-encoded and arrive as given.
    r.server.control({{"clear_requests", true}});
    // The space, &, ? and = would split or alter the query if sent raw. The server lists each
    // parameter's values as an array, so one intact value means one element.
    card(R"({"type":"widget","slot":"s5","tool":"a b&c","uri":"ui://x?y=1"})");
    // Without this flag the loop would also pass when no card request was made at all.
    bool seen = false;
    for (const auto& q : r.server.requests())
        if (q.value("path", "") == "/jev/cards/widget") {
            seen = true;
            EXPECT_EQ(q.value("params", Json()), (Json{{"tool", {"a b&c"}}, {"uri", {"ui://x?y=1"}}})) << q.dump();
        }
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace jev::test
