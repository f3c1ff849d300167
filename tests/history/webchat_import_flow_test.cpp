// The web-chat export import as the operator meets it: the export control's states, the chooser's answers, staging,
// and the whole road from both pages (set-up and Data sources) over the headless platform against the real runtime
// server on loopback, with a private temporary folder for the work folders.
#include "history/webchat_import_flow.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "app/support_files.h"
#include "history/conversation_chooser.h"
#include "history/webchat_export_tools.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Kind = ConversationChoice::Kind;
using WebChatImport::ControlFacts;
using WebChatImport::Outcome;
using Origin = CaptureApi::WebChatExportOrigin;

// The tests name these three conversations by the keys "0:0", "0:1" and "0:2". The first alone has
// a create_time: 1700000000 is 14 November 2023 in UTC, the date the chooser test looks for in its
// row.
const std::string kThree =
    R"([{"title":"one","create_time":1700000000,"mapping":{}},{"title":"two","mapping":{}},{"title":"three","mapping":{}}])";

// ---- The control's states ----

TEST(WebChatExportControl, EachSituationShowsItsState) {
    // Each case changes its own copy of these facts, so a field a case doesn't name keeps its
    // default.
    const auto ready = [] {
        ControlFacts f;
        f.hasToken = true;
        f.jevName = "Ava";
        return f;
    };
    // Several cases set facts that compete, to fix which one wins: a missing token hides a kept
    // refusal, and an open chooser goes before the plain in-flight state. Progress is clamped to
    // the total: 617 of 1,234 gives 50 percent, 15 of 10 is shown as 10 of 10 and 100 percent, and
    // a total of 0 gives 0 percent rather than a division by zero. With no provider set, the
    // receipt says ChatGPT.
    struct Case {
        const char* what;
        ControlFacts facts;
        Json expected;
    } cases[] = {
        {"no token yet, a refusal kept", [&] { auto f = ready(); f.hasToken = false; f.refusal = "x"; return f; }(),
         {{"state", "unavailable"}, {"button", "Choose an export…"},
          {"note", "Ready once Ava is installed. You can bring an export in from Data sources then."}}},
        {"a chooser on screen", [&] { auto f = ready(); f.choosing = true; f.inFlight = true; return f; }(),
         {{"state", "reading"}, {"button", "Choosing conversations…"},
          {"note", "Nothing is read until you continue. Unticked conversations are never read or sent anywhere."}}},
        {"in flight", [&] { auto f = ready(); f.inFlight = true; return f; }(),
         {{"state", "reading"}, {"button", "Reading that export…"},
          {"note", "Reading the conversations out of that export. Its images and audio stay where they are."}}},
        {"ready with a refusal", [&] { auto f = ready(); f.refusal = "No."; return f; }(),
         {{"state", "ready"}, {"button", "Choose an export…"}, {"error", "No."}}},
        {"importing 1234", [&] { auto f = ready(); f.pendingRunID = "r"; f.provider = "Claude"; f.total = 1234; f.done = 617; return f; }(),
         {{"state", "importing"},
          {"receipt", "Claude: 1,234 conversations found. Importing in the background; reading them happens at the end of setup."},
          {"count", "617 of 1,234"}, {"percent", 50}}},
        {"done above total, no provider", [&] { auto f = ready(); f.pendingRunID = "r"; f.total = 10; f.done = 15; return f; }(),
         {{"state", "importing"},
          {"receipt", "ChatGPT: 10 conversations found. Importing in the background; reading them happens at the end of setup."},
          {"count", "10 of 10"}, {"percent", 100}}},
        {"total 0", [&] { auto f = ready(); f.pendingRunID = "r"; f.total = 0; f.done = 3; return f; }(),
         {{"state", "importing"},
          {"receipt", "ChatGPT: 0 conversations found. Importing in the background; reading them happens at the end of setup."},
          {"count", "0 of 0"}, {"percent", 0}}},
        {"finished", [&] { auto f = ready(); f.pendingRunID = "r"; f.finishedNote = "All in."; f.refusal = "Busy."; return f; }(),
         {{"state", "finished"}, {"receipt", "All in."}, {"button", "Choose another export…"}, {"error", "Busy."}}},
    };
    // The whole object is compared, so a key too many fails as well as a wrong one: an "error"
    // shown beside "unavailable" would be caught here.
    for (const auto& c : cases) EXPECT_EQ(WebChatImport::controlState(c.facts), c.expected) << c.what;
}

