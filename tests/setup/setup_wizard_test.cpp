// The wizard in the product's wiring: the page-change hook over a temporary deploy folder, the page facts and
// the reports they ask for, the router with recording neighbours, and the set-up pages' message bridge.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/page_answer.h"
#include "app/route_table.h"
#include "app/setup_facts.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "setup/setup_routes.h"
#include "support/app_fixture.h"
#include "wiring/app_setup_routes_host.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev {
namespace {

// Stands in for the reports feature and counts the set-up reports asked for; the other calls do
// nothing. The count is never reset, so tests compare running totals.
class RecordingReports final : public ReportsApi {
public:
    int setupReports = 0;
    void sendBetaHeartbeat() override {}
    void forgetHealthReportInstallID() override {}
    void refreshHealthOverall() override {}
    void reportSetupFact() override { ++setupReports; }
};

// Writes each call that matters to the tests as one line of text, in the order of arrival, so that
// a test can compare the whole list and also notice a call too many.
class RecordingRestore final : public RestoreApi {
public:
    std::vector<std::string> calls;
    std::function<void()> heldOffer;  // the recovery-key page holds the continuation until the test lets it go
    void applyHeldRestorePreferences() override {}
    void runPendingRestore() override {}
    void loadRestoredPage(const std::vector<std::string>& failed, bool keyMinted) override {
        calls.push_back("restored " + std::to_string(failed.size()) + (keyMinted ? " minted" : ""));
    }
    fs::path backupsDirectory() override { return {}; }
    void beginRestorePreview(const fs::path& archive, const std::string& from) override {
        calls.push_back("preview " + archive.filename().string() + " from " + from);
    }
    void presentRestoreProblem(const std::string&) override {}
    void applyRestoreSurfaces(const std::set<std::string>& surfaces) override {
        std::string joined;
        // A std::set is walked in sorted order, so the line doesn't depend on the order the page
        // sent: "codex" before "claude-code" is recorded as " claude-code codex".
        for (const auto& s : surfaces) joined += " " + s;
        calls.push_back("surfaces" + joined);
    }
    void offerRecoveryKey(bool retried, std::function<void()> then) override {
        calls.push_back(std::string("offer") + (retried ? " retried" : ""));
        // Kept and not run, so a test can look at the state while the offer is still open.
        heldOffer = std::move(then);
    }
    void restoreFromBackup() override { calls.push_back("pick file"); }
    void restoreAccountSubmitted(const Json& body) override { calls.push_back("account " + body.dump()); }
    void restorePasswordSubmitted(const Json& body) override { calls.push_back("password " + body.dump()); }
    void recoveryKeySaved() override { calls.push_back("key saved"); }
};

// An app in the middle of set-up, with the reports and restore features replaced by recorders. The
// app owns the recorders; the raw pointers are borrowed and hold only as long as the fixture keeps
// the app. Without a token it is an app whose runtime holds no key yet.
struct Wizard {
    test::AppFixture f;
    RecordingReports* reports = nullptr;
    RecordingRestore* restore = nullptr;
    JevDomoApp* app = nullptr;

