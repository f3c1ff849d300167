// The end of set-up: the checks, the recovery-key offer made once, and the three roads (the waitlist, the first
// reading, the first conversation with the chosen vault registered in the real runtime server).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/features/capture_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "drawn_wizard.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/finish_setup.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "surfaces/surfaces_manifest.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

using Json = nlohmann::json;
using Calls = std::vector<std::string>;
using Ids = std::set<std::string>;

// ---- The decisions ---------------------------------------------------------------------------------------------

TEST(FinishSetupRules, TheRoadFollowsTheWaitlistThenTheImports) {
    using finish_setup::Road;
    // The facts are positional: whether set-up is already complete, the model choice, whether the
    // waitlist was joined, the number of files to import, and whether a web-chat import is under
    // way. The second row shows the fall-through: the waitlist is chosen but not joined, so its 3
    // files lead to the first reading.
    const struct {
        const char* why;
        finish_setup::RoadFacts facts;
        Road road;
    } rows[] = {
        {"waitlist chosen and joined", {false, "waitlist", true, 3, true}, Road::waitlist},
        {"waitlist chosen, not joined: the imports decide", {false, "waitlist", false, 3, false}, Road::firstReading},
        {"waitlist joined but another model chosen", {false, "local", true, 0, false}, Road::firstConversation},
        {"set-up already complete: no waitlist ending", {true, "waitlist", true, 0, false}, Road::firstConversation},
        {"files to import", {false, "own", false, 1, false}, Road::firstReading},
        {"only a web-chat import under way", {false, "own", false, 0, true}, Road::firstReading},
        {"nothing to import", {false, "own", false, 0, false}, Road::firstConversation},
    };
    // The row's reason is printed with a mismatch, so a failing case can be found without counting
    // rows.
    for (const auto& r : rows) EXPECT_EQ(finish_setup::chooseRoad(r.facts), r.road) << r.why;
}

// ---- The wizard ------------------------------------------------------------------------------------------------

// The recovery-key page holds the continuation until the test lets it go.
class HoldingRestore final : public RestoreApi {
public:
    // Counted so that a test can tell a second offer from a continuation that merely ran again.
    int offers = 0;
    // Empty until an offer is made. A test takes the function out with std::exchange before
    // calling it, which leaves this empty again and keeps one continuation from running twice.
    std::function<void()> held;
    void applyHeldRestorePreferences() override {}
    void runPendingRestore() override {}
    void loadRestoredPage(const std::vector<std::string>&, bool) override {}
    fs::path backupsDirectory() override { return {}; }
    void beginRestorePreview(const fs::path&, const std::string&) override {}
    void presentRestoreProblem(const std::string&) override {}
    // Returns without calling the continuation, which is what keeps set-up waiting here. A second
    // offer would replace a continuation that is still held, so a test that expects several offers
    // has to release each in turn.
    void offerRecoveryKey(bool, std::function<void()> then) override {
        ++offers;
        held = std::move(then);
    }
};

// The wizard with the pages and steps that other work draws written down instead.
class FinishingWizard : public test::DrawnWizard {
public:
    using DrawnWizard::DrawnWizard;
    // One list for every recorded step, so a comparison checks the order of the steps as well as
    // their presence.
    Calls calls;
    // The answer to the readable-source question whatever ids were chosen; true by default, so
    // that tests about later checks are not stopped at the source page.
    bool sourceAnswer = true;