// The status alone doesn't choose the wording. A run that ends "done" with 1,200 of 1,300 in still
// counts as imported, while "done" with 0 of 1,234 gets the stopped-early note, as a failed run
// does. A single conversation takes the singular.
TEST(WebChatExportControl, AnEndedRunGetsItsNote) {
    struct Case {
        const char* status;
        std::int64_t done, total;
        const char* note;
    } cases[] = {
        {"done", 1, 1, "Claude: 1 conversation imported. Reading them happens at the end of setup."},
        {"done", 1200, 1300, "Claude: 1,200 conversations imported. Reading them happens at the end of setup."},
        {"done", 0, 1234, "Claude: the import stopped early, with 0 of 1,234 conversations in. Choosing the export again is safe."},
        {"failed", 1500, 2000, "Claude: the import stopped early, with 1500 of 2,000 conversations in. Choosing the export again is safe."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebChatImport::finishedNote("Claude", c.status, c.done, c.total), c.note) << c.status << c.done;
    EXPECT_EQ(WebChatImport::providerName("claude-web"), "Claude");
    EXPECT_EQ(WebChatImport::providerName("chatgpt"), "ChatGPT");
    // The lookup goes by the exact provider id: the display name "Claude" is not the id
    // "claude-web", so it falls back to ChatGPT.
    EXPECT_EQ(WebChatImport::providerName("Claude"), "ChatGPT");
}

// ---- The chooser's answers ----

TEST(ConversationChooserAnswers, OnlyListedKeysCount) {
    // Keys are judged as a set against this one. Order and repeats don't matter, so four keys with
    // "0:1" twice still mean everything. With "9:9" and "x" added to two listed keys there are
    // four as well, yet the choice stays partial. Missing, empty or malformed keys choose nothing,
    // never everything. An unknown action or a body that isn't a JSON object yields no choice at
    // all, which differs from an explicit cancel.
    const std::set<std::string> listed = {"0:0", "0:1", "0:2"};
    struct Case {
        const char* body;
        std::optional<ConversationChoice> expected;
    } cases[] = {
        {R"({"action":"continue","keys":["0:0","0:1","0:2"]})", ConversationChoice{Kind::everything, {}}},
        {R"({"action":"continue","keys":["0:2","0:0","0:1","0:1"]})", ConversationChoice{Kind::everything, {}}},
        {R"({"action":"continue","keys":["0:0","0:1"]})", ConversationChoice{Kind::only, {"0:0", "0:1"}}},
        // Keys naming nothing listed never make a partial choice into everything.
        {R"({"action":"continue","keys":["0:0","0:1","9:9","x"]})", ConversationChoice{Kind::only, {"0:0", "0:1"}}},
        {R"({"action":"continue","keys":["0:0",1,null,{"k":"0:1"},"0:0"]})", ConversationChoice{Kind::only, {"0:0"}}},
        {R"({"action":"continue","keys":[]})", ConversationChoice{Kind::only, {}}},
        {R"({"action":"continue","keys":"0:0"})", ConversationChoice{Kind::only, {}}},
        {R"({"action":"continue"})", ConversationChoice{Kind::only, {}}},
        {R"({"action":"cancel","keys":["0:0"]})", ConversationChoice{Kind::cancelled, {}}},
        {R"({"action":"close"})", std::nullopt},
        {R"({"action":1})", std::nullopt},
        {R"(["continue"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(choiceFromMessage(c.body, listed), c.expected) << c.body;
}

// ---- Staging ----

std::vector<fs::path> workFolders(const fs::path& in) {
    // Looks at the direct children of `in` and goes by the name prefix alone. The folder must
    // exist, because directory_iterator throws otherwise.
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(in))
        if (entry.path().filename().string().rfind("jev-export-", 0) == 0) out.push_back(entry.path());
    return out;
}

// One temporary folder serves the accepted file and then each refused one, so every step has to
// leave it empty for the next check to mean anything.
TEST(WebChatExportStaging, StagesInAPrivateFolderAndLeavesNothingOnRefusal) {
    test::TempDir dir{"jevstage"};
    // Staging doesn't create missing parents, as the end of this test shows, so its temporary
    // folder has to be there first.
    fs::create_directories(dir / "tmp");
    const fs::path good = dir.write("conversations.json", kThree);
    auto result = WebChatImport::stageWebChatExport(good, dir / "tmp");
    ASSERT_TRUE(std::holds_alternative<WebChatExportSelection::StagedList>(result));
    const auto& list = std::get<WebChatExportSelection::StagedList>(result);
    EXPECT_EQ(list.conversations.size(), 3u);
    EXPECT_EQ(list.conversations[0].title, "one");
    // Comparing with a one-element list checks two things at once: exactly one work folder was
    // made, and it is the one handed back to the caller.
    ASSERT_EQ(workFolders(dir / "tmp"), std::vector<fs::path>{list.staged.workDirectory});
    struct stat st {};
    ASSERT_EQ(::stat(list.staged.workDirectory.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: the owner has
    // full access, group and others have none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The caller owns an accepted work folder until it discards it. Without this call the folder
    // would still be there when the refusals below expect none.
    WebChatExportSelection::discard(list.staged);

    // The file names carry no extension, so the content has to decide. Valid JSON that isn't a
    // list of conversations is "not an export"; an empty file, or one that merely starts with the
    // zip signature, is "unreadable".
    struct Case {
        const char* what;
        std::string contents;
        WebChatExportSelection::Refusal refusal;
    } cases[] = {
        {"an object", R"({"title":"one"})", WebChatExportSelection::Refusal::notAnExport()},
        {"empty", "", WebChatExportSelection::Refusal::unreadable()},
        {"a broken zip", "PK\x03\x04 not really", WebChatExportSelection::Refusal::unreadable()},
    };
    for (const auto& c : cases) {
        const fs::path bad = dir.write(std::string("bad-") + c.what, c.contents);
        auto refused = WebChatImport::stageWebChatExport(bad, dir / "tmp");
        ASSERT_TRUE(std::holds_alternative<WebChatExportSelection::Refusal>(refused)) << c.what;
        // Compares the kind of refusal, so the wording shown to the operator can change without
        // touching this test.
        EXPECT_EQ(std::get<WebChatExportSelection::Refusal>(refused).kind(), c.refusal.kind()) << c.what;
        EXPECT_TRUE(workFolders(dir / "tmp").empty()) << c.what;
    }
    // A temporary folder that is not there: no parents are made.
    EXPECT_TRUE(std::holds_alternative<WebChatExportSelection::Refusal>(
        WebChatImport::stageWebChatExport(good, dir / "missing" / "tmp")));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// ---- The whole road, headless, against the real runtime ----

class ImportRoad : public ::testing::Test {
protected:
    // Runs before any application exists. The deploy folder gives the application the port of the
    // loopback server, and the state file holds a key which that same server issued, so a later
    // launch finds what an installed runtime would have left behind.
    void SetUp() override {
        fs::create_directories(tmp());
        f_.stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(server_.apiPort()) + "\n");
        key_ = server_.issueOwnerKey(server_.login());
        f_.writeState(Json{{"mcp_token", key_}}.dump());  // an installed runtime's state file
        // Kept outside tmp(), so the operator's own file can't be mistaken for something staging
        // left there.
        picked_ = f_.root.write("picked/conversations.json", kThree);
    }
    // Also used for a restart, after f_.app.reset(). The deploy folder is set before the saved
    // state is read, and the window is shown last. page() follows the main window's pointer, so
    // nothing may call it before this has run.
    void launch() {
        f_.make();
        f_.app->supportFiles().setDeployDir(f_.deploy());
        f_.app->readSavedMcpToken();  // what the launch reads back from the state file
        f_.app->supportFiles().setMcpToken(key_);
        f_.app->session().setSessionCookieHeader(server_.login());
        f_.app->shell().showWindow();
    }
    fs::path tmp() const { return f_.root / "tmp"; }
    CaptureApi& capture() { return f_.app->capture(); }
    HeadlessWindowSystem& windows() { return headless<HeadlessWindowSystem>(f_.platform->windows); }
    HeadlessWebView& page() { return *windows().mainWindow()->headlessWebView(); }
    // The arguments of every call of `function` the application made in the main page, in order.
    std::vector<Json> calls(const std::string& prefix, const std::string& suffix) {
        // Takes the JSON argument out of each script that starts with `prefix`. The suffix is
        // measured but not compared, so both strings have to follow the application's script text
        // exactly: another prefix finds no calls, and a suffix of another length makes Json::parse
        // throw.
        std::vector<Json> out;
        for (const std::string& script : page().scripts()) {
            if (script.rfind(prefix, 0) != 0 || script.size() < prefix.size() + suffix.size()) continue;
            out.push_back(Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - suffix.size())));
        }
        return out;
    }
    // The Data sources view is told through these calls and the set-up control through controls()
    // below. Keeping them apart lets a test show that an import begun on one page didn't report to
    // the other.
    std::vector<Json> events() { return calls("window.jevWebChatExport && window.jevWebChatExport(", ");"); }
    std::vector<Json> controls() {
        // The script yields false on a page that lacks the function. The tests that use set-up
        // therefore script a "true" answer for it, standing in for a page that took the state.
        return calls("window.jevWebChatExportState ? window.jevWebChatExportState(", ") : false");
    }
    Json lastEvent() {
        const auto all = events();
        // An empty object lets callers read a key with a default before anything was pushed;
        // back() on an empty vector would be undefined.
        return all.empty() ? Json::object() : all.back();
    }
    Json lastControl() {
        const auto all = controls();
        return all.empty() ? Json::object() : all.back();
    }
    bool lastEventIs(const std::string& status) { return lastEvent().value("status", "") == status; }
    // Waits for the chooser and answers from its page's main frame.
    HeadlessSheetWindow& chooser() {
        // A sheet on its own isn't enough: its page must have an address too, because answer()
        // copies that address into the message it posts.
        EXPECT_TRUE(pumpMainUntil([&] {
            return windows().sheet() && windows().sheet()->headlessWebView() &&
                   !windows().sheet()->headlessWebView()->currentURI().empty();
        }));
        pumpMainPending();
        return *windows().sheet();
    }
    void answer(const Json& body, bool mainFrame = true) {
        // Waits for the chooser itself, so it can be called straight after an import was asked
        // for. A sub-frame message carries another frame address. The post is expected to succeed
        // either way, so whether an answer was accepted shows in what the chooser does next, not
        // here.
        HeadlessWebView& view = *chooser().headlessWebView();
        ScriptMessage message;
        message.handler = "jevChoose";
        message.bodyJson = body.dump();
        message.pageURI = view.currentURI();
        message.frameURI = mainFrame ? message.pageURI : "about:srcdoc";
        message.isMainFrame = mainFrame;
        EXPECT_TRUE(view.postMessage(message));
    }
    // Picks the file, waits for the chooser and continues with `keys` (none: cancel).
    void importWith(Origin origin, const std::optional<Json>& keys) {
        // The panel's answer has to be queued before the import is asked for; without one the
        // picker counts as cancelled.
        f_.script.answerFilePanel({picked_});
        capture().importWebChatExport(origin);
        chooser();
        answer(keys ? Json{{"action", "continue"}, {"keys", *keys}} : Json{{"action", "cancel"}});
    }

    // A set-up import of every conversation, accepted by a run scripted to answer "running" `polls` times and then
    // end "done" with `done` of 3.
    void acceptSetUpRun(int polls, int done) {
        // The set-up page, the page's scripted answer and the server's run are all in place before
        // the import starts, since its outcome depends on each. The assertion at the end leaves
        // this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
        launch();
        f_.app->setup().setCurrentSetupPage("connect");
        f_.script.answerScript("jevWebChatExportState", ScriptResult::value("true"), true);
        server_.control({{"export_run", {{"polls", polls}, {"status", "done"}, {"done", done}, {"total", 3}}}});
        importWith(Origin::setup, Json{"0:0", "0:1", "0:2"});
        ASSERT_TRUE(pumpMainUntil([&] { return lastControl().value("state", "") == "importing"; }));
    }
    // Moves the manual clock 3 s at a time until pred holds: the follow step arms its next read only once the
    // previous answer is in, which may still be on its way when the runtime has logged the request.
    bool advanceUntil(const std::function<bool()>& pred) {
        // At most 200 rounds, which is 600 s on the manual clock but about 5 s of real waiting at
        // 25 ms a round. A predicate that never holds thus ends in a failed assertion and not in a
        // hang.
        for (int i = 0; i < 200 && !pred(); ++i) {
            f_.scheduler.advance(3);
            pumpMainUntil(pred, std::chrono::milliseconds(25));
        }
        return pred();
    }
    // The progress reads the runtime has had.
    int progressReads() {
        int n = 0;
        // The slash at the end of the search text matters: it matches requests below that path, so
        // the one that starts an import isn't counted as a progress read.
        for (const Json& r : server_.requests())
            if (r.dump().find("/chat/import-export/") != std::string::npos) ++n;
        return n;
    }

    // The order of these members counts: tmpEnv_ is built from f_.root, so f_ has to come first.
    // Destruction runs the other way, so TMPDIR is restored and the server goes before the
    // application fixture does.
    test::AppFixture f_;
    test::RuntimeServer server_;
    // The work folders go to a temporary folder of this test's own (made in SetUp, before any import).
    test::ScopedEnv tmpEnv_{"TMPDIR", (f_.root / "tmp").string()};
    std::string key_;
    fs::path picked_;
};

// The picker answers later, through the main loop. Two calls in a row without pumping therefore
// meet the first one still open.
TEST_F(ImportRoad, DataSourcesAskedTwiceIsBusyAndACancelledPickerFreesTheFlow) {
    launch();
    capture().importWebChatExport(Origin::dataSources);  // no panel answer: the picker is cancelled
    capture().importWebChatExport(Origin::dataSources);
    // The first request has reported nothing so far, so the single event belongs to the second.
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0], Json({{"status", "busy"}}));
    ASSERT_TRUE(pumpMainUntil([&] { return lastEventIs("cancelled"); }));
    EXPECT_EQ(f_.script.recorder.count("openFiles"), 1u);

    // Set-up asks twice: the second ask is silent and opens nothing.
    f_.app->setup().setCurrentSetupPage("connect");
    f_.script.answerScript("jevWebChatExportState", ScriptResult::value("true"), true);
    capture().importWebChatExport(Origin::setup);
    // Counted after the first set-up request, so the comparison shows that the second added no
    // "busy" event, unlike on Data sources.
    const auto before = events().size();
    capture().importWebChatExport(Origin::setup);
    EXPECT_EQ(events().size(), before);
    ASSERT_TRUE(pumpMainUntil([&] { return lastControl().value("state", "") == "ready"; }));
    // Two panels for four requests, one for each page. The second also shows that the cancelled
    // picker had freed the flow.
    EXPECT_EQ(f_.script.recorder.count("openFiles"), 2u);
}

