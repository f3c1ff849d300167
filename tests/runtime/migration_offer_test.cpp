// The Docker-to-native offer: its page words with the display name escaped, and the once-per-version rule.
#include <gtest/gtest.h>

#include <fstream>

#include "support/owned_state_seam.h"
#include "wiring/app_runtime_host.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/files.h"
#include "app/jev_domo_app.h"
#include "failure_test_support.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "pages/runtime_pages.h"
#include "runtime/runtime.h"
#include "support/app_fixture.h"
#include "support/test_paths.h"

using jev::test::AppFixture;
using jev::test::RecordingShell;

// The page builder is called directly, with no application behind it. The name holds <, & and >,
// so each of the three escapes has to show up in the title, the lead and the body.
TEST(MigrationOffer, PageWordsWithTheNameEscaped) {
    auto page = jev::Pages::migrationOfferPage(jev::MigrationOfferView{"<Ann & Bo>"});
    const std::string n = "&lt;Ann &amp; Bo&gt;";
    EXPECT_EQ(page.title, n + " can now run without Docker.");
    EXPECT_EQ(page.lead, n +
                             " currently keeps its memory in Docker. Moved onto Jev's own runtime, it starts faster, "
                             "updates in seconds, and Docker Desktop is no longer needed.");
    EXPECT_EQ(page.body,
              "  <div class=\"signal\"><span>Move now copies everything across: every memory, your documents, and "
              "your sign-in. It usually takes a few minutes, and " +
                  n +
                  " is briefly unavailable while it moves.</span></div>\n"
                  "  <div class=\"signal\"><span>A backup is written first, and the Docker data stays untouched for at "
                  "least 30 days in case you want to switch back.</span></div>\n"
                  "  <div class=\"signal\"><span>Not now keeps " +
                  n + " on Docker exactly as it is. The offer returns after the next update.</span></div>");
    // A search over the three joined texts catches a raw name in any of them, wherever it stands.
    EXPECT_EQ((page.title + page.lead + page.body).find("<Ann"), std::string::npos);
    EXPECT_EQ(page.eyebrow, "Runtime");
    EXPECT_EQ(page.primaryTitle, "Move now");
    EXPECT_EQ(page.primaryURL, "jevdomo://migrate-native");
    EXPECT_EQ(page.backTitle, "Not now");
    EXPECT_EQ(page.backURL, "jevdomo://ready");
    EXPECT_FALSE(page.backIsButton);
    EXPECT_FALSE(page.lights);
    EXPECT_TRUE(page.detail.empty());
    EXPECT_TRUE(page.log.empty());
    EXPECT_FALSE(page.strip) << "the offer comes after set-up, off the set-up road";
}

// The page the shell is given carries the name escaped once: "A<B" reads "A&lt;B", never "A&amp;lt;B".
TEST(MigrationOffer, TheTitleShowsTheNameAsGiven) {
    AppFixture fixture;
    // The override has to be in place before make() builds the application below.
    jev::test::ScopedEnv resources("JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR));
    jev::JevDomoApp& app = fixture.make();
    jev::test::presetSession(app.setup(), [&](jev::SetupSession& s) { s.jevName = "A<B"; });
    app.runtime().loadMigrationOfferPage();
    // Queued main-loop work has to run before the shell's last page is read.
    jev::pumpMainPending();
    ASSERT_TRUE(app.shell().lastPage());
    const auto& page = std::get<jev::SetupShellPage>(*app.shell().lastPage());
    EXPECT_EQ(page.title, "A&lt;B can now run without Docker.");
    // The given name has no ampersand, so an "&amp;" here could only come from escaping "A&lt;B" a
    // second time.
    EXPECT_EQ(page.title.find("&amp;"), std::string::npos);
}

// Pairs the wired runtime with a recording shell over a staged deploy directory whose .env meets
// the offer's conditions. Tests then change one condition at a time and read the outcome from the
// recorded pages and the marker file.
class MigrationOfferTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = &fixture.make([this](jev::JevDomoApp& a, jev::Features& features) {
            auto s = std::make_unique<RecordingShell>();
            // The raw pointer is taken before the move, since the features own the shell
            // afterwards. It is valid only as long as they keep it.
            shell = s.get();
            features.shell = std::move(s);
            features.runtime = jev::makeWiredRuntime(a);
        });
        fixture.stageDeploy(env);
        app->supportFiles().setDeployDir(fixture.deploy());
        // An ofstream does not create directories, so without this the tests' own marker writes
        // would fail silently.
        std::filesystem::create_directories(app->launch().migrationOfferedMarkerURL().parent_path());
        // A known starting status lets a test show that the offer leaves it alone.
        app->shell().setStatus("Idle");
        jev::pumpMainPending();
    }
    // The placeholder tells a missing marker from an empty one.
    std::string marker() { return jev::readFile(app->launch().migrationOfferedMarkerURL()).value_or("(none)"); }
    // Runs the application's check; answers whether it showed the offer page.
    bool offered() {
        // The main loop is not pumped here, so only a page recorded before the check returns
        // counts as an offer.
        const auto before = shell->pages.size();
        app->launch().maybeOfferMigration();
        return shell->pages.size() > before;
    }

    // Both lines are needed for an offer: the refusal cases drop or change one of them and expect
    // no page.
    std::string env = "JEV_DOMO_RUNTIME=docker\nJEV_DEDOCKER_OFFER=1\n";
    AppFixture fixture;
    jev::JevDomoApp* app = nullptr;
    RecordingShell* shell = nullptr;
};

