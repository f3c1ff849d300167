// The end of set-up on the manual clock against the real runtime server: where the ready landing goes (the compact
// window on a way in, once on the chat view when asked, else the woken home page; a night mark of an earlier day
// removed), the recovery-key offer that holds the indexing page once per run, the woken home page's words after an
// update, its sky from the saved snapshot or the runtime's glimmers in its place, and the waking sound.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/escape.h"
#include "app/files.h"
#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "drawn_wizard.h"
#include "platform/defaults.h"
#include "platform/fake/fakes.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "recording_light_host.h"
#include "support/test_paths.h"
#include "runtime/install_run.h"
#include "runtime/runtime.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

using Json = nlohmann::json;

// The recovery-key offer is on screen until the test lets it go.
class HoldingRestore final : public RestoreApi {
public:
    // Counts the offers, so a test can tell a single offer from a repeated one.
    int offers = 0;
    // The continuation of the latest offer. It is empty until an offer is made, and a test ends
    // the offer by calling it.
    std::function<void()> held;
    // Stores the continuation without running it, so whatever waits behind the offer stays held. A
    // second offer would replace the stored continuation, and only the count would show it.
    void offerRecoveryKey(bool, std::function<void()> then) override {
        ++offers;
        held = std::move(then);
    }
    void applyHeldRestorePreferences() override {}
    void runPendingRestore() override {}
    void loadRestoredPage(const std::vector<std::string>&, bool) override {}
    std::filesystem::path backupsDirectory() override { return {}; }
    void beginRestorePreview(const std::filesystem::path&, const std::string&) override {}
    void presentRestoreProblem(const std::string&) override {}
};

// One application wired to a real runtime server, with the light host and the restore feature
// replaced by recording ones. Member order matters. The server is built first because the
// constructor body asks it for a directory and a login. The two raw pointers come before the
// wizard application because its lambdas fill them in; declared after it, their nullptr
// initialisers would wipe what the lambdas stored.
struct End {
    test::RuntimeServer server;
    test::RecordingLightHost* light = nullptr;
    HoldingRestore* restore = nullptr;
    // Each lambda keeps a raw pointer before moving the object into the application's parts. The
    // application owns both objects, so the pointers are good only while it lives.
    test::WizardApp<test::DrawnWizard> w{
        "JEV_UI_TOKEN=t\n",
        [this](JevDomoApp&, Features& features) {
            auto holding = std::make_unique<HoldingRestore>();
            restore = holding.get();
            features.restore = std::move(holding);
        },
        [this](JevDomoApp& a, SetupParts& parts) {
            auto host = std::make_unique<test::RecordingLightHost>(a);
            light = host.get();
            parts.firstLight = std::move(host);
        }};
    JevDomoApp* app = w.app;
    test::DrawnWizard* wizard = w.wizard;

