// First light against the real runtime server on the manual clock: the web-chat import's follow loop over the
// runtime's scripted progress replies, the receipt-lost steps, the reading's start and restart, a failed first
// reading, meeting the assistant anyway, the waking moment that opens the hello page once, and the hello page's
// listener (its generations and its twenty unanswered tries).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/features/models_api.h"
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
constexpr const char* kExtraction = "window.jevUpdateExtraction && window.jevUpdateExtraction(";
constexpr const char* kGate = "window.jevUpdateImportGate && window.jevUpdateImportGate(";

struct Light : test::WizardApp<test::DrawnWizard> {
    test::RuntimeServer server;
    HeadlessWebView* view = nullptr;
    Light() {
        app->supportFiles().setDeployDir(server.deployDir());
        app->session().setSessionCookieHeader(server.login());
        app->supportFiles().setMcpToken("token");
        view = WizardApp::view();
    }
    void pendingRun(std::int64_t total) {
        SavedSetupValues saved;
        saved.pendingWebChatImport = SavedSetupValues::PendingImport{kRun, "chatgpt", total};
        wizard->restoreSavedValues(saved);
    }
    // The runtime answers each of these, in order, once.
    void script(const std::string& path, const std::vector<Json>& replies, int status = 200) {
        Json faults = Json::array();
        for (const Json& r : replies) faults.push_back({{"path", path}, {"status", status}, {"body", r.dump()}, {"times", 1}});
        server.control({{"faults", faults}});
    }
    void always(const std::string& path, const Json& reply) {
        server.control({{"faults", {{{"path", path}, {"status", 200}, {"body", reply.dump()}, {"times", 100000}}}}});
    }
    int count(const std::string& method, const std::string& path) const {
        int n = 0;
        for (const Json& r : server.requests())
            if (r.value("method", "") == method && r.value("path", "") == path) ++n;
        return n;
    }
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
        for (const auto& s : view->scripts())
            if (s.rfind(head, 0) == 0) out.push_back(Json::parse(s.substr(head.size(), s.size() - head.size() - 2)));
        return out;
    }
    std::vector<Json> failures() const {
        std::vector<Json> out;
        for (const Json& call : calls(kExtraction))
            if (call.value("phase", "") == "error") out.push_back(call);
        return out;
    }
    Json state() const { return Json::parse(test::readText(server.deployDir() / ".jev-domo-state.json"), nullptr, false); }
    // Waits until the follow loop handled `n` answers (each pushes the import gate once).
    bool followed(std::size_t n) {
        const bool ok = pumpMainUntil([&] { return calls(kGate).size() >= n; });
        pumpMainPending();
        return ok;
    }
    // Waits until the hello listener's page call was made `n` times and its answer handled.
    bool helloAsked(std::size_t n) {
        const bool ok = pumpMainUntil([&] {
            std::size_t made = 0;
            for (const auto& s : view->scripts()) made += s.rfind("window.jevHelloLearned ?", 0) == 0;
            return made >= n;
        });
        pumpMainPending();
        pumpMainPending();
        return ok;
    }
    int hellos() const {
        int n = 0;
        for (const Json& page : wizard->drawn)
            if (page.value("card", "").find("id=\"hello\"") != std::string::npos) ++n;
        return n;
    }
};