TEST_F(ImportRoad, TheChooserIsASheetWithoutCloseWhoseCancelRemovesTheWorkFolder) {
    launch();
    f_.script.answerFilePanel({picked_});
    capture().importWebChatExport(Origin::dataSources);
    HeadlessSheetWindow& sheet = chooser();
    EXPECT_EQ(sheet.spec().title, "Choose conversations");
    EXPECT_EQ(sheet.spec().contentSize.width, 720);
    EXPECT_EQ(sheet.spec().contentSize.height, 640);
    EXPECT_FALSE(sheet.spec().closable);
    EXPECT_EQ(sheet.parent(), windows().mainWindow());
    EXPECT_TRUE(sheet.isVisible());
    // The row holds the key, the title and the day taken from create_time, in the form the
    // chooser's page receives them.
    EXPECT_NE(sheet.headlessWebView()->html().find(R"(["0:0","one","2023-11-14",)"), std::string::npos);
    EXPECT_EQ(workFolders(tmp()).size(), 1u);
    EXPECT_EQ(events().front(), Json({{"status", "reading"}}));

    // A sub-frame's answer and a link are refused; the page's own cancel ends it.
    answer({{"action", "continue"}, {"keys", {"0:0", "0:1", "0:2"}}}, false);
    // Nothing should happen here, so there is no condition to wait for. Pending work is run first,
    // so that a wrongly accepted answer would have had its chance to close the chooser.
    pumpMainPending();
    EXPECT_EQ(ConversationChooser::current() != nullptr, true);
    EXPECT_EQ(sheet.headlessWebView()->navigate({"https://example.com/", false, false, true, true}), NavigationDecision::cancel);
    answer({{"action", "cancel"}});
    ASSERT_TRUE(pumpMainUntil([&] { return lastEventIs("cancelled"); }));
    EXPECT_EQ(ConversationChooser::current(), nullptr);
    EXPECT_TRUE(workFolders(tmp()).empty());
    // Searched without the closing slash, so both a start request and a progress read would be
    // found: a cancelled import sends neither.
    EXPECT_FALSE(server_.requests().dump().find("/chat/import-export") != std::string::npos);
}