TEST_F(MigrationOfferTest, OfferedOncePerVersion) {
    // A blank name falls back to "Jev", which the expected page below is built with.
    jev::test::presetSession(app->setup(), [&](jev::SetupSession& s) { s.jevName = " "; });
    EXPECT_TRUE(offered());
    jev::pumpMainPending();
    // The marker holds the bare version, without a line end.
    EXPECT_EQ(marker(), app->supportFiles().bundledAppVersion());
    EXPECT_EQ(shell->windowShown, 1);
    ASSERT_EQ(shell->pages.size(), 1u);
    EXPECT_EQ(shell->setupPage(0), jev::Pages::migrationOfferPage(jev::MigrationOfferView{"Jev"}));
    EXPECT_EQ(app->setup().currentSetupPage(), "installing");
    EXPECT_EQ(app->shell().statusText(), "Idle");

    // The marker now equals the bundled version, so the second check stays silent.
    EXPECT_FALSE(offered());
    // A marker with a line end still holds this version.
    std::ofstream(app->launch().migrationOfferedMarkerURL()) << app->supportFiles().bundledAppVersion() << "\n";
    EXPECT_FALSE(offered());
    // Another version's marker: the offer returns after an update.
    std::ofstream(app->launch().migrationOfferedMarkerURL()) << "0.0.1\n";
    EXPECT_TRUE(offered());
    EXPECT_EQ(shell->pages.size(), 2u);
    // The .env is never touched by the offer.
    EXPECT_EQ(jev::readFile(fixture.deploy() / ".env"), env);
}

// Each case starts from a state that would be offered and breaks one condition, so a refusal
// points to that condition.
TEST_F(MigrationOfferTest, NotOfferedWhenAConditionFails) {
    struct Case {
        const char* name;
        std::string env;
        bool updating;
    } cases[] = {
        {"native mode", "JEV_DEDOCKER_OFFER=1\n", false},
        {"explicit native", "JEV_DOMO_RUNTIME=native\nJEV_DEDOCKER_OFFER=1\n", false},
        {"no offer switch", "JEV_DOMO_RUNTIME=docker\n", false},
        {"switch not 1", "JEV_DOMO_RUNTIME=docker\nJEV_DEDOCKER_OFFER=yes\n", false},
        {"updating", env, true},
    };
    for (const auto& c : cases) {
        fixture.stageDeploy(c.env);
        // The flag is set both ways on every pass, so no case inherits it from the one before.
        c.updating ? app->updates().noteUpdateStarted() : app->updates().noteUpdateFinished();
        EXPECT_FALSE(offered()) << c.name;
        // A refusal must leave no marker, or it would use up this version's offer before anyone
        // had seen it.
        EXPECT_EQ(marker(), "(none)") << c.name;
    }
    // Restores the conditions the loop changed, leaving the busy shell as the one reason to
    // refuse.
    app->updates().noteUpdateFinished();
    fixture.stageDeploy(env);
    app->shell().setBusy(true);
    // Busy changes are queued on the main loop, so the check would otherwise run before this one
    // lands.
    jev::pumpMainPending();
    EXPECT_FALSE(offered());
    // Covers the whole test: none of the refused checks, nor the set-up, recorded a page.
    EXPECT_TRUE(shell->pages.empty());
}