TEST(FirstLightFollow, TicksEverySecondUntilTheImportEndsAndItsReadingStartedByItself) {
    Light l;
    l.always("/ingest/extraction-status", {{"phase", "extracting"}, {"running", true}, {"done", 1}, {"total", 3}});
    l.script(std::string("/chat/import-export/") + kRun,
             {{{"done", 0}, {"total", 3}}, {{"done", 1}, {"total", 3}}, {{"done", 2}, {"total", 3}},
              {{"status", "done"}, {"done", 3}, {"total", 3}, {"extraction_started", true}}});
    l.pendingRun(3);
    l.wizard->pollPendingWebChatImport(kRun);
    l.wizard->pollPendingWebChatImport(kRun);  // one loop at a time
    ASSERT_TRUE(l.followed(1));
    EXPECT_EQ(l.follows(), 1);
    EXPECT_FALSE(l.state().contains("onboarding_source_receipt")) << "nothing imported yet: no receipt";
    for (int n = 2; n <= 4; ++n) {
        l.f.scheduler.advance(1);
        ASSERT_TRUE(l.followed(static_cast<std::size_t>(n))) << n;
        EXPECT_EQ(l.state().value("onboarding_source_receipt", ""), std::string("web-export:") + kRun);
    }
    pumpMainPending();
    EXPECT_FALSE(l.app->setup().session().webChatImportPolling);
    const auto gates = l.calls(kGate);
    ASSERT_EQ(gates.size(), 4u);
    EXPECT_EQ(gates[1], (Json{{"attempted", 1}, {"total", 3}, {"succeeded", 1}, {"failed", 0}, {"failures", Json::array()}, {"done", false}}));
    EXPECT_EQ(gates[3]["done"], true);
    l.f.scheduler.advance(5);
    pumpMainPending();
    EXPECT_EQ(l.follows(), 4) << "the loop ended with the import";
    EXPECT_EQ(l.count("POST", "/ingest/extract-now"), 0) << "the runtime began reading by itself";
    EXPECT_TRUE(l.wizard->firstLight().extractionPolling);
    EXPECT_TRUE(l.failures().empty());
}

TEST(FirstLightFollow, AnEndWithoutTheRuntimesReadingStartsItOnceWithItsBody) {
    struct Case {
        double modelCheck;
        Json body;
    } cases[] = {{0, Json::object()}, {12.5, Json{{"model_check_seconds", 12.5}}}};
    for (const auto& c : cases) {
        Light l;
        l.app->models().restoreSavedValues(std::nullopt, c.modelCheck > 0 ? std::optional<double>(c.modelCheck) : std::nullopt);
        l.always("/ingest/extraction-status", {{"phase", "extracting"}, {"running", true}});
        l.script(std::string("/chat/import-export/") + kRun, {{{"status", "done"}, {"done", 2}, {"total", 2}}});
        l.pendingRun(2);
        l.wizard->pollPendingWebChatImport(kRun);
        ASSERT_TRUE(pumpMainUntil([&] { return l.count("POST", "/ingest/extract-now") == 1; }));
        EXPECT_EQ(l.bodies("POST", "/ingest/extract-now"), std::vector<Json>{c.body});
        ASSERT_TRUE(pumpMainUntil([&] { return l.count("GET", "/ingest/extraction-status") >= 1; }));
        EXPECT_EQ(l.app->setup().currentSetupPage(), "indexing") << "the reading's start draws the indexing page";
        l.f.scheduler.advance(2);
        pumpMainPending();
        EXPECT_EQ(l.count("POST", "/ingest/extract-now"), 1);
    }
}