    explicit Wizard(bool withToken = true) {
        // The set-up facts are shared by the whole process, so they are emptied both before the
        // app is made and when the wizard goes; otherwise one test's steps and stops would change
        // the report counts of the next.
        setupFacts().clear();
        Features features;
        auto r = std::make_unique<RecordingReports>();
        // The pointer has to be taken before the move, which leaves the unique_ptr empty.
        reports = r.get();
        features.reports = std::move(r);
        auto s = std::make_unique<RecordingRestore>();
        restore = s.get();
        features.restore = std::move(s);
        app = &f.make(std::move(features));
        f.stageDeploy();
        app->supportFiles().setDeployDir(f.deploy());
        // The page hook stops recording once set-up is complete, so each wizard begins with it
        // unfinished.
        app->supportFiles().setOnboardingComplete(false);
        if (withToken) app->supportFiles().setMcpToken("token");
    }
    ~Wizard() { setupFacts().clear(); }
    SetupApi& setup() { return app->setup(); }
    // A set-up page's message through the set-up rows; answers whether a row took it.
    bool post(const std::string& action, const Json& body) {
        // The table is built at the first post and reused after that. The page answer is made
        // before the rows are added because it is handed to them, and both stay members so that
        // they outlast the call.
        if (!routes) {
            routes = std::make_unique<RouteTable>();
            toPage = std::make_unique<ShellPageAnswer>(app->shell());
            addSetupRoutes(*routes, std::make_shared<AppSetupRoutesHost>(*app), *toPage);
        }
        return routes->dispatch(PageCall{action, body});
    }
    std::unique_ptr<RouteTable> routes;
    std::unique_ptr<ShellPageAnswer> toPage;
    // The state file as the hook left it. A missing file gives a null value, which the tests read
    // as "nothing written"; a file that doesn't parse gives a discarded value instead of an
    // exception, and that is not null, so it can't pass for a missing one.
    Json state() {
        std::ifstream in(f.deploy() / ".jev-domo-state.json");
        if (!in) return Json();
        return Json::parse(in, nullptr, false);
    }
};

TEST(SetupPageHook, StageIsKeptOnlyOnceTheRuntimeHoldsAKey) {
    Wizard noToken(false);
    noToken.setup().setCurrentSetupPage("use-with");
    EXPECT_TRUE(noToken.state().is_null()) << "before a token nothing is written: a relaunch starts over";

    Wizard w;
    w.setup().setCurrentSetupPage("use-with");
    EXPECT_EQ(w.state(), Json({{"onboarding_stage", "use-with"}}));
    // The same id again changes nothing, not even a rewritten file.
    fs::remove(w.f.deploy() / ".jev-domo-state.json");
    // The file was removed just before, so if it is still missing after this call, the repeated id
    // wrote nothing.
    w.setup().setCurrentSetupPage("use-with");
    EXPECT_TRUE(w.state().is_null());
    // An update is not a stage of set-up.
    w.setup().setCurrentSetupPage("api-key");
    w.setup().setCurrentSetupPage("updating");
    // The stage is still "api-key", so a relaunch during an update returns to the page before it.
    EXPECT_EQ(w.state(), Json({{"onboarding_stage", "api-key"}}));
}

TEST(SetupPageHook, ReadyEndsSetUpEvenBeforeAToken) {
    for (const char* last : {"ready", "restored"}) {
        // No token here: the last pages write the state even where an ordinary page would write
        // nothing.
        Wizard w(false);
        w.setup().setCurrentSetupPage(last);
        EXPECT_TRUE(w.app->supportFiles().onboardingComplete()) << last;
        EXPECT_EQ(w.state(), Json({{"onboarding_stage", last}, {"onboarding_complete", true}})) << last;
        // From then on nothing about the stage or the facts changes.
        const int reports = w.reports->setupReports;
        // Set-up is complete now, so going back to an earlier page must neither move the saved
        // stage nor ask for a report.
        w.setup().setCurrentSetupPage("api-key");
        EXPECT_EQ(w.state()["onboarding_stage"], last);
        EXPECT_EQ(w.reports->setupReports, reports);
    }
}

TEST(SetupPageHook, PageVisitsKeepTheFactsAndAskForReports) {
    Wizard w;
    // A stop is held from the start so that the visits have one to clear; the last checks expect
    // it gone.
    setupFacts().recordStopIfNone({"runtime", "download-stalled"});
    struct Step {
        const char* page;
        int reports;  // reports asked for so far
    };
    const std::vector<Step> steps = {
        {"intro", 1},      // the first step
        {"installing", 2}, // further
        {"updating", 2},   // no step
        {"use-with", 3},   // further, a page reported one by one, the stop cleared: still one report asked
        {"use-with", 3},   // the same id again: no change, nothing recorded
        {"detecting", 4},  // the same step, but each tools page is reported once
        {"installing", 4}, // an earlier step, seen before
        {"api-key", 5},
        {"telegram", 6},   // an earlier step, but a tools page seen for the first time
        {"api-key", 6},    // seen before
    };
    // The expected numbers are totals. From "use-with" (3) the repeat stays at 3, "detecting"
    // makes it 4 and going back to "installing" leaves it there.
    for (const auto& s : steps) {
        w.setup().setCurrentSetupPage(s.page);
        EXPECT_EQ(w.reports->setupReports, s.reports) << s.page;
    }
    const SetupFactsHeld held = setupFacts().held();
    EXPECT_EQ(held.step, "your-model");
    EXPECT_EQ(held.page, "api-key");
    EXPECT_FALSE(held.stop);
    // "intro", "installing" and "updating" were visited too but are not in the set, which holds
    // just the pages that are reported one by one.
    EXPECT_EQ(held.pagesReported, (std::set<std::string>{"use-with", "detecting", "api-key", "telegram"}));
}

// The recovery-key page holds set-up until the offer's continuation has run. Opening it marks the
// key as checked and sets the hold, and the checked mark outlives the hold, which is why the
// second opening makes no new offer.
TEST(SetupRouterInApp, RecoveryKeyIsOfferedOncePerProcess) {
    Wizard w;
    w.setup().setCurrentSetupPage("indexing");
    w.setup().setCurrentSetupPage("recovery-key");
    w.setup().loadCurrentSetupPage();
    EXPECT_EQ(w.restore->calls, std::vector<std::string>{"offer"});
    EXPECT_TRUE(w.restore->state().recoveryKeyChecked);
    EXPECT_TRUE(w.restore->state().recoveryKeyHolding);
    EXPECT_EQ(w.setup().currentSetupPage(), "recovery-key") << "the indexing page waits for the offer";

    // The continuation may be called from anywhere, so it only queues the release; nothing changes
    // until the main loop is pumped.
    w.restore->heldOffer();
    EXPECT_TRUE(w.restore->state().recoveryKeyHolding) << "the hold is let go on the main thread";
    // Waits for the page and not for a fixed time, as the release and the page change happen
    // inside the pump.
    pumpMainUntil([&] { return w.setup().currentSetupPage() == "indexing"; });
    EXPECT_FALSE(w.restore->state().recoveryKeyHolding);
    EXPECT_EQ(w.setup().currentSetupPage(), "indexing");

    // A second reopen goes straight on.
    w.setup().setCurrentSetupPage("recovery-key");
    w.setup().loadCurrentSetupPage();
    EXPECT_EQ(w.restore->calls, std::vector<std::string>{"offer"});
    EXPECT_EQ(w.setup().currentSetupPage(), "indexing");
}

// A saved page doesn't always reopen as itself: "installing" goes back to "introduce", and both
// "getting-ready" and "telegram" to "use-with", while "surfaces" or "soul" come back unchanged.
TEST(SetupRouterInApp, SavedPagesReopenTheirPages) {
    struct Case {
        const char* saved;
        const char* shown;  // the page id the router's page names
    };
    const std::vector<Case> cases = {
        {"installing", "introduce"}, {"getting-ready", "use-with"}, {"telegram", "use-with"},
        {"surfaces", "surfaces"},    {"detecting", "detecting"},    {"updating", "welcome"},
        {"soul", "soul"},            {"birth-conversation", "birth-conversation"},
    };
    for (const auto& c : cases) {
        // A new wizard for each case, so that no page or fact of the case before can decide where
        // this one opens.
        Wizard w;
        w.setup().setCurrentSetupPage(c.saved);
        w.setup().loadCurrentSetupPage();
        EXPECT_EQ(w.setup().currentSetupPage(), c.shown) << c.saved;
    }
    Wizard restored;
    restored.setup().setCurrentSetupPage("restored");
    // Showing "restored" has just marked set-up as complete; that is undone here so that the page
    // is reopened as part of an unfinished set-up.
    restored.app->supportFiles().setOnboardingComplete(false);
    restored.setup().loadCurrentSetupPage();
    // The line means an empty list of failed parts and a freshly minted key.
    EXPECT_EQ(restored.restore->calls, std::vector<std::string>{"restored 0 minted"});
}

// A row that takes an action answers true even when the body is useless, so the test checks two
// things: that the action was taken, and that a bad body reached no restore call.
TEST(SetupBridge, EachSetUpActionIsAnsweredAndOthersAreNot) {
    Wizard w;
    const fs::path archive = w.f.root.write("backups/mine.jevbackup", "zip");
    // A folder with the right extension: the name alone must not be enough to start a preview.
    fs::create_directories(w.f.root / "backups" / "folder.jevbackup");
    struct Case {
        const char* action;
        Json body;
        std::vector<std::string> restoreCalls;
    };
    // For "useWithRestored" the number 3 is dropped from the list and the two names are kept. A
    // plain string in place of the list counts as an empty list, and the choice is still applied,
    // so the recorded line is a bare "surfaces".
    const std::vector<Case> cases = {
        {"restorePick", {{"path", archive.string()}}, {"preview mine.jevbackup from welcome"}},
        {"restorePick", {{"path", (w.f.root / "backups" / "folder.jevbackup").string()}}, {}},
        {"restorePick", {{"path", (w.f.root / "backups" / "gone.jevbackup").string()}}, {}},
        {"restorePick", {{"path", 42}}, {}},
        {"restorePick", Json::object(), {}},
        {"restorePickFile", Json::object(), {"pick file"}},
        {"restoreAccount", {{"adminEmail", "a@b.c"}}, {"account {\"adminEmail\":\"a@b.c\"}"}},
        {"restorePassword", {{"password", "pw"}}, {"password {\"password\":\"pw\"}"}},
        {"recoveryKeySaved", Json::object(), {"key saved"}},
        {"useWithRestored", {{"surfaces", {"codex", 3, "claude-code"}}}, {"surfaces claude-code codex"}},
        {"useWithRestored", {{"surfaces", "codex"}}, {"surfaces"}},
        {"modelChoice", {{"choice", "banana"}}, {}},
        {"introduce", Json::object(), {}},
        {"gettingReadyRetry", Json::object(), {}},
    };
    for (const auto& c : cases) {
        // Cleared for each case, as all of them share one wizard.
        w.restore->calls.clear();
        EXPECT_TRUE(w.post(c.action, c.body)) << c.action;
        EXPECT_EQ(w.restore->calls, c.restoreCalls) << c.action << " " << c.body.dump();
    }
    // Actions match by their exact spelling, upper and lower case included.
    for (const char* other : {"jevKeyStart", "", "RestorePick", "restorepick"})
        EXPECT_FALSE(w.post(other, Json::object())) << other;
}

// The steps run on one session, so each starts from the choice before it. "banana", the number 1
// and a body without a choice all leave "sponsored" standing, while the empty string is a value of
// its own and replaces "waitlist".
TEST(SetupBridge, ModelChoiceKeepsOnlyItsFiveValues) {
    Wizard w;
    const std::vector<std::pair<Json, std::string>> steps = {
        {{{"choice", "sponsored"}}, "sponsored"}, {{{"choice", "banana"}}, "sponsored"},
        {{{"choice", 1}}, "sponsored"},           {Json::object(), "sponsored"},
        {{{"choice", "waitlist"}}, "waitlist"},   {{{"choice", ""}}, ""},
    };
    for (const auto& [body, kept] : steps) {
        EXPECT_TRUE(w.post("modelChoice", body));
        EXPECT_EQ(w.setup().session().modelChoice, kept) << body.dump();
    }
}

TEST(SetupBridge, RecoveryKeyGoesToTheClipboardAsASecretAndNeverToTheLog) {
    Wizard w;
    // The cast to a reference throws if the platform holds another clipboard, so the test can't go
    // on with the wrong one.
    auto& clipboard = dynamic_cast<HeadlessClipboard&>(*w.app->platform().clipboard);
    // The capture has to be in place before the key is posted, or a line logged on the way would
    // be missed.
    LogCapture log;
    EXPECT_TRUE(w.post("copyRecoveryKey", {{"key", "RK-7Q2-secret"}}));
    EXPECT_EQ(clipboard.text(), "RK-7Q2-secret");
    EXPECT_TRUE(clipboard.secret());
    // Only the start of the key is searched for, so a shortened key in the log would be found as
    // well.
    EXPECT_EQ(log.count("RK-7Q2"), 0u);
    EXPECT_TRUE(w.post("copyRecoveryKey", {{"key", 7}}));
    EXPECT_EQ(clipboard.text(), "") << "a missing or odd key leaves an empty clipboard";
}

}  // namespace
}  // namespace jev