TEST_F(ImportRoad, EverythingSendsAllAndOnlySendsTheTickedListedOnes) {
    launch();
    // The third case sends four keys, more than the three conversations listed, yet two are
    // imported: "7:7" and "0:9" name nothing in the list and are dropped.
    struct Case {
        const char* what;
        Json keys;
        int conversations;
    } cases[] = {
        {"every key", {"0:2", "0:1", "0:0"}, 3},
        {"two keys", {"0:0", "0:2"}, 2},
        {"two keys and unknown ones", {"0:0", "0:2", "7:7", "0:9"}, 2},
    };
    for (const auto& c : cases) {
        const auto before = events().size();
        importWith(Origin::dataSources, c.keys);
        // An import reports "reading" before its outcome, so two new events are needed; otherwise
        // the "running" of the previous round could end the wait. "failed" ends it too, so a
        // failure shows up in the checks below with its event instead of as a timeout.
        ASSERT_TRUE(pumpMainUntil([&] {
            return events().size() > before + 1 && (lastEventIs("running") || lastEventIs("failed"));
        })) << c.what;
        const Json event = lastEvent();
        EXPECT_EQ(event["status"], "running") << c.what << event;
        EXPECT_FALSE(event.value("run_id", "").empty()) << c.what;
        EXPECT_EQ(event["provider"], "chatgpt") << c.what;
        EXPECT_EQ(event["conversations"], c.conversations) << c.what;
        EXPECT_TRUE(workFolders(tmp()).empty()) << c.what;
    }
    // The import works on its staged folder, so after three rounds the picked file must still hold
    // the same bytes.
    std::ifstream picked(picked_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(picked), {}), kThree);  // never changed
}