TEST(FirstLightFollow, AnImportThatBroughtNothingShowsItsSentence) {
    constexpr const char* kNone =
        "I could not find any conversations in that export. Choose the export again from Sources.";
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
        l.pendingRun(4);
        l.wizard->pollPendingWebChatImport(kRun);
        ASSERT_TRUE(l.followed(1));
        pumpMainPending();
        ASSERT_EQ(l.calls(kGate).size(), 1u);
        EXPECT_EQ(l.calls(kGate)[0], c.gate);
        if (c.failure) {
            ASSERT_EQ(l.failures().size(), 1u);
            Json expected = Json::parse(R"({"phase":"error","done":0,"total":4,"written":0,"failed":1,
                "running":false,"pending":0,"recognisable":false,"error_action":"retry","recent_titles":[],"recent":[]})");
            expected.update({{"error", *c.failure}, {"error_recovery", *c.failure}});
            EXPECT_EQ(l.failures()[0], expected);
            EXPECT_EQ(l.app->setup().currentSetupPage(), "indexing");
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
    l.wizard->forgetOnboarding("", "", "");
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
        l.always("/ingest/extraction-status", {{"phase", "idle"}, {"pending", 2}});
        l.pendingRun(3);
        l.wizard->pollPendingWebChatImport(kRun);
        ASSERT_TRUE(pumpMainUntil([&] { return l.count("GET", "/ingest/extraction-status") >= 2; }));
        EXPECT_TRUE(l.wizard->firstLight().extractionPolling);
        EXPECT_FALSE(l.app->setup().session().webChatImportPolling);
        EXPECT_TRUE(l.failures().empty());
    }
    {
        Light l;  // nothing reads: the run is lost
        SetupIdentity identity;
        identity.jevName = " Ada ";
        l.app->setup().setIdentity(identity);
        l.pendingRun(3);
        l.wizard->pollPendingWebChatImport(kRun);
        ASSERT_TRUE(pumpMainUntil([&] { return !l.failures().empty(); }));
        const std::string sentence = l.failures()[0]["error"];
        EXPECT_EQ(sentence.rfind("I lost the progress receipt after a restart. Your original export was not changed; "
                                 "choose it again from Sources and Ada will resume safely. (",
                                 0),
                  0u)
            << sentence;
        EXPECT_NE(sentence.find("404"), std::string::npos) << "the import request's error, not the status request's";
        EXPECT_EQ(l.count("GET", "/ingest/extraction-status"), 1);
        EXPECT_FALSE(l.app->setup().session().webChatImportPolling);
    }
}

TEST(FirstLightMeet, AStoppedReadingMayBeMetOnceOnTheIndexingPageOnly) {
    Light l;
    EXPECT_FALSE(l.wizard->mayMeetWithoutReading());
    l.wizard->showFirstDreamFailure("It stopped.");
    EXPECT_EQ(l.app->setup().currentSetupPage(), "indexing");
    EXPECT_EQ(l.app->runtime().status().importFailedText, std::optional<std::string>("It stopped."));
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
    l.app->setup().assignCurrentSetupPageQuietly("indexing");
    l.wizard->showFirstDreamFailure("It stopped.");
    ASSERT_TRUE(l.wizard->mayMeetWithoutReading());
    l.wizard->handleWakingMoment();
    pumpMainPending();
    l.f.scheduler.advance(1);  // the films' fallback as well as their answer
    pumpMainPending();
    l.f.scheduler.advance(1);
    pumpMainPending();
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
        l.script("/ingest/extract-now", {{{"detail", "busy"}}}, 503);
        l.wizard->restartReading();
        ASSERT_TRUE(pumpMainUntil([&] { return !l.failures().empty(); }));
        const std::string sentence = l.failures()[0]["error"];
        EXPECT_EQ(sentence.rfind("I could not start reading again: ", 0), 0u) << sentence;
        EXPECT_EQ(l.app->runtime().status().importFailedText, std::optional<std::string>(sentence));
    }
}

TEST(FirstLightWatch, TheRealReadingQualifiesWhileTheIndexingPageShowsIt) {
    Light l;
    const std::string cookie = l.server.login();
    auto call = [&](const std::string& method, const std::string& path, const Json& body) {
        return l.server.request(method, path, body.dump(), {{"Content-Type", "application/json"}, {"Cookie", cookie}});
    };
    ASSERT_EQ(call("PUT", "/llm-connectors/default", {{"provider", "openai"}, {"model", "m"}, {"api_key", "k"}}).status, 200);
    for (const char* id : {"a", "b"})
        ASSERT_EQ(call("POST", "/chat/sessions/import",
                       {{"surface", "cursor"}, {"external_id", id}, {"title", std::string("Chat ") + id},
                        {"transcript", "{\"role\":\"user\",\"content\":\"hello\"}\n"}})
                      .status,
                  200);
    l.f.script.answerScript("window.jevUpdateExtraction ?", ScriptResult::value("true"), true);
    l.wizard->beginExtraction();
    ASSERT_TRUE(pumpMainUntil([&] { return l.count("POST", "/ingest/extract-now") == 1; }));
    // The recovery-key offer comes first (it lets go at once here), then the indexing page.
    ASSERT_TRUE(pumpMainUntil([&] { return l.wizard->lastView<Pages::IndexingView>().has_value(); }));
    EXPECT_EQ(l.app->setup().currentSetupPage(), "indexing");
    EXPECT_TRUE(l.app->setup().session().firstDreamRunning);
    // Every 2 s until the reading is ready and recognisable; the page still shows it, so nothing more happens.
    for (int i = 0; i < 20 && !l.app->setup().session().firstDreamQualified; ++i) {
        pumpMainUntil([&] { return l.count("GET", "/ingest/extraction-status") > i; });
        pumpMainPending();
        l.f.scheduler.advance(2);
    }
    pumpMainPending();
    EXPECT_TRUE(l.app->setup().session().firstDreamQualified);
    EXPECT_FALSE(l.wizard->firstLight().extractionPolling);
    EXPECT_EQ(l.app->setup().currentSetupPage(), "indexing");
    const auto pushed = l.calls(kExtraction);
    ASSERT_FALSE(pushed.empty());
    EXPECT_EQ(pushed.back()["recognisable"], true);
    EXPECT_EQ(pushed.back()["recent"].size(), 2u);
}