    bool hasOnboardingSource(const std::set<std::string>&) override { return sourceAnswer; }
    void loadSurfacesPage(const std::string& message) override { calls.push_back("tools page: " + message); }
    void loadReadyPage(bool firstDream) override { calls.push_back(firstDream ? "ready page, first dream" : "ready page"); }
    void pollPendingWebChatImport(const std::string& runID) override { calls.push_back("follow " + runID); }
    // Writes the ids and the reading choice into one line: {"codex-history"} with true becomes
    // "import codex-history, then read". The ids come from a std::set, so several of them appear
    // in sorted order and the text is stable.
    void startSelectedImports(const std::set<std::string>& ids, bool triggerExtraction) override {
        std::string line = "import";
        for (const auto& id : ids) line += " " + id;
        calls.push_back(line + (triggerExtraction ? ", then read" : ", reading waits"));
    }
    void loadBirthConversationPage() override { calls.push_back("first conversation page"); }
    void beginBirthConversation() override { calls.push_back("first conversation begins"); }
    void loadHelloPage() override { calls.push_back("hello page"); }
    // Puts the pending run in place through the same restore of saved values that the wizard
    // offers, with a total of 4 conversations, instead of writing to the session directly.
    void notePendingImport(const std::string& runID) {
        SavedSetupValues saved;
        saved.pendingWebChatImport = SavedSetupValues::PendingImport{runID, "chatgpt", 4};
        restoreSavedValues(saved);
    }
};

// A wizard app whose recovery-key feature is replaced by HoldingRestore. The app owns the
// replacement through the unique_ptr, and the raw pointer kept here is valid as long as that
// feature lives.
struct Finishing {
    explicit Finishing(const std::string& env = "JEV_UI_TOKEN=t\n")
        : w(env, [this](JevDomoApp&, Features& features) {
              auto r = std::make_unique<HoldingRestore>();
              restore = r.get();
              features.restore = std::move(r);
          }) {}

    // One Codex transcript in the operator's home.
    void codexTranscript() {
        // The transcript sits in a year, month and day folder below the sessions directory. Tests
        // that pass "codex-history" without calling this have a chosen source with zero files.
        const fs::path dir = w.f.home() / ".codex" / "sessions" / "2026" / "12" / "16";
        fs::create_directories(dir);
        std::ofstream(dir / "rollout-a.jsonl") << R"({"type":"message","role":"user","content":"hello"})" << "\n";
    }
    // Satisfies the connected-tool check, so a test that calls this can be stopped or routed by
    // the other conditions alone.
    void toolConnected() {
        SurfacesManifest::write(w.f.support(), Json{{"onboardingSurfaceOutcome", {{"succeeded", {"codex"}}}}});
    }
    // Finishes, lets the recovery-key step go on, and waits until the calls settle.
    void finish(const Ids& ids) {
        // Set-up is asked to finish first, because that call is what fills the held continuation.
        w.app->setup().finishSetupAfterSurfaceConnections(ids);
        // No continuation is held when a check stopped set-up before the offer, and calling an
        // empty std::function would throw. The member is cleared before the call, so an offer made
        // from inside the continuation would not be wiped out afterwards.
        if (restore->held) std::exchange(restore->held, nullptr)();
        settle();
    }
    // The condition stays false, so this pumps the main loop for the whole 300 ms. That makes it
    // usable for showing that nothing more happens, at the price of that much real time per call.
    void settle() { pumpMainUntil([] { return false; }, std::chrono::milliseconds(300)); }
    Calls& calls() { return w.wizard->calls; }
    Defaults& defaults() { return w.app->defaults(); }

    // Declared ahead of the app on purpose. Members are initialised in declaration order, so this
    // null is written before the app's constructor receives the lambda that sets the pointer; in
    // the other order the null would overwrite a pointer set during that construction.
    HoldingRestore* restore = nullptr;
    test::WizardApp<FinishingWizard> w;
};

// A tool is connected here so that the missing source is the one thing left that can stop set-up.
// Stopping comes before the recovery-key offer, so finish() finds no continuation to release.
TEST(FinishSetup, WithoutAReadableSourceTheSourcePageAsksForOne) {
    Finishing t;
    t.toolConnected();
    t.w.wizard->sourceAnswer = false;
    t.finish({"codex-history"});
    EXPECT_EQ(t.w.app->setup().currentSetupPage(), "connect");
    EXPECT_NE(t.w.wizard->card().find("A readable data source is required before setup can finish."), std::string::npos);
    EXPECT_EQ(t.restore->offers, 0) << "nothing else happens";
    EXPECT_EQ(t.calls(), Calls{});
}