TEST_F(ImportRoad, AStoppedRuntimeAndABusyOneAreSaidOnEachPage) {
    launch();
    f_.app->setup().setCurrentSetupPage("connect");
    f_.script.answerScript("jevWebChatExportState", ScriptResult::value("true"), true);

    // Stays in force for both imports that follow. Each page gets its own wording for the same
    // refusal, and set-up shows it as the control's error, not as an event.
    server_.control({{"export_busy", true}});
    importWith(Origin::dataSources, Json{"0:0"});
    ASSERT_TRUE(pumpMainUntil([&] { return lastEventIs("failed"); }));
    EXPECT_EQ(lastEvent()["message"], "An export is already importing.");
    importWith(Origin::setup, Json{"0:0"});
    ASSERT_TRUE(pumpMainUntil([&] { return lastControl().contains("error"); }));
    EXPECT_EQ(lastControl()["error"], "An export is already importing. It carries on in the background.");

    server_.stop();
    const auto before = events().size();
    importWith(Origin::dataSources, Json{"0:0"});
    ASSERT_TRUE(pumpMainUntil([&] { return events().size() > before + 1 && lastEventIs("failed"); }));
    EXPECT_EQ(lastEvent(),
              Json({{"status", "failed"}, {"message", "Jev could not be reached to start that import. Try again in a moment."}}));
    importWith(Origin::setup, Json{"0:0"});
    // The busy error from before is still the last control state at this point, so waiting for
    // just any error would succeed at once. The word "reached" appears only in the new message.
    ASSERT_TRUE(pumpMainUntil([&] { return lastControl().value("error", "").find("reached") != std::string::npos; }));
    EXPECT_EQ(lastControl()["error"],
              "Jev could not be reached to start that import. You can import it later from Data sources.");
    EXPECT_TRUE(workFolders(tmp()).empty());
    // A set-up import that was refused must leave no run id behind, or the control would later
    // show an import that never began.
    EXPECT_FALSE(f_.app->setup().session().pendingWebChatImportRunID);
}