TEST(FirstLightWatch, NothingToReadHandsOverToTheFirstConversationWhoseWakingEndsSetUp) {
    Light l;
    l.app->defaults().setBool("jevSetupWakesEmpty", true);
    l.wizard->beginExtraction();
    ASSERT_TRUE(pumpMainUntil([&] { return l.app->setup().currentSetupPage() == "birth-conversation"; }));
    EXPECT_FALSE(l.wizard->firstLight().extractionPolling);
    EXPECT_TRUE(l.wizard->lastView<Pages::BirthConversationView>());
    ASSERT_TRUE(pumpMainUntil([&] { return l.app->setup().session().birthState.sessionID.has_value(); }));
    l.f.scheduler.advance(2);
    pumpMainPending();
    EXPECT_EQ(l.count("GET", "/ingest/extraction-status"), 1) << "the watch stopped";
    // Meet does nothing before the runtime woke.
    l.wizard->handleWakingMoment();
    pumpMainPending();
    EXPECT_EQ(l.hellos(), 0);
    l.wizard->enterBirthPause(std::nullopt);
    l.wizard->postBirthComplete(true);
    ASSERT_TRUE(pumpMainUntil([&] { return l.app->setup().session().birthState.woken; }));
    l.wizard->handleWakingMoment();
    pumpMainPending();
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
    EXPECT_EQ(l.wizard->firstLandingView(), "memories");
}

TEST(FirstLightEnd, CompletingClearsThePendingImportOrRefusesWithoutASource) {
    Light l;
    l.pendingRun(5);
    EXPECT_FALSE(l.wizard->completeFirstLight()) << "not qualified";
    l.wizard->showFirstDreamFailure("x");
    ASSERT_TRUE(l.wizard->mayMeetWithoutReading());
    EXPECT_FALSE(l.wizard->completeFirstLight()) << "no source and set-up may not wake empty";
    EXPECT_FALSE(l.app->setup().session().firstDreamQualified);
    l.app->updateStateFile(Json{{"onboarding_source_receipt", "web-export:run-7"}});
    l.app->setup().assignCurrentSetupPageQuietly("indexing");
    l.wizard->showFirstDreamFailure("x");
    ASSERT_TRUE(l.wizard->mayMeetWithoutReading());
    EXPECT_TRUE(l.wizard->completeFirstLight());
    EXPECT_EQ(l.app->setup().currentSetupPage(), "ready");
    EXPECT_EQ(l.app->setup().session().pendingWebChatImportRunID, std::nullopt);
    const Json state = l.state();
    EXPECT_EQ(state["pending_web_import_run_id"], "");
    EXPECT_EQ(state["pending_web_import_total"], 0);
    EXPECT_EQ(state["birth_session_id"], 0);
    EXPECT_EQ(state["onboarding_complete"], true);
}