TEST(FinishSetup, WithoutAConnectedToolTheToolsPageAsksUnlessTheToolsStepWasSkipped) {
    // Each arrangement runs on a fresh fixture, after the identity is set and before set-up is
    // asked to finish. The first two rows leave the tool check unmet; the other four each satisfy
    // or bypass it in a different way.
    const struct {
        const char* why;
        std::function<void(Finishing&)> arrange;
        bool stops;
    } rows[] = {
        {"no outcome kept", [](Finishing&) {}, true},
        {"nothing succeeded", [](Finishing& t) {
             // An outcome record exists but its list is empty, which must count the same as having
             // no record.
             SurfacesManifest::write(t.w.f.support(), Json{{"onboardingSurfaceOutcome", {{"succeeded", Json::array()}}}});
         }, true},
        {"a tool connected", [](Finishing& t) { t.toolConnected(); }, false},
        {"the fallback record names a tool", [](Finishing& t) {
             // The fallback is stored as the text of the JSON, not as a JSON value, and it is
             // enough by itself: the manifest is not written in this row.
             t.defaults().set(JevDomoApp::onboardingSurfaceOutcomeFallbackKey(), Json{{"succeeded", {"codex"}}}.dump());
         }, false},
        {"the operator skipped the tools step", [](Finishing& t) { t.defaults().setBool("jevSetupSkipsTools", true); }, false},
        {"set-up is already complete", [](Finishing& t) { t.w.app->supportFiles().setOnboardingComplete(true); }, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        Finishing t;
        SetupIdentity identity;
        // The spaces around the name are deliberate: the sentence expected below contains "Ada"
        // without them, so the name has to be trimmed before it is shown.
        identity.jevName = " Ada ";
        t.w.app->setup().setIdentity(identity);
        r.arrange(t);
        t.finish({});
        if (r.stops) {
            EXPECT_EQ(t.calls(), Calls{"tools page: Connect a tool, or skip for now and chat with Ada in the app."});
            // The tool check comes before the offer, so an operator sent back to the tools page
            // has not used up the single offer of the run.
            EXPECT_EQ(t.restore->offers, 0);
        } else {
            // The extra parentheses keep the comma inside the braces from being read by the
            // preprocessor as a separator between macro arguments.
            EXPECT_EQ(t.calls(), (Calls{"first conversation page", "first conversation begins"}));
        }
    }
}

TEST(FinishSetup, TheRecoveryKeyIsOfferedOnceAndHoldsTheRoadUntilItIsDone) {
    Finishing t;
    t.toolConnected();
    // Called directly and not through finish(), which would release the continuation at once and
    // hide the waiting state that is checked next.
    t.w.app->setup().finishSetupAfterSurfaceConnections({});
    t.settle();
    EXPECT_EQ(t.restore->offers, 1);
    // The offer is marked as made while its page is still holding, not when the page lets go. The
    // two flags are separate: one remembers the offer for the run, the other says that the road is
    // still blocked.
    EXPECT_TRUE(t.restore->state().recoveryKeyChecked);
    EXPECT_TRUE(t.restore->state().recoveryKeyHolding);
    EXPECT_EQ(t.calls(), Calls{}) << "no road while the recovery-key page holds it";

    std::exchange(t.restore->held, nullptr)();
    EXPECT_EQ(t.calls(), Calls{}) << "the continuation runs on the main loop, not inside the offer";
    t.settle();
    EXPECT_FALSE(t.restore->state().recoveryKeyHolding);
    EXPECT_EQ(t.calls(), (Calls{"first conversation page", "first conversation begins"}));

    // A retry or a continue later in the same run goes straight to its road.
    t.calls().clear();
    // No continuation is released this time. The road is reached with nothing held, which together
    // with the unchanged offer count shows that the second pass skipped the offer.
    t.w.app->setup().finishSetupAfterSurfaceConnections({});
    t.settle();
    EXPECT_EQ(t.restore->offers, 1);
    EXPECT_EQ(t.calls(), (Calls{"first conversation page", "first conversation begins"}));
}

// Choosing the waitlist is not enough to end set-up there; the stored dictionary decides. Both
// runs have the same tool, transcript and choice, so the different endings come from that
// dictionary alone.
TEST(FinishSetup, TheWaitlistEndsSetUpOnlyWithItsDictionary) {
    for (const bool joined : {true, false}) {
        SCOPED_TRACE(joined ? "joined the waitlist" : "no waitlist dictionary");
        Finishing t;
        t.toolConnected();
        t.codexTranscript();
        t.w.app->setup().noteModelChoice("waitlist");
        if (joined) t.defaults().set("jevFreeWaitlist", Json{{"state", "waiting"}, {"email", "a@b.test"}});
        // A stale busy line is planted so that the joined case can show that ending set-up removes
        // it.
        t.w.app->setup().setSetupBusyText("Checking 0/1 sessions");
        t.finish({"codex-history"});
        const SetupSession& s = t.w.app->setup().session();
        if (joined) {
            // The import still happens on the waitlist, but with the reading held back, and it is
            // started before the hello page is drawn.
            EXPECT_EQ(t.calls(), (Calls{"import codex-history, reading waits", "hello page"}));
            EXPECT_EQ(t.w.app->setup().currentSetupPage(), "ready");
            EXPECT_TRUE(t.w.app->supportFiles().onboardingComplete()) << "ready marks set-up complete";
            EXPECT_TRUE(s.firstDreamQualified);
            EXPECT_FALSE(s.firstDreamRunning);
            EXPECT_EQ(s.setupBusyText, std::nullopt);
            // Kept in the defaults so that the postponed reading is remembered; the branch without
            // a dictionary expects the key to be absent, not false.
            EXPECT_EQ(t.defaults().boolValue("jevReadingWaitsForModel"), std::optional<bool>(true));
            EXPECT_EQ(t.w.app->runtime().status().jevState, JevState::healthy);
            EXPECT_EQ(t.w.app->shell().statusText(), "On the waitlist");
        } else {
            // The road is taken once the transcripts are counted on the worker pool.
            ASSERT_TRUE(pumpMainUntil([&] { return t.calls().size() >= 2; }));
            EXPECT_EQ(t.calls(), (Calls{"ready page, first dream", "import codex-history, then read"}));
            EXPECT_EQ(t.defaults().boolValue("jevReadingWaitsForModel"), std::nullopt);
            EXPECT_FALSE(s.firstDreamQualified);
            EXPECT_EQ(t.w.app->shell().statusText(), "Getting to know you");
        }
    }
}

// The second row passes no ids, so a pending web-chat run is enough to choose this road and no
// import line is recorded. In the last row the web-chat run is followed before the local import
// starts, and both come after the ready page.
TEST(FinishSetup, TheFirstReadingTakesTheImportsAndFollowsAWebChatImport) {
    const struct {
        const char* why;
        bool transcript;
        bool pendingImport;
        Ids ids;
        Calls calls;
    } rows[] = {
        {"transcripts to import", true, false, {"codex-history"},
         {"ready page, first dream", "import codex-history, then read"}},
        {"only a pending web-chat import", false, true, {}, {"ready page, first dream", "follow run-7"}},
        {"both", true, true, {"codex-history"},
         {"ready page, first dream", "follow run-7", "import codex-history, then read"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        Finishing t;
        t.toolConnected();
        if (r.transcript) t.codexTranscript();
        if (r.pendingImport) t.w.wizard->notePendingImport("run-7");
        // Set to the opposite of the expected value, so the check at the end proves that this road
        // writes false and does not just leave a missing key alone.
        t.defaults().setBool("jevBirthEmptyImports", true);
        t.finish(r.ids);
        EXPECT_EQ(t.calls(), r.calls);
        EXPECT_EQ(t.defaults().boolValue("jevBirthEmptyImports"), std::optional<bool>(false));
    }
}

// Both rows reach the first conversation, but the stored flag tells them apart: it is true when no
// source was chosen and false when a chosen source turned out to hold no files.
TEST(FinishSetup, NothingToImportStartsTheFirstConversationAtOnce) {
    const struct {
        const char* why;
        Ids ids;
        bool emptyImports;
    } rows[] = {
        {"no source chosen", {}, true},
        {"a chosen source without files", {"codex-history"}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        Finishing t;
        t.toolConnected();
        t.w.app->setup().setSetupBusyText("Checking 0/0 sessions");
        t.finish(r.ids);
        EXPECT_EQ(t.calls(), (Calls{"first conversation page", "first conversation begins"}));
        EXPECT_EQ(t.defaults().boolValue("jevBirthEmptyImports"), std::optional<bool>(r.emptyImports));
        EXPECT_EQ(t.w.app->setup().session().setupBusyText, std::nullopt) << "the set-up line is cleared";
    }
}

TEST(FinishSetup, AChosenVaultIsRegisteredBeforeTheFirstConversationOrSendsTheOperatorBack) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the runtime refuses the vault" : "the vault registers");
        // Declared before the fixture because its port goes into the app's environment. Locals are
        // destroyed in reverse order, so the server also outlives the app that talks to it.
        test::RuntimeServer server;
        Finishing t("JEV_DOMO_API_PORT=" + std::to_string(server.apiPort()) + "\n");
        // The owner key is issued for a signed-in session and handed to the app as its token
        // before the vault is registered.
        t.w.app->supportFiles().setMcpToken(server.issueOwnerKey(server.login()));
        t.toolConnected();
        test::TempDir notes("vault");
        fs::create_directories(notes / "Work");
        notes.write("Work/a.md", "# a");
        ObsidianVault vault;
        vault.path = (notes / "Work").string();
        vault.name = "Work";
        vault.noteCount = 1;
        // The vault has to be known to the app before set-up finishes, because the id passed below
        // names the kind of source and not a folder.
        t.w.app->capture().vaultsLanded({vault});
        if (refused)
            server.control(Json{{"faults", Json::array({{{"path", "/ingest/folder/register"}, {"status", 500}}})}});
        t.w.app->setup().finishSetupAfterSurfaceConnections({"obsidian-vault"});
        // Called without a check for an empty function: here the source and tool checks pass, so
        // the offer must have been made during the previous call. If it was not, the throw fails
        // the test.
        std::exchange(t.restore->held, nullptr)();
        // Waits for either ending. The first conversation page alone cannot serve as the signal,
        // since it is drawn in both cases before the registration's result is known.
        ASSERT_TRUE(pumpMainUntil(
            [&] {
                const Calls& c = t.calls();
                return std::find(c.begin(), c.end(), "first conversation begins") != c.end() ||
                       t.w.app->setup().currentSetupPage() == "connect";
            },
            std::chrono::seconds(20)));
        t.settle();
        // Parsing without exceptions gives a discarded value when the file is missing or not JSON.
        // The refused case therefore asks whether it is an object before looking for the receipt.
        const Json state = Json::parse(test::readText(t.w.f.deploy() / ".jev-domo-state.json"), nullptr, false);
        auto& wizard = dynamic_cast<SetupWizard&>(t.w.app->setup());
        if (!refused) {
            EXPECT_EQ(t.calls(), (Calls{"first conversation page", "first conversation begins"}));
            // The receipt joins the kind of source with the vault's path. It is absent after a
            // refusal, so set-up cannot take a failed vault for a delivered source.
            EXPECT_EQ(state.value("onboarding_source_receipt", ""), "obsidian:" + vault.path);
            EXPECT_EQ(wizard.foldersReadingFromSetup(), 1);
            EXPECT_EQ(t.defaults().boolValue("jevBirthEmptyImports"), std::optional<bool>(false));
        } else {
            EXPECT_EQ(t.calls(), Calls{"first conversation page"}) << "the first conversation does not begin";
            EXPECT_EQ(t.w.app->setup().currentSetupPage(), "connect");
            // The card names the vault that failed, so the sentence depends on the vault name
            // given above and not on its path.
            EXPECT_NE(t.w.wizard->card().find("Work could not be connected. Retry it in Data Sources. Choose a source "
                                              "to retry; your conversation has been kept."),
                      std::string::npos)
                << t.w.wizard->card();
            EXPECT_FALSE(state.is_object() && state.contains("onboarding_source_receipt"));
            EXPECT_EQ(wizard.foldersReadingFromSetup(), 0);
        }
    }
}

}  // namespace
}  // namespace jev
