// startJev and the set-up trouble page's links on the wired application, with the runtime's side recorded: the
// road each start takes, the update's hold on the manual clock, and what each link opens or starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/setup_facts.h"
#include "app/setup_wait_box.h"
#include "app/url_text.h"
#include "platform/fake/fakes.h"
#include "platform/main_loop.h"
#include "setup/setup_wizard.h"
#include "support/app_fixture.h"
#include "support/owned_state_seam.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

// The runtime's side of a start, recorded.
class RecordingRuntime final : public RuntimeApi {
public:
    // Every recording override appends here in call order, and most tests compare the whole
    // vector, so a missing, extra or swapped step fails just as a wrong one does.
    std::vector<std::string> calls;
    // The answer the pre-flight gives. The default false lets a start go on to the install.
    bool blocked = false;
    // Handed out as a copy on each call, so a test can change the index or the note between two
    // steps and the next reader sees the new value.
    InstallProgressFacts progress;

    void stopServicesForTerms() override {}
    // Answers false at once on the caller's own stack and never reports progress, so no test waits
    // for a health check.
    void waitForHealth(int, std::function<void(int)>, std::function<void(bool)> completion) override {
        if (completion) completion(false);
    }
    void clearOperatorStopMarker() override { calls.push_back("clear stop marker"); }
    // The call is noted before the answer, so "pre-flight" is in the list whether or not it
    // blocks.
    bool firstSetupIsBlocked() override {
        calls.push_back("pre-flight");
        return blocked;
    }
    void loadStagingTrouble(const std::optional<std::string>&) override { calls.push_back("staging trouble"); }
    // Nothing runs and nothing is reported back, so the app stays as it was when the install was
    // handed over. The path is not recorded.
    void stageAndRunInstall(const fs::path&, bool updateAttempt) override {
        calls.push_back(updateAttempt ? "install (update attempt)" : "install");
    }
    void recordUpdateBlocked(const std::string& detail) override { calls.push_back("update_blocked: " + detail); }
    // An absent version is written as "-", which keeps it apart from a version that was read.
    void retryFirstSetupSteps(const std::optional<std::string>& version) override {
        calls.push_back("retry first steps " + version.value_or("-"));
    }
    InstallProgressFacts installProgressFacts() override { return progress; }
};

// The wired application with the recording runtime, a staged deploy folder and an empty wait box.
struct Rig {
    // The recorder replaces the runtime feature inside the make callback. The raw pointer is taken
    // before the move because the unique_ptr is empty after it.
    Rig() {
        fx.make([this](JevDomoApp&, Features& f) {
            auto r = std::make_unique<RecordingRuntime>();
            runtime = r.get();
            f.runtime = std::move(r);
        });
        app = fx.app.get();
        fs::create_directories(fx.deploy());
        app->supportFiles().setDeployDir(fx.deploy());
        // The wait box is reached through a free function and does not belong to the rig, so
        // whatever an earlier test left in it is cleared here.
        setupWait().clear();
    }
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a start reads it. The retry test expects "0.0.9" back, without the newline.
    void installedBefore() { std::ofstream(fx.support() / ".installed-version") << "0.0.9\n"; }
    void setBusy() {
        app->shell().setBusy(true);
        // Runs what is queued on the main loop, so a test goes on only after the busy change has
        // been delivered.
        pumpMainPending();
    }

    // The fixture owns the application and, through it, the recorder. The two pointers below only
    // borrow and must not be used after the fixture is gone.
    test::AppFixture fx;
    JevDomoApp* app = nullptr;
    RecordingRuntime* runtime = nullptr;
};

// Inheriting the rig gives each TEST_F a fresh one. The plain TEST cases build their own, because
// they need several in one test.
class StartJevTest : public ::testing::Test, public Rig {};

// With no version marker the missing credential is not asked about. Busy stays true because the
// recorded install never ends.
TEST_F(StartJevTest, AFirstInstallStartsAtOnceEvenWithoutACredential) {
    app->setup().startJev();
    pumpMainPending();
    EXPECT_EQ(runtime->calls, (std::vector<std::string>{"clear stop marker", "pre-flight", "install"}));
    EXPECT_TRUE(app->shell().busy());
}

