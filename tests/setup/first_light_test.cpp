// First light against the real runtime server on the manual clock: the web-chat import's follow loop over the
// runtime's scripted progress replies, the receipt-lost steps, the reading's start and restart, a failed first
// reading, meeting the assistant anyway, the waking moment that opens the hello page once, and the hello page's
// listener (its generations, its twenty unanswered tries, and its rest while the window is off screen).
#include <algorithm>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "app/log.h"
#include "app/features/models_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "drawn_wizard.h"
#include "platform/defaults.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

using Json = nlohmann::json;

namespace jev {
namespace {

constexpr const char* kRun = "run-7";
// The text before the argument in a page call. The guard in front means that a page which has not
// defined the function ignores the call, yet the script is still recorded by the view, so the
// tests can read what was sent.
constexpr const char* kExtraction = "window.jevUpdateExtraction && window.jevUpdateExtraction(";
constexpr const char* kGate = "window.jevUpdateImportGate && window.jevUpdateImportGate(";

// Joins the drawn wizard to a real runtime server. The base is built before the server member, so
// the app cannot get the server's directory and session at construction; the constructor body
// hands them over afterwards.
struct Light : test::WizardApp<test::DrawnWizard> {
    test::RuntimeServer server;
    // Not owned: it points at the view belonging to the app in the base, and is used to read the
    // scripts that were run.
    HeadlessWebView* view = nullptr;
    Light() {
        // The state file that the app writes then lies in the server's deploy directory, which is
        // where state() reads it.
        app->supportFiles().setDeployDir(server.deployDir());
        app->session().setSessionCookieHeader(server.login());
        app->supportFiles().setMcpToken("token");
        // The qualified name is needed because the member called view hides the base's function of
        // the same name inside this class.
        view = WizardApp::view();
        // Nothing owed: no recovery-key page holds the reading.
        server.keepRecoveryKey();
    }
    // Restores a saved pending run, as after a restart. The total given here is the announced one,
    // which the import gate uses while the runtime's replies carry none.
    void pendingRun(std::int64_t total) {
        SavedSetupValues saved;
        saved.pendingWebChatImport = SavedSetupValues::PendingImport{kRun, "chatgpt", total};
        wizard->restoreSavedValues(saved);
    }
    // The runtime answers each of these, in order, once.
    void script(const std::string& path, const std::vector<Json>& replies, int status = 200) {
        // Each reply becomes its own entry that may be used once, so the list is consumed in
        // order. After the last one the server gives its own answer, unless always() was called
        // for the same path. Tests that need both call this first, so that the single replies come
        // before the lasting one.
        Json faults = Json::array();
        for (const Json& r : replies) faults.push_back({{"path", path}, {"status", status}, {"body", r.dump()}, {"times", 1}});
        server.control({{"faults", faults}});
    }
    // The count is far above the number of requests a test makes, so the reply lasts for the whole
    // test. The body is sent as text, like that of the single replies.
    void always(const std::string& path, const Json& reply) {
        server.control({{"faults", {{{"path", path}, {"status", 200}, {"body", reply.dump()}, {"times", 100000}}}}});
    }
    // Matches the method and the path exactly and counts from the start of the test, so sign-ins
    // and other traffic do not disturb it.
    int count(const std::string& method, const std::string& path) const {
        int n = 0;
        for (const Json& r : server.requests())
            if (r.value("method", "") == method && r.value("path", "") == path) ++n;
        return n;
    }
    // A body that is not JSON becomes a discarded value instead of throwing, so it shows up as a
    // mismatch in the comparison.
    std::vector<Json> bodies(const std::string& method, const std::string& path) const {
        std::vector<Json> out;
        for (const Json& r : server.requests())
            if (r.value("method", "") == method && r.value("path", "") == path)
                out.push_back(Json::parse(r.value("body", ""), nullptr, false));
        return out;
    }
    int follows() const { return count("GET", std::string("/chat/import-export/") + kRun); }
    // The page calls made with `head`, their arguments.
    std::vector<Json> calls(const std::string& head) const {
        std::vector<Json> out;
        // A search that may match only at position 0 serves as a prefix test. The cut drops the
        // head and the last two characters, the closing parenthesis and semicolon, which leaves
        // the JSON argument to be parsed.
        for (const auto& s : view->scripts())
            if (s.rfind(head, 0) == 0) out.push_back(Json::parse(s.substr(head.size(), s.size() - head.size() - 2)));
        return out;
    }
    // Selects by phase, so it finds the failures set-up writes by itself as well as ordinary
    // progress that reports an error.
    std::vector<Json> failures() const {
        std::vector<Json> out;
        for (const Json& call : calls(kExtraction))
            if (call.value("phase", "") == "error") out.push_back(call);
        return out;
    }
    // Read afresh from disk at each call. A missing or broken file gives a discarded value, not an
    // exception.
    Json state() const { return Json::parse(test::readText(server.deployDir() / ".jev-domo-state.json"), nullptr, false); }
    // Waits until the follow loop handled `n` answers (each pushes the import gate once).
    bool followed(std::size_t n) {
        // The number is the total since the start, not a further amount, so a loop passes 1, 2, 3
        // and so on. The extra pumping afterwards lets work already queued run before the test
        // moves the manual clock.
        const bool ok = pumpMainUntil([&] { return calls(kGate).size() >= n; });
        pumpMainPending();
        return ok;
    }
    // Waits until the hello listener's page call was made `n` times and its answer handled.
    bool helloAsked(std::size_t n) {
        const bool ok = pumpMainUntil([&] {
            std::size_t made = 0;
            // The comparison adds 0 or 1 per script. What is counted is the question to the page,
            // which is made whether or not the page has an answer.
            for (const auto& s : view->scripts()) made += s.rfind("window.jevHelloLearned ?", 0) == 0;
            return made >= n;
        });
        pumpMainPending();
        pumpMainPending();
        return ok;
    }
    int hellos() const {
        int n = 0;
        // Looks for the hello card's id in the drawn pages, so drawing the same page twice counts
        // as two.
        for (const Json& page : wizard->drawn)
            if (page.value("card", "").find("id=\"hello\"") != std::string::npos) ++n;
        return n;
    }
};

TEST(FirstLightFollow, TicksEverySecondUntilTheImportEndsAndItsReadingStartedByItself) {
    Light l;
    // Keeps the reading under way for the whole test, so the watch that follows the import does
    // not end by itself.
    l.always("/ingest/extraction-status", {{"phase", "extracting"}, {"running", true}, {"done", 1}, {"total", 3}});
    // Four replies for four ticks. The last one ends the run and says that the runtime has already
    // started reading, which is what makes a separate start unnecessary.
    l.script(std::string("/chat/import-export/") + kRun,
             {{{"done", 0}, {"total", 3}}, {{"done", 1}, {"total", 3}}, {{"done", 2}, {"total", 3}},
              {{"status", "done"}, {"done", 3}, {"total", 3}, {"extraction_started", true}}});
    l.pendingRun(3);
    l.wizard->pollPendingWebChatImport(kRun);
    l.wizard->pollPendingWebChatImport(kRun);  // one loop at a time
    // The clock has not moved yet: the first question goes out at once, and the one-second steps
    // begin after its answer.
    ASSERT_TRUE(l.followed(1));
    EXPECT_EQ(l.follows(), 1);
    EXPECT_FALSE(l.state().contains("onboarding_source_receipt")) << "nothing imported yet: no receipt";
    // From the second reply on at least one conversation has arrived, so the receipt naming the
    // run must be in the state file after every round, not just at the end.
    for (int n = 2; n <= 4; ++n) {
        l.f.scheduler.advance(1);
        ASSERT_TRUE(l.followed(static_cast<std::size_t>(n))) << n;
        EXPECT_EQ(l.state().value("onboarding_source_receipt", ""), std::string("web-export:") + kRun);
    }
    pumpMainPending();
    EXPECT_FALSE(l.app->setup().session().webChatImportPolling);
    const auto gates = l.calls(kGate);
    ASSERT_EQ(gates.size(), 4u);
    // This is the second reply with its derived members filled in: 1 done and none failed give 1
    // attempted out of 3.
    EXPECT_EQ(gates[1], (Json{{"attempted", 1}, {"total", 3}, {"succeeded", 1}, {"failed", 0}, {"failures", Json::array()}, {"done", false}}));
    EXPECT_EQ(gates[3]["done"], true);
    // Five more seconds would allow five more questions if a timer had been left behind.
    l.f.scheduler.advance(5);
    pumpMainPending();
    EXPECT_EQ(l.follows(), 4) << "the loop ended with the import";
    EXPECT_EQ(l.count("POST", "/ingest/extract-now"), 0) << "the runtime began reading by itself";
    // The import's loop has handed over to the reading's watch, which is a separate loop with its
    // own flag.
    EXPECT_TRUE(l.wizard->firstLight().extractionPolling);
    EXPECT_TRUE(l.failures().empty());
}

TEST(FirstLightFollow, AnEndWithoutTheRuntimesReadingStartsItOnceWithItsBody) {
    struct Case {
        // Zero stands for no saved value and is passed on as an empty optional, which must give an
        // empty body.
        double modelCheck;
        Json body;
    } cases[] = {{0, Json::object()}, {12.5, Json{{"model_check_seconds", 12.5}}}};
    for (const auto& c : cases) {
        Light l;
        l.app->models().restoreSavedValues(std::nullopt, c.modelCheck > 0 ? std::optional<double>(c.modelCheck) : std::nullopt);
        l.always("/ingest/extraction-status", {{"phase", "extracting"}, {"running", true}});
        // The run ends with conversations imported but without the member saying that a reading
        // has started, so set-up has to ask for one.
        l.script(std::string("/chat/import-export/") + kRun, {{{"status", "done"}, {"done", 2}, {"total", 2}}});
        l.pendingRun(2);
        l.wizard->pollPendingWebChatImport(kRun);
        ASSERT_TRUE(pumpMainUntil([&] { return l.count("POST", "/ingest/extract-now") == 1; }));
        EXPECT_EQ(l.bodies("POST", "/ingest/extract-now"), std::vector<Json>{c.body});
        ASSERT_TRUE(pumpMainUntil([&] { return l.count("GET", "/ingest/extraction-status") >= 1; }));
        EXPECT_EQ(l.app->setup().currentSetupPage(), "indexing") << "the reading's start draws the indexing page";
        // Time for another round of the watch, to show that the start request is not repeated
        // along with the status questions.
        l.f.scheduler.advance(2);
        pumpMainPending();
        EXPECT_EQ(l.count("POST", "/ingest/extract-now"), 1);
    }
}

TEST(FirstLightFollow, AnImportThatBroughtNothingShowsItsSentence) {
    constexpr const char* kNone =
        "I could not find any conversations in that export. Choose the export again from Sources.";
    // The gate's failed member counts failure sentences and not conversations: 3 failed
    // conversations give one sentence and so a 1. An absent failure text marks the rows where some
    // conversations arrived, for which a partial loss is not an error of the reading.
    struct Case {
        Json reply;
        Json gate;
        std::optional<std::string> failure;
    } cases[] = {
        {{{"status", "done"}, {"done", 0}, {"failed", 3}}, {{"attempted", 3}, {"total", 4}, {"succeeded", 0}, {"failed", 1},
          {"failures", {"3 conversations could not be imported."}}, {"done", true}}, kNone},
        {{{"status", "failed"}, {"done", 0}, {"failed", 1}, {"first_error", "Bad zip"}},
         {{"attempted", 1}, {"total", 4}, {"succeeded", 0}, {"failed", 1}, {"failures", {"Bad zip"}}, {"done", true}},
         "I could not import that export: Bad zip"},
        {{{"status", "done"}, {"done", 0}}, {{"attempted", 0}, {"total", 4}, {"succeeded", 0}, {"failed", 0},
          {"failures", Json::array()}, {"done", true}}, kNone},
        {{{"status", "done"}, {"done", 5}, {"failed", 2}, {"total", 6}, {"extraction_started", true}},
         {{"attempted", 6}, {"total", 6}, {"succeeded", 5}, {"failed", 1},
          {"failures", {"2 conversations could not be imported."}}, {"done", true}}, std::nullopt},
        {{{"status", "done"}, {"done", 3}, {"failed", 1}, {"total", 4}, {"extraction_started", true}},
         {{"attempted", 4}, {"total", 4}, {"succeeded", 3}, {"failed", 1},
          {"failures", {"1 conversation could not be imported."}}, {"done", true}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        Light l;
        l.always("/ingest/extraction-status", {{"phase", "extracting"}, {"running", true}});
        l.script(std::string("/chat/import-export/") + kRun, {c.reply});
        // The announced total of 4 fills the gate where a reply has no total. The fourth row sends
        // 6 instead, and its 5 + 2 attempts are capped there.
        l.pendingRun(4);
        l.wizard->pollPendingWebChatImport(kRun);
        ASSERT_TRUE(l.followed(1));
        pumpMainPending();
        ASSERT_EQ(l.calls(kGate).size(), 1u);
        EXPECT_EQ(l.calls(kGate)[0], c.gate);
        if (c.failure) {
            ASSERT_EQ(l.failures().size(), 1u);
            // The total in the failure is the announced 4, even where the reply counted fewer
            // attempts. The two sentence members are added below because they differ from row to
            // row.
            Json expected = Json::parse(R"({"phase":"error","done":0,"total":4,"written":0,"failed":1,
                "running":false,"pending":0,"recognisable":false,"error_action":"retry","recent_titles":[],"recent":[]})");
            expected.update({{"error", *c.failure}, {"error_recovery", *c.failure}});
            EXPECT_EQ(l.failures()[0], expected);
            EXPECT_EQ(l.app->setup().currentSetupPage(), "indexing");
            // Remembered so that the operator may go on without a reading; mayMeetWithoutReading()
            // depends on such a stop.
            EXPECT_TRUE(l.wizard->firstLight().readingStopped);
        } else {
            EXPECT_TRUE(l.failures().empty());
        }
    }
}

TEST(FirstLightFollow, ClearingTheRunEndsTheLoopQuietly) {
    Light l;
    l.script(std::string("/chat/import-export/") + kRun, {{{"done", 1}, {"total", 3}}});
    l.pendingRun(3);
    l.wizard->pollPendingWebChatImport(kRun);
    ASSERT_TRUE(l.followed(1));
    // Clears the run while the next tick is already waiting on the clock.
    l.wizard->forgetOnboarding("", "", "");
    // The waiting tick comes due and finds no run to ask about. It must end the loop without a
    // request and without reporting a failure; the three further seconds show that it set no new
    // timer.
    l.f.scheduler.advance(1);
    pumpMainPending();
    l.f.scheduler.advance(3);
    pumpMainPending();
    EXPECT_EQ(l.follows(), 1);
    EXPECT_FALSE(l.app->setup().session().webChatImportPolling);
    EXPECT_TRUE(l.failures().empty());
}

TEST(FirstLightFollow, ALostReceiptWatchesAReadingUnderWayOrSaysWhatWasLost) {
    {
        Light l;  // the runtime restarted and forgot the run, but it is reading
        // The import's own path is not scripted, so the server answers for a run it does not know.
        // The phase is idle here, but 2 pending items are enough to count as a reading under way.
        l.always("/ingest/extraction-status", {{"phase", "idle"}, {"pending", 2}});
        l.pendingRun(3);
        l.wizard->pollPendingWebChatImport(kRun);
        // The first status request decides whether something is being read. A second one can be
        // made only by the watch that this decision started.
        ASSERT_TRUE(pumpMainUntil([&] { return l.count("GET", "/ingest/extraction-status") >= 2; }));
        EXPECT_TRUE(l.wizard->firstLight().extractionPolling);
        EXPECT_FALSE(l.app->setup().session().webChatImportPolling);
        EXPECT_TRUE(l.failures().empty());
    }
    {
        Light l;  // nothing reads: the run is lost
        SetupIdentity identity;
        // Spaces around the name again, since the sentence must contain the trimmed form.
        identity.jevName = " Ada ";
        l.app->setup().setIdentity(identity);
        l.pendingRun(3);
        l.wizard->pollPendingWebChatImport(kRun);
        ASSERT_TRUE(pumpMainUntil([&] { return !l.failures().empty(); }));
        const std::string sentence = l.failures()[0]["error"];
        // Compared as a prefix, because the text of the request's error inside the parentheses is
        // the server's and not fixed here.
        EXPECT_EQ(sentence.rfind("I lost the progress receipt after a restart. Your original export was not changed; "
                                 "choose it again from Sources and Ada will resume safely. (",
                                 0),
                  0u)
            << sentence;
        EXPECT_NE(sentence.find("404"), std::string::npos) << "the import request's error, not the status request's";
        // One question, and then no watch: with nothing under way the failure is shown and polling
        // does not begin.
        EXPECT_EQ(l.count("GET", "/ingest/extraction-status"), 1);
        EXPECT_FALSE(l.app->setup().session().webChatImportPolling);
    }
}

TEST(FirstLightMeet, AStoppedReadingMayBeMetOnceOnTheIndexingPageOnly) {
    Light l;
    // Nothing has stopped yet, so being allowed to meet must be refused at the start.
    EXPECT_FALSE(l.wizard->mayMeetWithoutReading());
    // Reporting the failure also draws the indexing page and records the sentence in the runtime's
    // status, which the next two checks rely on.
    l.wizard->showFirstDreamFailure("It stopped.");
    EXPECT_EQ(l.app->setup().currentSetupPage(), "indexing");
    EXPECT_EQ(l.app->runtime().status().importFailedText, std::optional<std::string>("It stopped."));
    // Changes the page name without drawing anything, so the stop itself is left as it was. The
    // refusal on this page must not use the stop up: the same question succeeds once the name is
    // back.
    l.app->setup().assignCurrentSetupPageQuietly("use-with");
    EXPECT_FALSE(l.wizard->mayMeetWithoutReading());
    EXPECT_FALSE(l.app->setup().session().firstDreamQualified);
    l.app->setup().assignCurrentSetupPageQuietly("indexing");
    EXPECT_TRUE(l.wizard->mayMeetWithoutReading());
    EXPECT_TRUE(l.app->setup().session().firstDreamQualified);
    EXPECT_FALSE(l.wizard->mayMeetWithoutReading()) << "the stop was taken";
}

TEST(FirstLightMeet, TheWakingMomentOpensTheHelloPageOnceAndOnlyWhenSetUpMayEnd) {
    Light l;
    l.wizard->showFirstDreamFailure("It stopped.");
    // Qualifies the first dream and uses up the stop. The refusal that follows must take this
    // qualification away again.
    ASSERT_TRUE(l.wizard->mayMeetWithoutReading());
    // No source delivered and set-up may not wake empty: refused, back to the sources.
    l.wizard->handleWakingMoment();
    pumpMainPending();
    l.f.scheduler.advance(1);
    pumpMainPending();
    EXPECT_EQ(l.hellos(), 0);
    EXPECT_FALSE(l.app->setup().session().firstDreamQualified);
    EXPECT_NE(l.app->setup().currentSetupPage(), "ready");

    l.app->defaults().setBool("jevSetupWakesEmpty", true);
    // The refusal moved set-up off the indexing page, where meeting is allowed, so the page name
    // is put back first.
    l.app->setup().assignCurrentSetupPageQuietly("indexing");
    // A new stop is needed because the earlier one was used up, although set-up was then refused.
    l.wizard->showFirstDreamFailure("It stopped.");
    ASSERT_TRUE(l.wizard->mayMeetWithoutReading());
    l.wizard->handleWakingMoment();
    pumpMainPending();
    l.f.scheduler.advance(1);  // the films' fallback as well as their answer
    pumpMainPending();
    l.f.scheduler.advance(1);
    pumpMainPending();
    // The hello page may be opened from two directions, by the answer and by the fallback after a
    // second. One drawing after two seconds shows that the later of them does nothing.
    EXPECT_EQ(l.hellos(), 1);
    EXPECT_EQ(l.app->setup().currentSetupPage(), "ready");
    EXPECT_EQ(l.state().value("onboarding_complete", false), true);
    EXPECT_EQ(l.app->runtime().status().jevState, JevState::healthy);
    EXPECT_FALSE(l.app->setup().session().firstDreamRunning);
}

TEST(FirstLightRestart, TheReadingStartsAgainOrSaysWhyNot) {
    {
        Light l;
        l.always("/ingest/extraction-status", {{"phase", "extracting"}, {"running", true}});
        // An old failure text is planted so that the restart can be seen to clear it.
        l.app->runtime().noteImportFailedText(std::string("old"));
        l.wizard->restartReading();
        ASSERT_TRUE(pumpMainUntil([&] { return l.count("GET", "/ingest/extraction-status") >= 1; }));
        EXPECT_EQ(l.bodies("POST", "/ingest/extract-now"), std::vector<Json>{Json::object()});
        EXPECT_EQ(l.app->runtime().status().importFailedText, std::nullopt);
        EXPECT_EQ(l.app->runtime().status().jevState, JevState::importing);
        EXPECT_EQ(l.app->setup().currentSetupPage(), "indexing");
    }
    {
        Light l;
        // One refusal with status 503. The text expected below begins with a sentence about
        // starting again, so a failed restart is told apart from a reading that broke off.
        l.script("/ingest/extract-now", {{{"detail", "busy"}}}, 503);
        l.wizard->restartReading();
        ASSERT_TRUE(pumpMainUntil([&] { return !l.failures().empty(); }));
        const std::string sentence = l.failures()[0]["error"];
        EXPECT_EQ(sentence.rfind("I could not start reading again: ", 0), 0u) << sentence;
        // The page and the runtime's status must carry the same sentence, including the error at
        // its end.
        EXPECT_EQ(l.app->runtime().status().importFailedText, std::optional<std::string>(sentence));
    }
}

TEST(FirstLightWatch, TheRealReadingQualifiesWhileTheIndexingPageShowsIt) {
    Light l;
    // A session of the test's own, used for preparing the runtime through its real requests and
    // not through scripted replies.
    const std::string cookie = l.server.login();
    auto call = [&](const std::string& method, const std::string& path, const Json& body) {
        return l.server.request(method, path, body.dump(), {{"Content-Type", "application/json"}, {"Cookie", cookie}});
    };
    ASSERT_EQ(call("PUT", "/llm-connectors/default", {{"provider", "openai"}, {"model", "m"}, {"api_key", "k"}}).status, 200);
    // Two imported chats with different ids, which account for the two recent rows expected at the
    // end.
    for (const char* id : {"a", "b"})
        ASSERT_EQ(call("POST", "/chat/sessions/import",
                       {{"surface", "cursor"}, {"external_id", id}, {"title", std::string("Chat ") + id},
                        {"transcript", "{\"role\":\"user\",\"content\":\"hello\"}\n"}})
                      .status,
                  200);
    // The last argument keeps this answer for later calls as well. A page that answers true counts
    // as still shown, and this is what holds set-up on the indexing page after the reading
    // qualifies.
    l.f.script.answerScript("window.jevUpdateExtraction ?", ScriptResult::value("true"), true);
    l.wizard->beginExtraction();
    ASSERT_TRUE(pumpMainUntil([&] { return l.count("POST", "/ingest/extract-now") == 1; }));
    // The recovery-key offer comes first (it lets go at once here), then the indexing page.
    ASSERT_TRUE(pumpMainUntil([&] { return l.wizard->lastView<Pages::IndexingView>().has_value(); }));
    EXPECT_EQ(l.app->setup().currentSetupPage(), "indexing");
    EXPECT_TRUE(l.app->setup().session().firstDreamRunning);
    // Every 2 s until the reading is ready and recognisable; the page still shows it, so nothing more happens.
    for (int i = 0; i < 20 && !l.app->setup().session().firstDreamQualified; ++i) {
        // Pass i waits for request number i + 1 before the clock moves, so that a slow answer does
        // not let several ticks pass unseen. The bound of 20 passes ends the loop if the reading
        // does not qualify.
        pumpMainUntil([&] { return l.count("GET", "/ingest/extraction-status") > i; });
        pumpMainPending();
        l.f.scheduler.advance(2);
    }
    pumpMainPending();
    EXPECT_TRUE(l.app->setup().session().firstDreamQualified);
    // Qualifying ends the watch, while leaving the page is a separate step that the page itself
    // starts.
    EXPECT_FALSE(l.wizard->firstLight().extractionPolling);
    EXPECT_EQ(l.app->setup().currentSetupPage(), "indexing");
    const auto pushed = l.calls(kExtraction);
    ASSERT_FALSE(pushed.empty());
    EXPECT_EQ(pushed.back()["recognisable"], true);
    EXPECT_EQ(pushed.back()["recent"].size(), 2u);
}

// The indexing page runs its script only once its document has loaded, which on a busy computer takes seconds: set-up
// keeps asking while it shows that page, and takes the page for gone (waking set-up on the home page) only once its
// asks have run out.
TEST(FirstLightWatch, AnIndexingPageSlowToLoadStillShowsTheResultAndOneThatNeverAnswersIsTakenForGone) {
    const struct {
        const char* name;
        // The number of single "false" answers placed before the lasting one. For -1 the loop adds
        // none, and the lasting answer is then false itself.
        int asksBeforeTheScriptRuns;  // -1: never
        const char* pageAfter;
    } cases[] = {{"ready after ten seconds", 10, "indexing"},
                 {"never ready", -1, "ready"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Light l;
        // A delivered source lets set-up end. Without it the second case would be refused and sent
        // back to the sources instead of reaching the ready page.
        l.app->updateStateFile(Json{{"onboarding_source_receipt", "folder:test"}});
        const std::string cookie = l.server.login();
        auto call = [&](const std::string& method, const std::string& path, const Json& body) {
            return l.server.request(method, path, body.dump(), {{"Content-Type", "application/json"}, {"Cookie", cookie}});
        };
        ASSERT_EQ(call("PUT", "/llm-connectors/default", {{"provider", "openai"}, {"model", "m"}, {"api_key", "k"}}).status,
                  200);
        ASSERT_EQ(call("POST", "/chat/sessions/import",
                       {{"surface", "cursor"}, {"external_id", "a"}, {"title", "Chat a"},
                        {"transcript", "{\"role\":\"user\",\"content\":\"hello\"}\n"}})
                      .status,
                  200);
        // Used up one per question. With 10 of them, the eleventh question is the first to get the
        // lasting answer.
        for (int i = 0; i < c.asksBeforeTheScriptRuns; ++i)
            l.f.script.answerScript("window.jevUpdateExtraction ?", ScriptResult::value("false"));
        l.f.script.answerScript("window.jevUpdateExtraction ?",
                                ScriptResult::value(c.asksBeforeTheScriptRuns < 0 ? "false" : "true"), true);
        l.wizard->beginExtraction();
        ASSERT_TRUE(pumpMainUntil([&] { return l.wizard->lastView<Pages::IndexingView>().has_value(); }));
        for (int i = 0; i < 20 && !l.app->setup().session().firstDreamQualified; ++i) {
            pumpMainUntil([&] { return l.count("GET", "/ingest/extraction-status") > i; });
            pumpMainPending();
            l.f.scheduler.advance(2);
        }
        pumpMainPending();
        ASSERT_TRUE(l.app->setup().session().firstDreamQualified);
        // A second at a time, a minute and more: the page is asked again each second while it shows.
        for (int s = 0; s < 65; ++s) {
            // Single steps with pumping in between, because a question's answer has to be handled
            // before the next timer can be set; one jump of 65 seconds would not give the page its
            // separate chances.
            l.f.scheduler.advance(1);
            pumpMainPending();
        }
        EXPECT_EQ(l.app->setup().currentSetupPage(), c.pageAfter);
    }
}

TEST(FirstLightWatch, NothingToReadHandsOverToTheFirstConversationWhoseWakingEndsSetUp) {
    Light l;
    // No source is delivered in this test, so set-up may end at the last step only with this
    // setting.
    l.app->defaults().setBool("jevSetupWakesEmpty", true);
    // Nothing was imported and no status is scripted, so the real runtime's first answer is what
    // leads to the conversation.
    l.wizard->beginExtraction();
    ASSERT_TRUE(pumpMainUntil([&] { return l.app->setup().currentSetupPage() == "birth-conversation"; }));
    EXPECT_FALSE(l.wizard->firstLight().extractionPolling);
    EXPECT_TRUE(l.wizard->lastView<Pages::BirthConversationView>());
    // The conversation's session must exist before its completion can be sent further down.
    ASSERT_TRUE(pumpMainUntil([&] { return l.app->setup().session().birthState.sessionID.has_value(); }));
    l.f.scheduler.advance(2);
    pumpMainPending();
    EXPECT_EQ(l.count("GET", "/ingest/extraction-status"), 1) << "the watch stopped";
    // Meet does nothing before the runtime woke.
    l.wizard->handleWakingMoment();
    pumpMainPending();
    EXPECT_EQ(l.hellos(), 0);
    // The pause and then the completion are what lead to the woken state; the waking moment is
    // tried before them and must do nothing.
    l.wizard->enterBirthPause(std::nullopt);
    l.wizard->postBirthComplete(true);
    ASSERT_TRUE(pumpMainUntil([&] { return l.app->setup().session().birthState.woken; }));
    l.wizard->handleWakingMoment();
    pumpMainPending();
    // The same one-second fallback as in the test of the waking moment has to pass before the
    // hello page can be counted.
    l.f.scheduler.advance(1);
    pumpMainPending();
    EXPECT_EQ(l.hellos(), 1);
    EXPECT_EQ(l.app->setup().currentSetupPage(), "ready");
}

TEST(FirstLightEnd, TheFirstLandingViewIsChatOnceWhenAsked) {
    Light l;
    EXPECT_EQ(l.wizard->firstLandingView(), "memories");
    l.app->defaults().setBool("jevSetupLandInChat", true);
    EXPECT_EQ(l.wizard->firstLandingView(), "chat");
    // The setting is used up by the first reading of it, so a later landing goes back to the
    // memories view.
    EXPECT_EQ(l.wizard->firstLandingView(), "memories");
}

TEST(FirstLightEnd, CompletingClearsThePendingImportOrRefusesWithoutASource) {
    Light l;
    l.pendingRun(5);
    EXPECT_FALSE(l.wizard->completeFirstLight()) << "not qualified";
    l.wizard->showFirstDreamFailure("x");
    ASSERT_TRUE(l.wizard->mayMeetWithoutReading());
    EXPECT_FALSE(l.wizard->completeFirstLight()) << "no source and set-up may not wake empty";
    // The refusal withdraws the qualification, so the second attempt below has to earn it again
    // with a new failure on the indexing page.
    EXPECT_FALSE(l.app->setup().session().firstDreamQualified);
    // The receipt alone makes the difference between the refused and the accepted completion; the
    // setting that allows an empty waking stays off.
    l.app->updateStateFile(Json{{"onboarding_source_receipt", "web-export:run-7"}});
    l.app->setup().assignCurrentSetupPageQuietly("indexing");
    l.wizard->showFirstDreamFailure("x");
    ASSERT_TRUE(l.wizard->mayMeetWithoutReading());
    EXPECT_TRUE(l.wizard->completeFirstLight());
    EXPECT_EQ(l.app->setup().currentSetupPage(), "ready");
    EXPECT_EQ(l.app->setup().session().pendingWebChatImportRunID, std::nullopt);
    const Json state = l.state();
    // The saved run is overwritten with empty values and zeros and not removed, so a restart reads
    // them as no pending import.
    EXPECT_EQ(state["pending_web_import_run_id"], "");
    EXPECT_EQ(state["pending_web_import_total"], 0);
    EXPECT_EQ(state["birth_session_id"], 0);
    EXPECT_EQ(state["onboarding_complete"], true);
}

TEST(FirstLightEnd, TheReadyLandingWithoutAWayInDrawsTheWokenHomePage) {
    Light l;
    l.app->supportFiles().setOnboardingComplete(true);
    l.app->defaults().setBool("jevBirthEmptyImports", true);
    // False means that no first dream accompanies the page, which agrees with the running flag
    // checked at the end.
    l.wizard->loadReadyPage(false);
    pumpMainPending();
    EXPECT_EQ(l.app->setup().currentSetupPage(), "ready");
    const Json page = l.wizard->last();
    EXPECT_EQ(page["shellClass"], "shell open-shell woken home");
    EXPECT_EQ(page["mood"], "firefly");
    EXPECT_EQ(page["back"], false);
    const auto woken = l.wizard->lastView<Pages::WokenView>();
    ASSERT_TRUE(woken);
    EXPECT_EQ(woken->jev, "Jev");
    // Comes from the setting made above, not from looking at the sources again.
    EXPECT_TRUE(woken->emptyImports) << "the empty-import note shows";
    EXPECT_FALSE(l.app->setup().session().firstDreamRunning);
}

TEST(HelloListener, ANewerListenerStopsTheOlderAndAnUnansweredPageGetsTwentyTries) {
    Light l;
    // Two drawings start two listeners. The number checked below grows with each, which lets the
    // older listener see that it has been replaced and stop.
    l.wizard->loadHelloPage();
    l.wizard->loadHelloPage();
    EXPECT_EQ(l.hellos(), 2);
    EXPECT_EQ(l.wizard->firstLight().helloListening, 2);
    EXPECT_TRUE(l.app->setup().session().helloOnScreen);
    const std::string status = "/ingest/extraction-status";
    // The page never defines its callback: one poll per half second, twenty in all, then the page counts as gone.
    for (int n = 1; n <= 20; ++n) {
        // Half a second between tries while the page has not answered yet. The exact request count
        // also shows that the older listener is silent: with both running it would be twice as
        // high.
        l.f.scheduler.advance(0.5);
        ASSERT_TRUE(l.helloAsked(n)) << n;
        EXPECT_EQ(l.count("GET", status), n);
    }
    pumpMainPending();
    EXPECT_FALSE(l.app->setup().session().helloOnScreen);
    // Ten more half-second tries would fit in this time, so an unchanged count proves that the
    // listener has ended.
    l.f.scheduler.advance(5);
    pumpMainPending();
    EXPECT_EQ(l.count("GET", status), 20) << "only the newer listener polled";
}

TEST(HelloListener, AnAnsweringPageIsPolledEveryFiveSecondsUntilItStopsAnswering) {
    Light l;
    // Two single answers and nothing after them, which makes the third question go unanswered.
    l.f.script.answerScript("window.jevHelloLearned ?", ScriptResult::value("true"));
    l.f.script.answerScript("window.jevHelloLearned ?", ScriptResult::value("true"));  // answered twice, then gone
    l.always("/ingest/extraction-status", {{"running", true}, {"recent", {{{"title", "T"}, {"snippet", "S"}}}}});
    l.wizard->loadHelloPage();
    const std::string status = "/ingest/extraction-status";
    l.f.scheduler.advance(0.5);
    ASSERT_TRUE(l.helloAsked(1));
    // Once the page has answered, the wait grows from half a second to five. Stopping at 4.9 and
    // then adding 0.1 checks the limit from both sides.
    l.f.scheduler.advance(4.9);
    pumpMainPending();
    EXPECT_EQ(l.count("GET", status), 1);
    l.f.scheduler.advance(0.1);
    ASSERT_TRUE(l.helloAsked(2));
    EXPECT_TRUE(l.app->setup().session().helloOnScreen);
    // A page that has answered before gets no twenty tries: the first unanswered question ends the
    // listening, with three status requests in all.
    l.f.scheduler.advance(5);  // the page was replaced: the next poll goes unanswered and listening ends
    ASSERT_TRUE(pumpMainUntil([&] { return !l.app->setup().session().helloOnScreen; }));
    EXPECT_EQ(l.count("GET", status), 3);
    bool learned = false;
    // The exact text can be searched for because the JSON library writes object members in
    // alphabetical order: reading, recent, stopped, and snippet before title.
    for (const auto& s : l.view->scripts())
        learned |= s.find("window.jevHelloLearned({\"reading\":true,\"recent\":[{\"snippet\":\"S\",\"title\":\"T\"}],\"stopped\":false})") !=
                   std::string::npos;
    EXPECT_TRUE(learned);
}

TEST(HelloListener, AsksNothingWhileTheWindowIsHiddenOrMinimisedAndAsksAtOnceWhenItIsBack) {
    struct Case {
        const char* name;
        // How the window leaves the screen and how it returns. Presenting is tried after both
        // minimising and hiding, since it must wake the listener from either state.
        std::function<void(HeadlessMainWindow&)> leave, back;
    };
    const std::vector<Case> cases{
        {"minimised, then deiconified", [](HeadlessMainWindow& w) { w.iconify(); }, [](HeadlessMainWindow& w) { w.deiconify(); }},
        {"minimised, then presented", [](HeadlessMainWindow& w) { w.iconify(); }, [](HeadlessMainWindow& w) { w.present(); }},
        {"closed to the tray, then presented", [](HeadlessMainWindow& w) { w.hide(); }, [](HeadlessMainWindow& w) { w.present(); }},
    };
    const std::string status = "/ingest/extraction-status";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Light l;
        auto& window = *headless<HeadlessWindowSystem>(l.f.platform->windows).mainWindow();
        // Answers for the rest of the test, so a halt in the questions can come only from the
        // window and not from a page taken for gone.
        l.f.script.answerScript("window.jevHelloLearned ?", ScriptResult::value("true"), true);
        l.always(status, {{"running", true}, {"recent", Json::array()}});
        l.wizard->loadHelloPage();
        l.f.scheduler.advance(0.5);
        ASSERT_TRUE(l.helloAsked(1));
        ASSERT_EQ(l.count("GET", status), 1);
        // Shown: every five seconds.
        l.f.scheduler.advance(5);
        ASSERT_TRUE(l.helloAsked(2));
        EXPECT_EQ(l.count("GET", status), 2);
        // Gone from the screen: a minute passes without a question.
        c.leave(window);
        pumpMainPending();
        EXPECT_FALSE(l.app->shell().state().windowOnScreen);
        // Twelve steps of five seconds, each long enough for a question if the listener were still
        // asking.
        for (int i = 0; i < 12; ++i) {
            l.f.scheduler.advance(5);
            pumpMainPending();
        }
        EXPECT_EQ(l.count("GET", status), 2) << "asked while nobody could see the page";
        // Back: asked at once, without waiting for the clock, then every five seconds again.
        c.back(window);
        // The clock is not advanced between the return and this wait, so the question must come
        // from the window's change and not from a timer.
        ASSERT_TRUE(l.helloAsked(3));
        EXPECT_TRUE(l.app->shell().state().windowOnScreen);
        EXPECT_EQ(l.count("GET", status), 3);
        // The five seconds are counted anew from the question asked on return; a timer left from
        // before the window went away would show up as an early request.
        l.f.scheduler.advance(4.9);
        pumpMainPending();
        EXPECT_EQ(l.count("GET", status), 3);
        l.f.scheduler.advance(0.1);
        ASSERT_TRUE(l.helloAsked(4));
        EXPECT_EQ(l.count("GET", status), 4);
        // Leaving the screen suspends the questions but does not end the listening, so the page
        // still counts as shown.
        EXPECT_TRUE(l.app->setup().session().helloOnScreen);
    }
}

TEST(HelloPage, TheWaitlistAndTheGreeting) {
    struct Case {
        bool waitlist;
        // Neither name is changed on its way to the view: the spaces stay, and the markup
        // characters are not escaped at this stage.
        std::string operatorName;
    } cases[] = {{true, "   "}, {false, "Sam <&>"}};
    for (const auto& c : cases) {
        Light l;
        // The dictionary's presence is what marks the waitlist; here it has no state member. The
        // second case sets the empty-import flag instead, so the view's last two values are
        // opposites in both cases.
        if (c.waitlist) l.app->defaults().set("jevFreeWaitlist", Json{{"email", "a@b.c"}});
        if (!c.waitlist) l.app->defaults().setBool("jevBirthEmptyImports", true);
        SetupIdentity identity;
        identity.operatorName = c.operatorName;
        l.app->setup().setIdentity(identity);
        l.wizard->loadHelloPage();
        EXPECT_EQ(l.wizard->lastView<Pages::HelloView>(), (Pages::HelloView{"Jev", c.operatorName, {}, c.waitlist, !c.waitlist}));
        // Drawing the hello page is what records that the set-up card is still owed, in both
        // cases.
        EXPECT_EQ(l.app->defaults().boolValue("jevSetUpCardOwed"), std::optional<bool>(true));
    }
}

// ---- The reading watch's clock, against the real runtime ----------------------------------------------------------

constexpr const char* kGlimmers = "window.jevUpdateGlimmers && window.jevUpdateGlimmers(";
// The complete script, since this call takes no argument; recoveries() can therefore compare for
// equality.
constexpr const char* kRecovery = "window.jevShowRecovery && window.jevShowRecovery();";

// A watch on the indexing page whose status replies are scripted; `tick()` lets the next status request land and
// its answer be handled, then moves the clock 2 s on.
struct Watch : Light {
    // The page answers for the whole test, so the watch does not take it for gone while hundreds
    // of seconds pass on the clock.
    Watch() { f.script.answerScript("window.jevUpdateExtraction ?", ScriptResult::value("true"), true); }
    void start() {
        wizard->beginExtraction();
        // A fatal assertion returns from this function alone, and it can be used here because the
        // function returns nothing. A test that calls this goes on after a failure.
        ASSERT_TRUE(pumpMainUntil([&] { return asked() >= 1 && app->setup().session().firstDreamRunning; }));
        pumpMainPending();
    }
    int asked() const { return count("GET", "/ingest/extraction-status"); }
    int recoveries() const {
        int n = 0;
        for (const auto& s : view->scripts()) n += s == kRecovery;
        return n;
    }
    // Seconds from the start until the first recovery offer (2 s ticks), none within `limit`.
    // The clock moves on only once the last answer has been taken in (its progress pushed to the page), so that
    // each 2 s step is one tick of the watch however slowly the answers come.
    std::optional<int> firstRecoveryWithin(int limit) {
        // Each pass first looks for an offer and then moves the clock by 2 s, so the result is the
        // time at which the offer was already visible. No value comes back when the limit passes
        // or when a wait runs out of real time.
        for (int t = 0; t <= limit; t += 2) {
            if (recoveries() > 0) return t;
            if (!pumpMainUntil([&] { return calls(kExtraction).size() >= static_cast<std::size_t>(asked()); })) return std::nullopt;
            pumpMainPending();
            const int before = asked();
            f.scheduler.advance(2);
            // Either event ends the tick, because the tick that offers recovery asks no question.
            // Waiting for a new request alone would time out exactly at the moment the test looks
            // for.
            if (!pumpMainUntil([&] { return recoveries() > 0 || asked() > before; })) return std::nullopt;
            pumpMainPending();
        }
        return std::nullopt;
    }
};

struct StallRow {
    const char* name;
    double secondsPerSession;
    double delayClock;  // seconds the clock moves while the first answer is on its way
    int offeredAt;      // seconds after the first answer
};

// Each row walks a few hundred ticks against the real runtime: the rows are tests of their own, so that they run
// side by side and each has its own time.
class FirstLightStallLimit : public testing::TestWithParam<StallRow> {};

TEST_P(FirstLightStallLimit, AStillReadingIsOfferedRecoveryAfterItsStallLimit) {
    const StallRow& r = GetParam();
    Watch w;
    // Nothing in this reply changes from answer to answer, so after the first one the watch sees
    // no progress and its quiet time keeps growing.
    const Json still{{"phase", "extracting"}, {"running", true}, {"done", 1}, {"total", 3},
                     {"seconds_per_session", r.secondsPerSession}};
    // The delayed reply is used once and set before the lasting one, so it is the first answer.
    // The delay is real time; the manual clock does not move with it.
    w.server.control({{"faults", {{{"path", "/ingest/extraction-status"}, {"status", 200}, {"body", still.dump()},
                                   {"times", 1}, {"delay_ms", 2000}}}}});
    w.always("/ingest/extraction-status", still);
    w.wizard->beginExtraction();
    // The watch has begun and its first question is out; the server holds the answer for 2 s (the request log
    // names a request only once it is answered, so it cannot show that moment).
    ASSERT_TRUE(pumpMainUntil([&] { return w.wizard->firstLight().extractionPolling; }));
    // Moves the clock while the first answer is still held back. If the quiet time were counted
    // from the start of the watch, these 100 seconds would bring the offer forward by as much.
    if (r.delayClock > 0) w.f.scheduler.advance(r.delayClock);
    ASSERT_TRUE(pumpMainUntil([&] { return !w.calls(kExtraction).empty(); }));
    pumpMainPending();
    // Above the latest expected offer of 372 seconds, with room for a few more ticks so that a
    // late offer is reported with its number.
    const auto offered = w.firstRecoveryWithin(400);
    ASSERT_TRUE(offered) << r.secondsPerSession;
    EXPECT_EQ(*offered, r.offeredAt) << r.secondsPerSession << " " << r.delayClock;
    // No request was made in the tick that offered recovery; the clock restarted and the watch goes on.
    const int before = w.asked();
    w.f.scheduler.advance(2);
    ASSERT_TRUE(pumpMainUntil([&] { return w.asked() == before + 1; }));
    EXPECT_TRUE(w.wizard->firstLight().extractionPolling);
}

// The offer comes on the first 2 s tick past the limit: a limit of 240 is not yet exceeded at 240
// and gives 242, and one of 370 gives 372 in the same way.
INSTANTIATE_TEST_SUITE_P(
    Rows, FirstLightStallLimit,
    testing::Values(StallRow{"QuickSessionsMeetTheFloor", 20, 0, 242},  // 2.5 × 20 + 120 is below the floor of 240
                    StallRow{"SlowSessionsWaitLonger", 100, 0, 372},    // 2.5 × 100 + 120
                    // The first answer counts as progress, however late it comes (not 142).
                    StallRow{"ALateFirstAnswerCountsAsProgress", 20, 100, 242}),
    [](const testing::TestParamInfo<StallRow>& info) { return std::string(info.param.name); });

TEST(FirstLightWatchClock, ADoneReadingWithNothingRecognisableFailsFifteenSecondsAfterItsLastChange) {
    Watch w;
    w.always("/ingest/extraction-status", {{"phase", "done"}, {"written", 0}, {"recent", Json::array()}});
    w.start();
    // The clock moves on only once the last answer has been taken in (its progress pushed to the page).
    auto takenIn = [&] { return w.calls(kExtraction).size() >= static_cast<std::size_t>(w.asked()); };
    for (int t = 2; t <= 14; t += 2) {
        ASSERT_TRUE(pumpMainUntil(takenIn));
        pumpMainPending();
        w.f.scheduler.advance(2);
        // At t seconds the watch has asked t / 2 + 1 times, counting the question at the start: 2
        // at the first step and 8 at 14 s.
        ASSERT_TRUE(pumpMainUntil([&] { return w.asked() >= t / 2 + 1; }));
        ASSERT_TRUE(pumpMainUntil(takenIn));
        pumpMainPending();
        EXPECT_TRUE(w.failures().empty()) << t;
    }
    // The clock now stands at 16 s. The limit of 15 falls between two ticks, so 14 s is too early
    // and this is the first tick that can fail.
    w.f.scheduler.advance(2);
    ASSERT_TRUE(pumpMainUntil([&] { return !w.failures().empty(); }));
    EXPECT_EQ(w.asked(), 9);  // the answer at 16 s, the first at least 15 s after the first answer
    EXPECT_EQ(w.failures().back()["error"],
              "I could not start making the first memory. Nothing was deleted; check the model, then try again.");
    EXPECT_FALSE(w.wizard->firstLight().extractionPolling);
}

TEST(FirstLightWatchClock, TheBusyLineShowsTheLargerCountAndThePageGetsTheWholePayload) {
    Watch w;
    // Done is larger than total on purpose. The busy line evens this out to 12/12, while the
    // payload keeps the runtime's total of 10; the read count of 7 is taken as sent and not worked
    // out from done.
    w.always("/ingest/extraction-status", {{"phase", "extracting"}, {"running", true}, {"done", 12}, {"total", 10},
                                           {"read", 7}, {"first_light_seconds_left", 30}});
    w.start();
    ASSERT_TRUE(pumpMainUntil([&] { return w.app->setup().session().setupBusyText.has_value(); }));
    EXPECT_EQ(w.app->setup().session().setupBusyText, "Generating memories 12/12");
    const Json payload = w.calls(kExtraction).back();
    EXPECT_EQ(payload.size(), 29u);
    EXPECT_EQ(payload["total"], 10);
    EXPECT_EQ(payload["read"], 7);
    EXPECT_EQ(payload["first_light_seconds_left"], 30);
    EXPECT_EQ(payload["jevs_model_activation"], false);
    // The reply says nothing about a model, so this is the value used when the runtime is not
    // waiting for one.
    EXPECT_EQ(payload["model_state"], "ok");
}

TEST(FirstLightWatchClock, NothingToReadDrawsTheFirstConversationOnce) {
    Watch w;
    w.always("/ingest/extraction-status", {{"phase", "awaiting_operator"}});
    w.start();
    ASSERT_TRUE(pumpMainUntil([&] { return w.app->setup().currentSetupPage() == "birth-conversation"; }));
    EXPECT_FALSE(w.wizard->firstLight().extractionPolling);
    // A watch started again while the first conversation is current stops without drawing it again.
    w.wizard->pollExtraction();
    ASSERT_TRUE(pumpMainUntil([&] { return w.asked() == 2 && !w.wizard->firstLight().extractionPolling; }));
    pumpMainPending();
    // One start request for two watches: a second would open another conversation over the one in
    // progress.
    EXPECT_EQ(w.count("POST", "/onboarding/birth-conversation/start"), 1);
    EXPECT_EQ(w.app->setup().currentSetupPage(), "birth-conversation");
    w.f.scheduler.advance(2);
    pumpMainPending();
    EXPECT_EQ(w.asked(), 2) << "neither watch goes on";
}

// The recovery key's question holds the ready page; a reading that moves set-up on to the first conversation while
// the answer is on its way keeps that page: the late answer draws no ready page over it.
TEST(FirstLightWatchClock, ALateRecoveryKeyAnswerLeavesTheFirstConversationInPlace) {
    Watch w;
    w.always("/ingest/extraction-status", {{"phase", "awaiting_operator"}});
    // No status or body is given, so the runtime's own answer is the one that arrives, 1.5 s late
    // and for this single request.
    w.server.control({{"faults", {{{"path", "/jev/backups/recovery-key"}, {"delay_ms", 1500}, {"times", 1}}}}});
    // Capturing begins before the extraction, so that the order of the pages can be read from the
    // log afterwards.
    LogCapture log;
    w.wizard->beginExtraction();
    ASSERT_TRUE(pumpMainUntil([&] { return w.app->setup().currentSetupPage() == "birth-conversation"; }));
    // Both flags are needed: the first says that the question was put, the second that its hold
    // has ended. Checking the page before that would miss a late redraw.
    ASSERT_TRUE(pumpMainUntil([&] { return w.app->restore().state().recoveryKeyChecked && !w.app->restore().state().recoveryKeyHolding; }));
    pumpMainPending();
    EXPECT_EQ(w.count("GET", "/jev/backups/recovery-key"), 1);
    EXPECT_EQ(w.app->setup().currentSetupPage(), "birth-conversation");
    const auto lines = log.lines();
    const auto conversation = std::find(lines.begin(), lines.end(), std::string("[setup] page: birth-conversation"));
    ASSERT_NE(conversation, lines.end());
    // The search begins at the conversation's line, so an indexing page drawn before it would be
    // allowed; what must not happen is one after it.
    EXPECT_EQ(std::find(conversation, lines.end(), std::string("[setup] page: indexing")), lines.end());
}

TEST(FirstLightWatchClock, ARefusedSessionSignsInAgainAndAsksOneSecondLater) {
    Watch w;
    // The client signs in again and retries once by itself; the watch sees the refusal when the retry is refused too.
    w.script("/ingest/extraction-status", {Json{{"detail", "no session"}}, Json{{"detail", "no session"}}}, 401);
    w.always("/ingest/extraction-status", {{"phase", "extracting"}, {"running", true}});
    // Taken before the watch starts, so that a higher count can show that a new timer was set.
    const std::size_t timers = w.f.scheduler.pendingCount();
    // There are two ways to sign in and either may be used, so both are added together.
    auto signIns = [&] { return w.count("POST", "/auth/login") + w.count("POST", "/auth/session-from-key"); };
    const int before = signIns();
    w.wizard->pollExtraction();
    // Two more sign-ins: one by the client before its own retry, and one by the watch after that
    // retry was refused as well.
    ASSERT_TRUE(pumpMainUntil([&] { return signIns() >= before + 2; }));
    ASSERT_TRUE(pumpMainUntil([&] { return w.f.scheduler.pendingCount() > timers; }));
    pumpMainPending();
    EXPECT_EQ(w.asked(), 2);  // the request and the client's own retry
    w.f.scheduler.advance(0.9);
    // A tenth of a second of real time, so that a request sent too early could reach the log
    // before it is counted.
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(w.asked(), 2);
    w.f.scheduler.advance(0.1);
    ASSERT_TRUE(pumpMainUntil([&] { return w.asked() == 3; }));
}

TEST(FirstLightWatchClock, GlimmersFollowTheirCursorAcrossTicksAndWatches) {
    Watch w;
    w.always("/ingest/extraction-status", {{"phase", "extracting"}, {"running", true}});
    const Json first{{"rows", {{{"id", 4}, {"title", "a"}}, {{"id", 5}, {"title", "b"}}}}, {"next_since", 5}};
    // Four single replies and then a lasting one. They are, in order, good rows with a cursor, no
    // rows, rows that are numbers, and a good row whose cursor is text.
    w.script("/glimmers", {first, Json{{"rows", Json::array()}, {"next_since", 5}}, Json{{"rows", {1, 2}}, {"next_since", 9}},
                           Json{{"rows", {{{"id", 7}}}}, {"next_since", "7"}}});
    w.always("/glimmers", {{"rows", {{{"id", 8}}}}, {"next_since", 8}});
    w.start();
    auto sinces = [&] {
        std::vector<std::string> out;
        for (const Json& r : w.server.requests())
            if (r.value("path", "") == "/glimmers") {
                // The cursor is compared as text, as it stood in the request's parameters.
                out.push_back(r["params"]["since"][0].get<std::string>());
                EXPECT_EQ(r["params"]["limit"][0], "1500");
            }
        return out;
    };
    for (std::size_t i = 1; i <= 5; ++i) {
        // Waits until the running question has been answered before the clock moves. Otherwise the
        // next tick could come while it is still open, and the ticks and questions would no longer
        // match one to one.
        ASSERT_TRUE(pumpMainUntil([&] { return sinces().size() >= i && !w.wizard->firstLight().glimmersAsked; })) << i;
        w.f.scheduler.advance(2);
    }
    // A bad reply (empty rows, rows that are not objects, a cursor that is not a number) moves nothing.
    EXPECT_EQ(sinces(), (std::vector<std::string>{"0", "5", "5", "5", "5"}));
    const auto pushed = w.calls(kGlimmers);
    // Replies one, four and five are pushed. The fourth counts although its cursor is text: its
    // row is good, and the cursor simply stays at 5.
    ASSERT_EQ(pushed.size(), 3u);
    EXPECT_EQ(pushed[0], (Json{{"rows", first["rows"]}}));
    EXPECT_EQ(pushed[1], (Json{{"rows", {{{"id", 7}}}}}));
    EXPECT_EQ(pushed[2], (Json{{"rows", {{{"id", 8}}}}}));
    // The fifth reply brought a whole-number cursor, so the sixth question is the first to start
    // from 8.
    ASSERT_TRUE(pumpMainUntil([&] { return sinces().size() >= 6 && !w.wizard->firstLight().glimmersAsked; }));
    EXPECT_EQ(sinces().back(), "8");
}

}  // namespace
}  // namespace jev