TEST(FirstLightEnd, TheReadyLandingWithoutAWayInDrawsTheWokenHomePage) {
    Light l;
    l.app->supportFiles().setOnboardingComplete(true);
    l.app->defaults().setBool("jevBirthEmptyImports", true);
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
    EXPECT_TRUE(woken->emptyImports) << "the empty-import note shows";
    EXPECT_FALSE(l.app->setup().session().firstDreamRunning);
}

TEST(HelloListener, ANewerListenerStopsTheOlderAndAnUnansweredPageGetsTwentyTries) {
    Light l;
    l.wizard->loadHelloPage();
    l.wizard->loadHelloPage();
    EXPECT_EQ(l.hellos(), 2);
    EXPECT_EQ(l.wizard->firstLight().helloListening, 2);
    EXPECT_TRUE(l.app->setup().session().helloOnScreen);
    const std::string status = "/ingest/extraction-status";
    // The page never defines its callback: one poll per half second, twenty in all, then the page counts as gone.
    for (int n = 1; n <= 20; ++n) {
        l.f.scheduler.advance(0.5);
        ASSERT_TRUE(l.helloAsked(n)) << n;
        EXPECT_EQ(l.count("GET", status), n);
    }
    pumpMainPending();
    EXPECT_FALSE(l.app->setup().session().helloOnScreen);
    l.f.scheduler.advance(5);
    pumpMainPending();
    EXPECT_EQ(l.count("GET", status), 20) << "only the newer listener polled";
}

TEST(HelloListener, AnAnsweringPageIsPolledEveryFiveSecondsUntilItStopsAnswering) {
    Light l;
    l.f.script.answerScript("window.jevHelloLearned ?", ScriptResult::value("true"));
    l.f.script.answerScript("window.jevHelloLearned ?", ScriptResult::value("true"));  // answered twice, then gone
    l.always("/ingest/extraction-status", {{"running", true}, {"recent", {{{"title", "T"}, {"snippet", "S"}}}}});
    l.wizard->loadHelloPage();
    const std::string status = "/ingest/extraction-status";
    l.f.scheduler.advance(0.5);
    ASSERT_TRUE(l.helloAsked(1));
    l.f.scheduler.advance(4.9);
    pumpMainPending();
    EXPECT_EQ(l.count("GET", status), 1);
    l.f.scheduler.advance(0.1);
    ASSERT_TRUE(l.helloAsked(2));
    EXPECT_TRUE(l.app->setup().session().helloOnScreen);
    l.f.scheduler.advance(5);  // the page was replaced: the next poll goes unanswered and listening ends
    ASSERT_TRUE(pumpMainUntil([&] { return !l.app->setup().session().helloOnScreen; }));
    EXPECT_EQ(l.count("GET", status), 3);
    bool learned = false;
    for (const auto& s : l.view->scripts())
        learned |= s.find("window.jevHelloLearned({\"reading\":true,\"recent\":[{\"snippet\":\"S\",\"title\":\"T\"}],\"stopped\":false})") !=
                   std::string::npos;
    EXPECT_TRUE(learned);
}

TEST(HelloPage, TheWaitlistAndTheGreeting) {
    struct Case {
        bool waitlist;
        std::string operatorName;
    } cases[] = {{true, "   "}, {false, "Sam <&>"}};
    for (const auto& c : cases) {
        Light l;
        if (c.waitlist) l.app->defaults().set("jevFreeWaitlist", Json{{"email", "a@b.c"}});
        if (!c.waitlist) l.app->defaults().setBool("jevBirthEmptyImports", true);
        SetupIdentity identity;
        identity.operatorName = c.operatorName;
        l.app->setup().setIdentity(identity);
        l.wizard->loadHelloPage();
        EXPECT_EQ(l.wizard->lastView<Pages::HelloView>(), (Pages::HelloView{"Jev", c.operatorName, {}, c.waitlist, !c.waitlist}));
        EXPECT_EQ(l.app->defaults().boolValue("jevSetUpCardOwed"), std::optional<bool>(true));
    }
}

}  // namespace
}  // namespace jev