    // Gives the application the server's deploy directory and the cookie of a fresh login, so its
    // requests reach this server as a signed-in session. The MCP token is just a filled-in value.
    End() {
        app->supportFiles().setDeployDir(server.deployDir());
        app->session().setSessionCookieHeader(server.login());
        app->supportFiles().setMcpToken("token");
    }
    std::chrono::system_clock::time_point now() const { return w.f.scheduler.now(); }
    // Counts requests the server itself saw, not what the page was told. The query must match
    // exactly, so an ask with another start or limit is not counted. The empty defaults let a
    // record without one of these fields count as no match.
    int glimmerAsks() const {
        int n = 0;
        for (const Json& r : server.requests())
            n += r.value("method", "") == "GET" && r.value("path", "") == "/glimmers" &&
                 r.value("query", "") == "since=0&limit=1500";
        return n;
    }
    // Picks the glimmer pushes out of the page's answers and returns just their arguments. The
    // prefix with its space is 18 characters long, so "jevUpdateGlimmers [1]" comes back as "[1]".
    std::vector<std::string> glimmerPushes() const {
        std::vector<std::string> out;
        for (const auto& a : light->answers)
            if (a.rfind("jevUpdateGlimmers ", 0) == 0) out.push_back(a.substr(18));
        return out;
    }
    // Puts the text where the woken home page looks for its saved sky, so it has to run before the
    // page is loaded. The stream is a temporary and closes at the end of its statement, so the
    // file is complete on return.
    void writeSnapshot(const std::string& text) {
        const auto file = w.f.support() / "update-sky" / "snapshot-compact.json";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // Waits until the glimmer reply was handled: pushed, or passed over with its line in the log.
    bool settleGlimmers() {
        // Two endings count as settled, because a reply that is passed over never shows up as a
        // push. Without the log check such a case would wait the full twenty seconds and fail.
        const bool ok = pumpMainUntil([&] { return !glimmerPushes().empty() || log.contains("[setup] home sky: "); },
                                      std::chrono::seconds(20));
        // Runs what is still queued, so a second push waiting behind the first would be seen by
        // the checks that follow.
        pumpMainPending();
        return ok;
    }
    // Declared last, so it captures from after the application is built and holds only this run's
    // lines.
    LogCapture log;
};

TEST(ReadyLanding, AWayInOpensTheCompactWindowElseTheWokenHomePage) {
    // The ready landing itself completes set-up ("ready" is set before the landing is chosen).
    struct Case {
        const char* what;
        bool complete;
        bool pending;        // an entry left by the end of set-up
        int nightDaysAgo;    // -1: no night mark
        bool landInChat;
        // Compared with the whole list, so a second window opened by mistake fails the case as
        // well.
        std::vector<std::string> compact;  // the compact windows opened
        bool woken;
    };
    // The cases cover the choice between the ways in. A pending entry opens the memories view with
    // "install", or the chat view when that was asked for. A night mark of today opens it with
    // "dream". A mark two days old counts as no way in and leads to the woken page.
    const std::vector<Case> cases = {
        {"set-up not complete before", false, true, -1, false, {"compact memories install"}, false},
        {"a pending entry", true, true, -1, false, {"compact memories install"}, false},
        {"a pending entry, asked to land in the chat", true, true, -1, true, {"compact chat install"}, false},
        {"a night that ended today", true, false, 0, false, {"compact memories dream"}, false},
        {"a night that ended on an earlier day", true, false, 2, false, {}, true},
        {"no way in", true, false, -1, false, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new application for each case, since a landing completes set-up and uses up the entry
        // and the marks that the next case would otherwise inherit.
        End e;
        Defaults& defaults = e.app->defaults();
        e.app->supportFiles().setOnboardingComplete(c.complete);
        if (c.pending) e.app->runtime().leavePendingEntry({"install", ""});
        // The mark is set back in whole days from the manual clock: 0 writes the present moment, 2
        // writes 48 hours earlier, and -1 skips the line and leaves no mark.
        if (c.nightDaysAgo >= 0)
            defaults.setString("jevNightEndedAt", iso8601(e.now() - std::chrono::hours(24 * c.nightDaysAgo)));
        if (c.landInChat) defaults.setBool("jevSetupLandInChat", true);

        e.app->setup().loadReadyPage(false);
        pumpMainPending();

        EXPECT_EQ(e.app->setup().currentSetupPage(), "ready") << "the page id comes before the landing";
        EXPECT_TRUE(e.app->supportFiles().onboardingComplete());
        std::vector<std::string> opened;
        for (const auto& call : e.light->calls)
            if (call.rfind("compact ", 0) == 0) opened.push_back(call);
        EXPECT_EQ(opened, c.compact);
        // The status item and the tool check come before any window, whichever landing is chosen.
        // The size is tested first so that a shorter list fails instead of being read past its
        // end.
        EXPECT_TRUE(e.light->calls.size() >= 2 && e.light->calls[0] == "status item" && e.light->calls[1] == "verify tools");
        EXPECT_EQ(e.wizard->lastView<Pages::WokenView>().has_value(), c.woken);
        // A compact landing leaves nothing behind that could send a later landing the same way. In
        // cases that never set one of these values, its check holds from the start.
        if (!c.compact.empty()) {
            EXPECT_EQ(e.app->runtime().status().pendingEntry, std::nullopt) << "the entry is taken";
            EXPECT_FALSE(defaults.string("jevNightEndedAt").has_value());
            EXPECT_FALSE(defaults.boolValue("jevSetupLandInChat").has_value()) << "the chat view is chosen once";
        }
        if (c.nightDaysAgo > 0) {
            EXPECT_FALSE(defaults.string("jevNightEndedAt").has_value()) << "an old mark goes";
        }
    }
}

// Lands twice in one application with the chat flag set once. The first landing uses up the flag,
// so the second, with a fresh update entry, falls back to the memories view.
TEST(ReadyLanding, TheChatViewIsOnlyTheFirstLanding) {
    End e;
    e.app->supportFiles().setOnboardingComplete(true);
    e.app->defaults().setBool("jevSetupLandInChat", true);
    e.app->runtime().leavePendingEntry({"install", ""});
    e.app->setup().loadReadyPage(false);
    e.app->runtime().leavePendingEntry({"update", "2.0.0"});
    e.app->setup().loadReadyPage(false);
    pumpMainPending();
    std::vector<std::string> opened;
    for (const auto& call : e.light->calls)
        if (call.rfind("compact ", 0) == 0) opened.push_back(call);
    EXPECT_EQ(opened, (std::vector<std::string>{"compact chat install", "compact memories update"}));
}

// Passing true asks for the indexing page instead of a landing. The page waits behind the offer,
// is drawn when the continuation runs, and later calls in the same run skip the offer.
TEST(ReadyLanding, TheRecoveryKeyHoldsTheIndexingPageOncePerRun) {
    End e;
    e.app->setup().loadReadyPage(true);
    pumpMainPending();
    EXPECT_EQ(e.restore->offers, 1);
    EXPECT_FALSE(e.wizard->lastView<Pages::IndexingView>().has_value()) << "the offer comes first";
    EXPECT_TRUE(e.app->restore().state().recoveryKeyHolding);

    // A second call while the offer is on screen only sets the page id.
    e.app->setup().assignCurrentSetupPageQuietly("surfaces");
    // The page id was moved to "surfaces" just before, so finding "indexing" afterwards proves
    // that this call set it and that it is not left over from the first call.
    e.app->setup().loadReadyPage(true);
    pumpMainPending();
    EXPECT_EQ(e.app->setup().currentSetupPage(), "indexing");
    EXPECT_EQ(e.restore->offers, 1);
    EXPECT_TRUE(e.wizard->shown.empty());

    // Checked with an assertion because calling an empty std::function throws.
    ASSERT_TRUE(e.restore->held);
    e.restore->held();
    pumpMainPending();
    const auto indexing = e.wizard->lastView<Pages::IndexingView>();
    ASSERT_TRUE(indexing);
    EXPECT_FALSE(e.app->restore().state().recoveryKeyHolding);
    EXPECT_TRUE(e.app->setup().session().firstDreamRunning);
    EXPECT_FALSE(e.app->setup().session().firstDreamQualified);
    // Drawing the indexing page leaves the install entry, which a later ready landing takes as its
    // way in.
    EXPECT_EQ(e.app->runtime().status().pendingEntry, (LanternEntry{"install", ""}));

    // Later in the same run the indexing page is drawn at once.
    e.app->setup().loadReadyPage(true);
    pumpMainPending();
    EXPECT_EQ(e.restore->offers, 1);
    // One drawing from the released offer and one from this call.
    EXPECT_EQ(e.wizard->shown.size(), 2u);
}

// The tools that did not connect during set-up stand named in front of the indexing, first-conversation and woken
// pages while the recorded outcome still lists them; a retry that connects them takes the notice away.
TEST(ReadyLanding, ToolsStillNotConnectedAreNamedOnTheWakingPagesWhileTheyRemain) {
    using Failures = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        // The outer list is one entry per recording and the inner list holds the tools of that
        // recording, so a retry is simply a second entry.
        std::vector<std::vector<SurfaceApplyOutcome>> records;  // in the order they are kept
        Failures failures;
        const char* words;  // nullptr: no notice
    };
    const std::vector<Case> cases = {
        {"no outcome kept", {}, {}, nullptr},
        {"one of two failed",
         {{{"codex", false, "Codex failed: <no>"}, {"cursor", true, "Cursor connected"}}},
         {{"codex", "Codex failed: <no>"}},
         "<b>Codex still needs attention.</b>"},
        {"both failed", {{{"codex", false, "Codex failed: a"}, {"cursor", false, "Cursor failed: b"}}},
         {{"codex", "Codex failed: a"}, {"cursor", "Cursor failed: b"}}, "<b>Codex or Cursor still need attention.</b>"},
        {"failed, then connected on a retry",
         {{{"codex", false, "Codex failed: a"}}, {{"codex", true, "Codex connected"}}},
         {},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        End e;
        // Recorded before any page is loaded, because the pages read the failures from the kept
        // outcome. A later success for the same tool removes its failure: codex failed, then
        // connected, leaves an empty map.
        for (const auto& record : c.records)
            e.wizard->recordOnboardingSurfaceOutcome(record, {"codex-history"}, {"codex", "cursor"}, false);
        // Reads the card drawn last, so it has to be called right after the page it names. The
        // search text starts at the opening of the body, so the notice must be the first thing in
        // it; without a notice, the retry link must be missing too.
        const auto shows = [&](const char* page) {
            SCOPED_TRACE(page);
            const std::string card = e.wizard->card();
            if (c.words) {
                EXPECT_NE(card.find(std::string("<div class=\"body\"><div class=\"jev-note\" data-accent=\"amber\">") + c.words),
                          std::string::npos) << card;
            } else {
                EXPECT_EQ(card.find("jevdomo://retry-surface-setup"), std::string::npos) << card;
            }
        };

        e.app->setup().loadReadyPage(true);
        pumpMainPending();
        ASSERT_TRUE(e.restore->held);
        // The indexing page is reached only by letting the offer go.
        e.restore->held();
        pumpMainPending();
        const auto indexing = e.wizard->lastView<Pages::IndexingView>();
        ASSERT_TRUE(indexing);
        EXPECT_EQ(indexing->failures, c.failures);
        shows("indexing");

        e.app->setup().loadBirthConversationPage();
        pumpMainPending();
        const auto birth = e.wizard->lastView<Pages::BirthConversationView>();
        ASSERT_TRUE(birth);
        EXPECT_EQ(birth->failures, c.failures);
        shows("first conversation");

        e.app->setup().loadWokenReadyPage();
        pumpMainPending();
        // No snapshot is written in this test, so the woken page asks for glimmers; the reply is
        // dealt with before the view is read.
        EXPECT_TRUE(e.settleGlimmers());
        const auto woken = e.wizard->lastView<Pages::WokenView>();
        ASSERT_TRUE(woken);
        EXPECT_EQ(woken->failures, c.failures);
        shows("woken");
    }
}

TEST(WokenHome, TheSkyComesFromTheSnapshotElseTheGlimmersAreAskedOnce) {
    // The title carries a closing script tag, to show that such text reaches the page's sky data
    // as a plain value, unchanged.
    const std::string node = R"({"id": 3, "title": "</script><script>window.jevPwned=1</script>", "x": 1, "y": 2})";
    struct Case {
        const char* what;
        const char* snapshot;  // nullptr: no file
        std::optional<Json> sky;
    };
    // Missing edges and counts become an empty array and an empty object, while missing, damaged
    // or empty nodes mean no sky at all. In the expected values {{3, 3}} is an array holding one
    // pair, but {{"memories", 1}} becomes an object, because the JSON library reads pairs that
    // start with a string as members.
    const std::vector<Case> cases = {
        {"a snapshot with nodes",
         R"({"nodes": [{"id": 3, "title": "</script><script>window.jevPwned=1</script>", "x": 1, "y": 2}],
             "explicit_edges": [[3, 3]], "counts": {"memories": 1}})",
         Json{{"nodes", {Json::parse(node)}}, {"explicit_edges", {{3, 3}}}, {"counts", {{"memories", 1}}}}},
        {"a snapshot without edges or counts", R"({"nodes": [{"id": 3, "title": "</script><script>window.jevPwned=1</script>", "x": 1, "y": 2}]})",
         Json{{"nodes", {Json::parse(node)}}, {"explicit_edges", Json::array()}, {"counts", Json::object()}}},
        {"empty nodes", R"({"nodes": [], "explicit_edges": [], "counts": {}})", std::nullopt},
        {"a snapshot that is not JSON", "{\"nodes\": [", std::nullopt},
        {"no snapshot", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        End e;
        if (c.snapshot) e.writeSnapshot(c.snapshot);
        e.app->setup().loadWokenReadyPage();
        pumpMainPending();
        // With a sky from the snapshot no glimmers are asked for, so there would be no reply to
        // wait for.
        if (!c.sky) {
            EXPECT_TRUE(e.settleGlimmers());
        }
        const Json page = e.wizard->last();
        EXPECT_EQ(page["shellClass"], "shell open-shell woken home");
        if (c.sky) {
            EXPECT_EQ(page["sky"], *c.sky);
        } else {
            EXPECT_FALSE(page.contains("sky"));
        }
        EXPECT_EQ(e.glimmerAsks(), c.sky ? 0 : 1);
    }
}

// The server is made to answer with a chosen status and body, and the test compares what reaches
// the page. An error status, a wrong shape and an empty list all end in no push and no second ask.
TEST(WokenHome, GlimmerRepliesArePushedUnchangedOnceAndBadRepliesNotAtAll) {
    const Json rows = Json::array({{{"id", 1}, {"title", "One"}}, {{"id", 2}, {"title", "Two"}}});
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::vector<std::string> pushes;
    };
    // The expected push is the argument list: an array with one object that holds the rows alone.
    // The reply's "next_since" is not handed on. Comparing text works because this JSON type
    // writes object keys in sorted order.
    const std::vector<Case> cases = {
        {"rows", 200, Json{{"rows", rows}, {"next_since", 2}}.dump(), {Json::array({Json{{"rows", rows}}}).dump()}},
        {"no rows", 200, Json{{"rows", Json::array()}, {"next_since", 0}}.dump(), {}},
        {"not an object", 200, "[1, 2]", {}},
        {"rows that are not objects", 200, R"({"rows": ["x"]})", {}},
        {"a failed request", 500, R"({"detail": "down"})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        End e;
        // The fault is set before the page loads and lasts for 100 requests, so a repeated ask
        // would get the same answer and show up in the count.
        e.server.control({{"faults", {{{"path", "/glimmers"}, {"status", c.status}, {"body", c.body}, {"times", 100}}}}});
        e.app->setup().loadWokenReadyPage();
        ASSERT_TRUE(e.settleGlimmers());
        EXPECT_EQ(e.glimmerPushes(), c.pushes);
        EXPECT_EQ(e.glimmerAsks(), 1) << "never asked again";
    }
}

// No fault is set here, so the reply is the runtime's own. The log line tells an empty memory
// apart from a failed request, which would push nothing either.
TEST(WokenHome, TheRealRuntimesGlimmersReachThePage) {
    End e;
    e.app->setup().loadWokenReadyPage();
    ASSERT_TRUE(e.settleGlimmers());
    EXPECT_TRUE(e.glimmerPushes().empty()) << "an empty memory has nothing to push";
    EXPECT_TRUE(e.log.contains("[setup] home sky: no glimmers yet"));
}

// The update words depend on the landed flag, and the lead on the staged notes. The page is loaded
// twice in each case to show that the flag works for one page only.
TEST(WokenHome, BackOnTheNewVersionOnceAfterAnUpdateElseAwake) {
    struct Case {
        const char* what;
        const char* snapshot;
        bool landed;
        const char* eyebrow;
        const char* lead;
    };
    // Without notes staged for this build, the page leads with the first note this build ships.
    std::string shipped;
    // Parsing with exceptions off gives a discarded value for bad text, which is not an array, so
    // the note stays empty and the cases using it then expect no lead. It is escaped because it is
    // compared with the card's HTML.
    if (auto text = readFile(std::filesystem::path(JEV_TEST_RESOURCES_DIR) / "release-notes.json")) {
        const Json notes = Json::parse(*text, nullptr, false);
        if (notes.is_array() && !notes.empty() && notes[0].is_string()) shipped = escapeHTML(notes[0].get<std::string>());
    }
    // Blank notes are skipped and the first real one is trimmed and escaped. Notes that are all
    // blank give no lead, not the shipped note; that one steps in when the snapshot is for another
    // build or cannot be read. The cases keep a pointer into the shipped text, so it must not
    // change after this.
    const std::vector<Case> cases = {
        {"no update", nullptr, false, "Awake", ""},
        {"an update with notes for this build",
         R"({"nodes": [], "release": {"target_version": "1.0.0", "notes": ["  ", "A <calmer> sky.\n"]}})", true,
         "Back, on 1.0.0", "A &lt;calmer&gt; sky."},
        {"an update whose notes are all blank", R"({"release": {"target_version": "1.0.0", "notes": ["", " "]}})", true,
         "Back, on 1.0.0", ""},
        {"a snapshot of another build: this build's version", R"({"release": {"target_version": "9.9.9", "notes": ["x"]}})",
         true, "Back, on 1.0.0", shipped.c_str()},
        {"a damaged snapshot file", "{", true, "Back, on 1.0.0", shipped.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        End e;
        if (c.snapshot) e.writeSnapshot(c.snapshot);
        // The flag is not part of the runtime interface, hence the cast to the real class; it
        // throws if the application holds another kind of runtime.
        if (c.landed) dynamic_cast<Runtime&>(e.app->runtime()).install().updateJustLanded = true;
        e.app->setup().loadWokenReadyPage();
        pumpMainPending();
        const Json page = e.wizard->last();
        const std::string card = page["card"];
        EXPECT_NE(card.find(std::string("<div class=\"eyebrow\">") + c.eyebrow + "</div>"), std::string::npos) << card;
        // The lead paragraph must be there exactly when a lead is expected, so an empty one also
        // fails.
        EXPECT_EQ(card.find("<p class=\"lead\">") != std::string::npos, *c.lead != '\0') << card;
        if (*c.lead) {
            EXPECT_NE(card.find(std::string("<p class=\"lead\">") + c.lead + "</p>"), std::string::npos) << card;
        }
        EXPECT_EQ(page["back"], c.landed);
        // The next home page is simply awake.
        e.app->setup().loadWokenReadyPage();
        pumpMainPending();
        // The first page used up the flag, though the snapshot file is still there.
        EXPECT_NE(e.wizard->last()["card"].get<std::string>().find("<div class=\"eyebrow\">Awake</div>"), std::string::npos);
        EXPECT_EQ(e.wizard->last()["back"], false);
    }
}

// Importing shows the dreaming panel but keeps the calm mood; only dreaming changes both. Energy
// and the empty primary slot are the same in all three states.
TEST(WokenHome, TheMoodAndTheDreamingPanelFollowTheRuntime) {
    struct Case {
        JevState state;
        const char* mood;
        bool panel;
    };
    const std::vector<Case> cases = {{JevState::healthy, "firefly", false},
                                     {JevState::importing, "firefly", true},
                                     {JevState::dreaming, "dreaming", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mood + std::string(c.panel ? " with the panel" : ""));
        End e;
        // Noted before the page is loaded, since the checks look at that one drawing.
        e.app->runtime().noteJevState(c.state);
        e.app->setup().loadWokenReadyPage();
        pumpMainPending();
        EXPECT_EQ(e.wizard->last()["mood"], c.mood);
        EXPECT_EQ(e.wizard->last()["card"].get<std::string>().find("dreaming-panel") != std::string::npos, c.panel);
        EXPECT_EQ(e.wizard->last()["energy"], 0.18);
        EXPECT_EQ(e.wizard->last()["primary"], "<span></span>");
    }
}

TEST(WakingSound, TheChimeAtNineTenthsElseTheDesktopsOwn) {
    End e;
    auto& sound = fake<FakeSound>(e.app->platform().sound);
    e.app->setup().playJevWakingSound();
    EXPECT_EQ(sound.calls(), (std::vector<std::string>{"file jev-ready.mp3 0.9"}));
    sound.clearCalls();
    // The fake notes the attempt even when it cannot play files, so the second list shows the file
    // first and then the system sound it falls back to.
    sound.canPlayFiles = false;
    e.app->setup().playJevWakingSound();
    EXPECT_EQ(sound.calls(), (std::vector<std::string>{"file jev-ready.mp3 0.9", "system Glass"}));
}

}  // namespace
}  // namespace jev