TEST_F(ImportRoad, AnAcceptedSetUpRunIsRememberedFollowedAndBackAfterARestart) {
    // The run answers "running" to one read and then ends "done" with 0 of 3.
    ASSERT_NO_FATAL_FAILURE(acceptSetUpRun(1, 0));
    const SetupSession& s = f_.app->setup().session();
    ASSERT_TRUE(s.pendingWebChatImportRunID);
    EXPECT_EQ(s.pendingWebChatImportProvider, "ChatGPT");
    EXPECT_EQ(s.pendingWebChatImportTotal, 3);
    EXPECT_EQ(lastControl()["receipt"],
              "ChatGPT: 3 conversations found. Importing in the background; reading them happens at the end of setup.");
    // A copy, because the session that `s` refers to goes away with the application when it is
    // reset below.
    const std::string run = *s.pendingWebChatImportRunID;
    std::ifstream stateFile(f_.deploy() / ".jev-domo-state.json");
    const Json state = Json::parse(stateFile);
    EXPECT_EQ(state["pending_web_import_run_id"], run);
    EXPECT_EQ(state["pending_web_import_provider"], "ChatGPT");
    EXPECT_EQ(state["pending_web_import_total"], 3);

    // The run answers "running" once, then ends with nothing imported: the note says it stopped early.
    ASSERT_TRUE(pumpMainUntil([&] { return progressReads() == 1; }));
    ASSERT_TRUE(advanceUntil([&] { return lastControl().value("state", "") == "finished"; }));
    EXPECT_EQ(lastControl()["receipt"],
              "ChatGPT: the import stopped early, with 0 of 3 conversations in. Choosing the export again is safe.");
    // Three more steps of 3 s bring no further read. The total stays at two, one answered
    // "running" and one "done", so a finished run is no longer polled.
    f_.scheduler.advance(9);
    pumpMainPending();
    EXPECT_EQ(progressReads(), 2);

    // After a restart the pending run is back: asking again from set-up only shows it importing.
    f_.app.reset();
    launch();
    EXPECT_EQ(f_.app->setup().session().pendingWebChatImportRunID, run);
    f_.app->setup().setCurrentSetupPage("connect");
    const auto panels = f_.script.recorder.count("openFiles");
    capture().importWebChatExport(Origin::setup);
    ASSERT_TRUE(pumpMainUntil([&] { return lastControl().value("state", "") == "importing"; }));
    EXPECT_EQ(lastControl()["count"], "0 of 3");
    // A pending run takes the place of a new import: the request shows its progress and opens no
    // file panel.
    EXPECT_EQ(f_.script.recorder.count("openFiles"), panels);
}