// The lists show the order of the guards: the busy rows lack even "clear stop marker", so that
// guard comes first, while the credential row has cleared the marker but never reaches the
// pre-flight.
TEST(StartJev, GuardsStopTheStartAndRecordOnlyUpdateAttempts) {
    struct Row {
        const char* why;
        std::function<void(Rig&)> arrange;
        bool updateAttempt;
        std::vector<std::string> calls;
    } rows[] = {
        {"busy, an update attempt", [](Rig& t) { t.setBusy(); }, true,
         {"update_blocked: the update trigger fired while another operation held the app; the health poll retries "
          "with backoff"}},
        {"busy, from the menu", [](Rig& t) { t.setBusy(); }, false, {}},
        {"no deploy folder", [](Rig& t) { t.app->supportFiles().setDeployDir(std::nullopt); }, true,
         {"update_blocked: the app could not find its installer payload", "clear stop marker", "staging trouble"}},
        {"no credential after an install", [](Rig& t) { t.installedBefore(); }, true,
         {"update_blocked: no saved MCP token or provider credential; the update waits for the operator to finish setup",
          "clear stop marker"}},
        {"the pre-flight finds trouble", [](Rig& t) { t.runtime->blocked = true; }, false,
         {"clear stop marker", "pre-flight"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // A new rig for each row, because the arranged state, such as busy or a missing folder,
        // would otherwise decide the next row too.
        Rig t;
        row.arrange(t);
        row.updateAttempt ? t.app->setup().startJevForUpdate() : t.app->setup().startJev();
        pumpMainPending();
        EXPECT_EQ(t.runtime->calls, row.calls);
        // The attempt flag is spent: a menu start right after records nothing.
        t.runtime->calls.clear();
        // Busy is the guard that writes update_blocked for an update attempt, so a flag left over
        // from the first start would show up here as a recorded call.
        t.setBusy();
        t.app->setup().startJev();
        EXPECT_TRUE(t.runtime->calls.empty());
    }
}

// The version marker makes the credential compulsory. The start stops after clearing the stop
// marker, opens the key page and leaves the app free for the operator.
TEST_F(StartJevTest, AMissingCredentialOpensTheModelStepWithItsSentence) {
    installedBefore();
    app->setup().startJev();
    pumpMainPending();
    EXPECT_EQ(app->setup().currentSetupPage(), "api-key");
    EXPECT_EQ(runtime->calls, (std::vector<std::string>{"clear stop marker"}));
    EXPECT_FALSE(app->shell().busy());
}

// The token and the finished onboarding leave the terms as the only obstacle. The empty list shows
// that this gate comes before the stop marker is cleared.
TEST_F(StartJevTest, UnacceptedTermsAfterSetUpShowTheTermsPage) {
    app->supportFiles().setMcpToken("tok");
    app->supportFiles().setOnboardingComplete(true);
    app->setup().startJev();
    pumpMainPending();
    EXPECT_TRUE(runtime->calls.empty());
    ASSERT_TRUE(app->shell().lastPage());
    EXPECT_TRUE(std::holds_alternative<TermsGatePage>(*app->shell().lastPage()));
}

// Token, accepted terms and version marker together get the start past the earlier guards. No
// painted page is reported here, so the clock alone releases the install: not at 1.4 seconds, but
// at 1.5.
TEST_F(StartJevTest, AnUpdateRunsOnceTheHoldPagePaintedOrAfterOneAndAHalfSeconds) {
    app->supportFiles().setMcpToken("tok");
    app->terms().recordAcceptance(app->terms().version());
    installedBefore();
    app->setup().startJevForUpdate();
    pumpMainPending();
    EXPECT_EQ(app->setup().currentSetupPage(), "updating");
    EXPECT_EQ(app->shell().statusText(), "Updating");
    EXPECT_TRUE(app->updates().status().updatingInFlight);
    EXPECT_EQ(runtime->calls, (std::vector<std::string>{"clear stop marker", "pre-flight"}));
    fx.scheduler.advance(1.4);
    EXPECT_EQ(runtime->calls.size(), 2u);
    fx.scheduler.advance(0.1);
    EXPECT_EQ(runtime->calls.back(), "install (update attempt)");
    // Five more seconds must not add a second install, so the count stays at three.
    fx.scheduler.advance(5);
    EXPECT_EQ(runtime->calls.size(), 3u);
}

TEST_F(StartJevTest, TryAgainRetriesTheFirstStepsOnlyForAnInstalledRuntimeWithoutAKey) {
    installedBefore();
    app->setup().handleSetupTroubleLink("trouble-retry");
    pumpMainPending();
    EXPECT_EQ(runtime->calls, (std::vector<std::string>{"retry first steps 0.0.9"}));
    EXPECT_TRUE(app->shell().busy());
    EXPECT_EQ(app->shell().statusText(), "Checking Jev");
    EXPECT_EQ(app->setup().currentSetupPage(), "getting-ready");
    // A second click while it runs does nothing.
    app->setup().handleSetupTroubleLink("trouble-retry");
    EXPECT_EQ(runtime->calls.size(), 1u);
}

TEST(StartJev, TryAgainStartsTheRuntimeBeforeAnyInstallOrWithARestorePending) {
    {
        Rig t;
        t.app->setup().handleSetupTroubleLink("trouble-retry");
        EXPECT_EQ(t.runtime->calls.back(), "install");
    }
    // The first rig is destroyed with its block before this one is built, so the two never use the
    // shared wait box at the same time.
    Rig t;
    t.installedBefore();
    // Only the path is set and no archive is created. The pending restore alone is enough to keep
    // Try again off the first-steps retry.
    test::presetRestore(t.app->restore(), [&t](RestoreState& s) { s.pendingRestoreArchive = t.fx.root / "backup.tar"; });
    t.app->setup().handleSetupTroubleLink("trouble-retry");
    EXPECT_EQ(std::count(t.runtime->calls.begin(), t.runtime->calls.end(), "retry first steps 0.0.9"), 0);
}

TEST_F(StartJevTest, RestageStartsOnlyWithAStagedPayload) {
    // The resources folder is pointed at a path that does not exist, so restaging finds no payload
    // and the deploy folder stays unset.
    test::ScopedEnv noPayload("JEV_DOMO_RESOURCES_DIR", (fx.root / "no-resources").string());
    app->supportFiles().setDeployDir(std::nullopt);
    app->setup().handleSetupTroubleLink("trouble-restage");
    EXPECT_FALSE(app->supportFiles().deployDir());
    EXPECT_EQ(std::count(runtime->calls.begin(), runtime->calls.end(), "install"), 0);

    app->supportFiles().setDeployDir(fx.deploy());
    app->setup().handleSetupTroubleLink("trouble-restage");
    EXPECT_EQ(runtime->calls.back(), "install");
}

TEST_F(StartJevTest, SettingsLinksOpenTheirPanesAndTheLetterOpensTheMailProgram) {
    auto& workspace = fake<FakeWorkspace>(fx.platform->workspace);
    // The return value tells whether the link was recognised: true for these three, false for the
    // unknown one after them.
    for (const char* host : {"trouble-wifi", "trouble-storage", "trouble-privacy"})
        EXPECT_TRUE(app->setup().handleSetupTroubleLink(host));
    EXPECT_FALSE(app->setup().handleSetupTroubleLink("trouble-elsewhere"));
    EXPECT_TRUE(workspace.called("openSettingsPane wifi"));
    EXPECT_TRUE(workspace.called("openSettingsPane storage"));
    EXPECT_TRUE(workspace.called("openSettingsPane privacy"));

    test::ScopedEnv support("JEV_DOMO_SUPPORT_EMAIL", "help@jev.test");
    // The detail carries a token and a home path on purpose, and neither may reach the letter.
    setupWait().setTrouble({"no-space", "Not enough room", "token=abc123 at /home/sam/x.log: full"});
    app->setup().handleSetupTroubleLink("trouble-write");
    ASSERT_EQ(workspace.openedURLs().size(), 1u);
    const std::string& url = workspace.openedURLs()[0];
    EXPECT_TRUE(url.starts_with("mailto:help@jev.test?subject=Jev%20setup%20stopped%3A%20no-space&body=")) << url;
    // The 6 is the length of "&body=". A failed decode gives an empty body, which the first check
    // below catches before the two absence checks could pass on it.
    const std::string body = percentDecode(url.substr(url.find("&body=") + 6)).value_or("");
    EXPECT_NE(body.find("What the app says: Not enough room\nKind: no-space\n"), std::string::npos) << body;
    EXPECT_EQ(body.find("abc123"), std::string::npos) << body;
    EXPECT_EQ(body.find("/home/sam"), std::string::npos) << body;
}

// At index 2 a stop is filed under "api", and with true as the second argument under "check". The
// second stop replaces the first, and once a token is saved the third changes nothing.
TEST_F(StartJevTest, AStopIsNotedOnlyBeforeTheRuntimeHoldsAKey) {
    runtime->progress.index = 2;
    setupFacts().clear();
    app->setup().noteSetupStopped("download-failed", false);
    EXPECT_EQ(setupFacts().held().stop, (SetupReportFacts::Stop{"api", "download-failed"}));
    app->setup().noteSetupStopped("no-space", true);
    EXPECT_EQ(setupFacts().held().stop, (SetupReportFacts::Stop{"check", "no-space"}));
    app->supportFiles().setMcpToken("tok");
    app->setup().noteSetupStopped("no-answer", false);
    EXPECT_EQ(setupFacts().held().stop, (SetupReportFacts::Stop{"check", "no-space"}));
}

TEST_F(StartJevTest, DownloadAgainLeavesTheMarkerOnlyWhileDownloading) {
    const fs::path marker = fx.support() / "native" / ".pack-download-again";
    // The download question is asked through the concrete class. A cast to a reference throws if
    // the wired set-up is of another type, so the test cannot go on with a wrong object.
    auto& setup = dynamic_cast<SetupWizard&>(app->setup());
    // Not downloading: the page is only refreshed.
    app->setup().restartSetupDownload();
    EXPECT_FALSE(fs::exists(marker));
    setBusy();
    setupWait().changeHeld([](SetupWaitHeld& held) { return held.downloading = true; });
    // Asserted first, so that the missing marker below can only be put down to the missing folder.
    ASSERT_TRUE(setup.setupIsDownloading());
    // The folder is the installer's: without it the request cannot be left.
    app->setup().restartSetupDownload();
    EXPECT_FALSE(fs::exists(marker));
    fs::create_directories(marker.parent_path());
    app->setup().restartSetupDownload();
    EXPECT_TRUE(fs::exists(marker));
    // Removed so that the last check sees only what the next call leaves.
    fs::remove(marker);
    // The unpacking note ends the download's part.
    runtime->progress.note = "Unpacking what Jev needs to run";
    app->setup().restartSetupDownload();
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace jev
