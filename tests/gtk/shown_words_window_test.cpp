// The use-with page, the set-up trouble pages and the tool failures page in a real web view read in this desktop's
// words: the text WebKit lays out for the operator (innerText) names no other desktop's things. Pictures are kept
// for the reader of the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/features/setup_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "gtk_world.h"
#include "pages/runtime_pages.h"
#include "runtime/install_run.h"
#include "runtime/setup_trouble_words.h"
#include "setup/setup_wizard.h"
#include "shell/shell.h"
#include "support/foreign_words.h"
#include "windowed_app.h"
#include "wiring/app_setup_host.h"

namespace jev::test {
namespace {

namespace STW = SetupTroubleWords;

// The wizard with nothing found on this computer.
class EmptyHomeWizard final : public SetupWizard {
public:
    using SetupWizard::SetupWizard;
    // Detection is answered with empty lists, so the pages read the same whichever tools the
    // computer running the test has installed.
    std::vector<SourceOption> detectedSources() override { return {}; }
    std::vector<SourceOption> detectedSurfaces() override { return {}; }
    void detectSetupEnvironment(bool, bool) override {}
};

void expectLinuxWords(WindowedApp& w, const std::string& page) {
    const std::string shown = w.text("document.body.innerText");
    // An empty page holds no foreign words and would pass the loop below, so a page with no text
    // has to count as a failure of its own.
    EXPECT_FALSE(shown.empty()) << page;
    // Each hit is reported separately and without stopping, so one run lists all the wrong words
    // of a page.
    for (const auto& hit : foreignWordsIn(shown)) ADD_FAILURE() << page << ": " << hit;
}

// Walks one window through the use-with page, five trouble pages and the failures page. Each
// heading is waited for before the text is read, as the words of the page before would otherwise
// be checked again.
TEST(GtkShownWords, UseWithTroubleAndFailuresPagesReadInLinuxWords) {
    JEV_REQUIRE_DISPLAY();
    SetupWizard* wizard = nullptr;
    Overrides overrides;
    // The app owns the wizard; the raw pointer kept here reaches the methods that are called on
    // the wizard directly. It stays null until the app runs this factory and must not be used once
    // the app is gone.
    overrides.setup = [&wizard](JevDomoApp& app) {
        auto w = std::make_unique<EmptyHomeWizard>(wiredSetupParts(app));
        wizard = w.get();
        return std::unique_ptr<SetupApi>(std::move(w));
    };
    WindowedApp w(std::move(overrides));
    const int status = w.run([&] {
        w.app->supportFiles().setOnboardingComplete(false);
        w.app->supportFiles().setMcpToken("token");
        w.shell->showWindow();

        wizard->loadUseWithPage("");
        ASSERT_TRUE(w.waitForHeading("Use Jev with\xE2\x80\xA6"));
        expectLinuxWords(w, "use-with");
        w.keepPicture("words-use-with.png");

        const std::string jev = w.app->displayName();
        // The picture name also labels the failures of its row. The starred calls can come back
        // empty, so their inputs must be ones that do give a trouble, such as 900,000,000 for the
        // no-space row.
        const struct {
            const char* picture;
            STW::Trouble trouble;
        } troubles[] = {
            {"words-trouble-no-space.png", *STW::preflight(jev, 900'000'000, true)},
            {"words-trouble-offline.png", *STW::preflight(jev, std::nullopt, false)},
            {"words-trouble-in-the-way.png", STW::inTheWay(jev)},
            {"words-trouble-wrong-processor.png", *STW::installTrouble("JEV_NATIVE_PACK_WRONG_ARCH: arm64\n", jev, false)},
            {"words-trouble-unpack.png", STW::unpack("the archive ended early", jev)},
        };
        for (const auto& t : troubles) {
            w.app->shell().showPage(Pages::runtimePage(setupTroubleView(
                t.trouble, "JEV_NATIVE_PACK: details for support", "jevdomo://trouble-retry", false, jev, "jevdomo://soul")));
            // The trouble's own title is the sign that its page has arrived, so two rows in
            // succession must not share a title.
            ASSERT_TRUE(w.waitForHeading(t.trouble.title)) << t.picture;
            expectLinuxWords(w, t.picture);
            w.keepPicture(t.picture);
        }

        // A tool whose settings file refused the change, and one that is not installed.
        wizard->recordOnboardingSurfaceOutcome(
            {{"codex", false, "Codex failed: permission denied writing " + (w.dir / "home").string() + "/.codex/config.toml"},
             {"cursor", false, "Cursor failed: no such file or directory"}},
            {}, {"codex", "cursor"}, false);
        // The page is built from the outcome recorded just before, so the two calls have to stay
        // in this order.
        wizard->loadSurfaceConnectionFailuresPage();
        ASSERT_TRUE(w.waitForHeading("Some tools are not connected yet."));
        const std::string rows = w.text("document.querySelector('.ob5-trouble-rows').innerText");
        // The recorded message said "permission denied writing"; finding this phrase instead shows
        // that the raw error was put into the operator's words.
        EXPECT_NE(rows.find("permissions did not let"), std::string::npos) << rows;
        expectLinuxWords(w, "tool failures");
        w.keepPicture("words-tool-failures.png");
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