// The use-with page: its state message has the control pushed, its export link imports for set-up, and an
// operator whose only history is that export does not start empty.
TEST_F(ImportRoad, TheUseWithPageImportsForSetUpSoAnExportAloneIsHistory) {
    launch();
    f_.script.answerScript("jevWebChatExportState", ScriptResult::value("true"), true);
    f_.app->setup().loadUseWithPage("");
    // The page has to be loaded first, since the messages below carry its address as their sender.
    ASSERT_TRUE(pumpMainUntil([&] { return !page().currentURI().empty(); }));
    ASSERT_EQ(f_.app->setup().currentSetupPage(), "use-with");
    auto post = [&](const Json& body) {
        ScriptMessage message;
        message.handler = "jev";
        message.bodyJson = body.dump();
        message.pageURI = message.frameURI = page().currentURI();
        message.isMainFrame = true;
        message.origin = {"file", "", 0};
        EXPECT_TRUE(page().postMessage(message));
        pumpMainPending();
    };
    post({{"action", "useWithState"}});
    ASSERT_TRUE(pumpMainUntil([&] { return lastControl().value("state", "") == "ready"; }));

    // The control's link, as the page follows it.
    f_.script.answerFilePanel({picked_});
    // With 100 "running" answers the run can't end during this test, so the export is still
    // pending when the operator continues.
    server_.control({{"export_run", {{"polls", 100}, {"status", "done"}, {"done", 3}, {"total", 3}}}});
    NavigationAction link;
    link.uri = "jevdomo://import-export";
    link.isUserGesture = true;
    link.isMainFrame = true;
    // The link is a command to the application: the navigation is cancelled and the import starts
    // instead of a page load.
    EXPECT_EQ(page().navigate(link), NavigationDecision::cancel);
    chooser();
    answer(Json{{"action", "continue"}, {"keys", Json{"0:0", "0:1", "0:2"}}});
    ASSERT_TRUE(pumpMainUntil([&] { return lastControl().value("state", "") == "importing"; }));
    EXPECT_TRUE(events().empty()) << "nothing went to the Data sources view";
    ASSERT_TRUE(f_.app->setup().session().pendingWebChatImportRunID);
    // The run is followed while the page shows.
    ASSERT_TRUE(pumpMainUntil([&] { return progressReads() >= 1; }));

    // Continue with no tool and no past chats: the export is the history set-up starts with.
    post({{"action", "useWith"}, {"imports", Json::array()}, {"surfaces", Json::array()}});
    // Both lists in the message are empty, so the pending export is the one thing left that can
    // count as history.
    EXPECT_EQ(f_.app->defaults().boolValue(SetupKeys::kWakesEmpty), false);
}

TEST_F(ImportRoad, TheFollowLoopEndsWhenThePageChanges) {
    // The run would answer "running" 100 times, so it can't be the run's end that stops the reads.
    ASSERT_NO_FATAL_FAILURE(acceptSetUpRun(100, 3));
    const auto reads = [&] { return progressReads(); };
    ASSERT_TRUE(pumpMainUntil([&] { return reads() == 1; }));
    ASSERT_TRUE(advanceUntil([&] { return reads() == 2; }));
    pumpMainPending();
    f_.app->setup().setCurrentSetupPage("welcome");
    for (int i = 0; i < 4; ++i) {
        f_.scheduler.advance(3);
        pumpMainPending();
    }
    // Two reads were made before the page changed, and one more that was already on its way is
    // allowed.
    EXPECT_LE(reads(), 3);
    const int stopped = reads();
    // Ten more intervals of 3 s: had the loop armed another read, the count would grow.
    f_.scheduler.advance(30);
    pumpMainPending();
    EXPECT_EQ(reads(), stopped);
}

// Doesn't use launch(): the state file holds a key, but this application never reads it, so it has
// no token.
TEST_F(ImportRoad, WithoutATokenTheSetUpControlWaitsAndDataSourcesIsTold) {
    f_.make();
    f_.app->supportFiles().setDeployDir(f_.deploy());
    f_.app->shell().showWindow();
    capture().importWebChatExport(Origin::dataSources);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0],
              Json({{"status", "failed"},
                    {"message", "Jev is not ready to receive an import yet. Finish setup and import from Data sources."}}));
    // The missing token is noticed before the file panel opens, so the operator isn't asked to
    // pick a file that couldn't be imported.
    EXPECT_EQ(f_.script.recorder.count("openFiles"), 0u);
}

}  // namespace
}  // namespace jev
