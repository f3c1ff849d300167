// The main window: its creation rules, the set-up floor, chrome switches that keep the outer frame, and the
// pages drawn in its one web view.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/features/setup_api.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "platform/windows.h"
#include "pages/onboarding_shell.h"
#include "shell/shell.h"
#include "support/app_fixture.h"
#include "support/test_paths.h"

using jev::test::AppFixture;
using jev::test::ScopedEnv;

namespace {

// Runs the product's shell on the headless platform, where windows, web views and scripts are
// recorded instead of drawn. A test calls makeShell first, then sets what the shell will read
// (token, saved values, scripted answers), shows a window or page, and pumps the main loop so that
// queued work runs. What happened is read from the window, the view or the shared recorder, whose
// positions also prove order. The resources folder is set in the environment before the shell is
// made.
struct ShellFixture : AppFixture {
    ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    jev::Shell* shell = nullptr;

    // The product's own shell, as the wiring builds it.
    jev::Shell& makeShell() {
        make();
        shell = &dynamic_cast<jev::Shell&>(app->shell());
        return *shell;
    }
    // Follows the web view pointer without a check, so it may be called only once the view exists.
    // That is why the waits below test webView() first.
    jev::HeadlessWebView& view() { return dynamic_cast<jev::HeadlessWebView&>(*shell->webView()); }
};

}  // namespace

TEST(MainWindow, FirstLaunchInSetUpIsClassicWithTheSetUpFloor) {
    ShellFixture f;
    auto& shell = f.makeShell();
    // A name of nothing but white space counts as no name, so the title falls back to "Jev".
    f.app->setup().setIdentity({.jevName = "  \n"});
    shell.showWindow();
    auto* w = shell.window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title(), "Jev");
    EXPECT_EQ(w->contentSize(), (jev::Size{1024, 780}));
    EXPECT_EQ(w->minContentSize(), (jev::Size{960, 760}));
    EXPECT_EQ(w->chrome(), jev::WindowChrome::classic);
    EXPECT_EQ(f.platform->host->activationPolicy(), jev::ActivationPolicy::regular);
    EXPECT_EQ(f.view().zoom(), 1.0);
    EXPECT_TRUE(f.script.recorder.contains("window.show"));
    // A second call makes no second window.
    shell.showWindow();
    EXPECT_EQ(f.script.recorder.count("window.create "), 1u);
}

TEST(MainWindow, SmallSavedFrameIsResetOnlyDuringSetUp) {
    for (bool tokenSaved : {false, true}) {
        ShellFixture f;
        // The title bar takes 28 of the 728, which leaves a content of 900x700. Both sides are
        // under the 960x760 floor, so during set-up the frame is replaced by the default 1024x780.
        f.script.savedFrames["JevLanternWindow"] = jev::Rect{10, 10, 900, 728};  // 900x700 content + title bar
        auto& shell = f.makeShell();
        // A saved token is what lifts the floor here, and it has to be there before showWindow,
        // where the restored frame is judged. With it the 900x700 content is kept.
        if (tokenSaved) f.app->supportFiles().setMcpToken("tok");
        jev::LogCapture log;
        shell.showWindow();
        const bool reset = log.contains("[lantern-frame] restored 900x700 is under the onboarding floor; reset to 1024x780");
        EXPECT_EQ(reset, !tokenSaved);
        EXPECT_EQ(shell.window()->contentSize(), tokenSaved ? (jev::Size{900, 700}) : (jev::Size{1024, 780}));
    }
}

TEST(MainWindow, ChromeSwapsKeepTheOuterFrameAndLogTheContentChange) {
    ShellFixture f;
    auto& shell = f.makeShell();
    f.app->supportFiles().setMcpToken("tok");
    shell.showWindow();
    const jev::Rect frame = shell.window()->frame();
    jev::LogCapture log;
    // The outer frame stays the same while the content takes over the title bar's 28 points: 780
    // becomes 808, and the classic chrome gives them back.
    shell.applyLanternChrome();
    EXPECT_EQ(shell.window()->frame().width, frame.width);
    EXPECT_EQ(shell.window()->frame().height, frame.height);
    EXPECT_TRUE(log.contains("[lantern-frame] lantern chrome changed content 1024x780 to 1024x808"));
    shell.applyClassicChrome();
    EXPECT_TRUE(log.contains("[lantern-frame] classic chrome changed content 1024x808 to 1024x780"));
    // Emptied so that the lines of the two real switches cannot be taken for a line from the
    // repeated call.
    log.clear();
    shell.applyClassicChrome();  // already classic: nothing to say
    EXPECT_FALSE(log.contains("[lantern-frame]"));
}

TEST(MainWindow, StoredZoomAboveZeroIsUsed) {
    // Zero is the edge and is refused like -2.0, both giving 1.0; 1.25 is used as stored. The
    // value is set before the shell is made.
    for (double stored : {0.0, -2.0, 1.25}) {
        ShellFixture f;
        f.defaults->set("jevLanternTextZoom", stored);
        auto& shell = f.makeShell();
        shell.showWindow();
        EXPECT_EQ(f.view().zoom(), stored > 0 ? stored : 1.0) << stored;
    }
}

TEST(MainWindow, LosingTheFocusTellsThePage) {
    ShellFixture f;
    auto& shell = f.makeShell();
    shell.showWindow();
    auto& window = dynamic_cast<jev::HeadlessMainWindow&>(*shell.window());
    window.resignKeyToOtherApp();
    // The script is sent from queued work, so the view has nothing to show for it until the loop
    // has run.
    jev::pumpMainPending();
    ASSERT_FALSE(f.view().scripts().empty());
    EXPECT_EQ(f.view().scripts().back(), "window.dispatchEvent(new Event('jev-window-inactive'));");
}

TEST(MainWindow, ShowsTheMessagePageEscapingTheDetailAndTheLinks) {
    ShellFixture f;
    auto& shell = f.makeShell();
    // The body is taken as markup and arrives unchanged, so whoever writes it must escape any
    // plain text in it. The detail, the link's title and its address are escaped by the page, the
    // address too: "a=1&b=2" becomes "a=1&amp;b=2".
    shell.showPage(jev::MessagePage{"Could not start", "<p>Body <b>bold</b></p>", "a < b & c",
                                    {{"Try <again>", "jevdomo://start?a=1&b=2", jev::ActionStyle::primary}}});
    ASSERT_TRUE(jev::pumpMainUntil([&] { return shell.webView() && !f.view().html().empty(); }));
    const std::string& html = f.view().html();
    EXPECT_NE(html.find("<p>Body <b>bold</b></p>"), std::string::npos);
    EXPECT_NE(html.find("a &lt; b &amp; c"), std::string::npos);
    EXPECT_NE(html.find("<a class=\"jev-btn primary\" href=\"jevdomo://start?a=1&amp;b=2\">Try &lt;again&gt;</a>"),
              std::string::npos);
    // No placeholder of the template may be left unfilled.
    EXPECT_EQ(html.find("__JEV_"), std::string::npos);
    // The remembered page holds the texts as they were given; escaping belongs to the drawn HTML
    // only.
    EXPECT_EQ(shell.lastPage(), jev::Page(jev::MessagePage{"Could not start", "<p>Body <b>bold</b></p>", "a < b & c",
                                                          {{"Try <again>", "jevdomo://start?a=1&b=2"}}}));
}

TEST(MainWindow, OnboardingLoadsTheShellThenRedrawsInPlace) {
    ShellFixture f;
    auto& shell = f.makeShell();
    const jev::WelcomePage payload{"Jev", "jev.app"};
    shell.showPage(payload);
    ASSERT_TRUE(jev::pumpMainUntil([&] { return shell.webView() && !f.view().html().empty(); }));
    EXPECT_NE(f.view().html().find("window.jevRender"), std::string::npos);
    // Once the shell is loaded the page answers the probe, and the next page is drawn without a reload.
    f.script.answerScript("typeof window.jevRender", jev::ScriptResult::value("\"function\""));
    // Counted after the first load, so an equal count at the end proves that the second page came
    // without another.
    const auto loads = f.script.recorder.count("webview.loadHTML");
    shell.showPage(payload);
    ASSERT_TRUE(jev::pumpMainUntil([&] {
        // The opening bracket matters: the probe also names jevRender but does not call it, and
        // must not end the wait.
        for (const auto& s : f.view().scripts())
            if (s.find("jevRender(") != std::string::npos) return true;
        return false;
    }));
    EXPECT_EQ(f.script.recorder.count("webview.loadHTML"), loads);
}

// Outside text in a set-up page (here the name) must not close the shell's script element, and the page must
// still read the very same payload.
TEST(MainWindow, OnboardingPayloadCannotCloseTheShellScript) {
    ShellFixture f;
    auto& shell = f.makeShell();
    const jev::TermsGatePage terms{std::nullopt, "</script><script>window.owned = 1</script>", "2026-01-01"};
    // Built by the shell page's own function from the same page, so the test can ask for exactly
    // this text both in the loaded document and in the redraw call.
    const std::string payload = jev::OnboardingShell::payloadFor(JEV_TEST_RESOURCES_DIR, terms);
    shell.showPage(terms);
    ASSERT_TRUE(jev::pumpMainUntil([&] { return shell.webView() && !f.view().html().empty(); }));
    const std::string& page = f.view().html();
    EXPECT_EQ(page.find("</script><script>window.owned"), std::string::npos);
    EXPECT_NE(page.find(payload), std::string::npos);

    // Once the shell is loaded, the redraw call carries the same escaped text.
    f.script.answerScript("typeof window.jevRender", jev::ScriptResult::value("\"function\""));
    shell.showPage(terms);
    std::string redraw;
    ASSERT_TRUE(jev::pumpMainUntil([&] {
        for (const auto& s : f.view().scripts())
            if (s.find("jevRender(") != std::string::npos) redraw = s;
        return !redraw.empty();
    }));
    // Compared whole, so nothing may stand before or after the one call.
    EXPECT_EQ(redraw, "window.jevRender(" + payload + ");");
}

TEST(MainWindow, ComeForwardOnceDrawnOnAVisibleWindowRunsAtOnceWithoutFading) {
    ShellFixture f;
    auto& shell = f.makeShell();
    f.app->supportFiles().setMcpToken("tok");
    shell.showWindow();
    // Drops the records of the first showing, so the checks below see only what coming forward
    // does.
    f.script.recorder.clear();
    int runs = 0;
    // The callback is queued even though the window is already visible: the count is still 0 when
    // the call returns and 1 after the loop has run. With no paint to wait for, neither the
    // opacity nor the animation frames are touched.
    shell.comeForwardOnceDrawn([&] { ++runs; });
    EXPECT_EQ(runs, 0) << "never inside the caller's stack";
    jev::pumpMainPending();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(f.script.recorder.contains("setOpacity"));
    EXPECT_FALSE(f.script.recorder.contains("callAsync"));
}

TEST(MainWindow, ComeForwardOnceDrawnOnAHiddenWindowWaitsForThePaintAndRunsOnce) {
    ShellFixture f;
    auto& shell = f.makeShell();
    f.app->supportFiles().setMcpToken("tok");
    shell.showWindow();
    // The window exists and has been shown before, so this covers bringing it back rather than its
    // creation.
    shell.hideMainWindow();
    f.script.recorder.clear();
    int runs = 0;
    shell.comeForwardOnceDrawn([&] { ++runs; });
    jev::pumpMainUntil([&] { return runs > 0; });
    EXPECT_EQ(runs, 1);
    // Shown see-through, asked for two animation frames, then made opaque.
    const auto fade = f.script.recorder.find("setOpacity 0");
    // Each search starts where the one before it ended, so the four steps are checked for their
    // order and not just their presence.
    const auto show = f.script.recorder.find("show", fade);
    const auto frames = f.script.recorder.find("callAsync", show);
    const auto opaque = f.script.recorder.find("setOpacity 1", frames);
    EXPECT_NE(fade, std::string::npos);
    EXPECT_NE(show, std::string::npos);
    EXPECT_NE(frames, std::string::npos);
    EXPECT_NE(opaque, std::string::npos);
    EXPECT_TRUE(shell.window()->isVisibleOnScreen());
    // The fallback arrives as well: nothing runs twice.
    f.scheduler.advance(0.6);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(f.script.recorder.count("setOpacity 1"), 1u);
}

TEST(MainWindow, ShowSetupDrawsTheSetUpPageInTheClassicChrome) {
    for (bool setUpDone : {false, true}) {
        SCOPED_TRACE(setUpDone ? "set-up complete" : "in set-up");
        ShellFixture f;
        auto& shell = f.makeShell();
        f.app->supportFiles().setMcpToken("tok");
        f.app->supportFiles().setOnboardingComplete(setUpDone);
        shell.showWindow();
        // Puts the window in the other chrome first, so finding it classic afterwards proves that
        // showSetup switched it.
        shell.applyLanternChrome();
        shell.showSetup();
        jev::pumpMainPending();
        EXPECT_EQ(shell.window()->chrome(), jev::WindowChrome::classic);
        EXPECT_TRUE(shell.window()->isVisibleOnScreen());
        // In set-up the current set-up page (the welcome page) is drawn; once complete the ready page owns the
        // window.
        EXPECT_EQ(f.view().html().find("page-welcome") != std::string::npos, !setUpDone);
    }
}

// The model step asks for its next page to be revealed once drawn: with the window off screen the page is
// redrawn first (its card not yet ready) and the window comes forward only after that.
TEST(MainWindow, RevealOnNextStepRedrawsBeforeTheHiddenWindowComesForward) {
    for (bool hidden : {true, false}) {
        SCOPED_TRACE(hidden ? "window off screen" : "window on screen");
        ShellFixture f;
        auto& shell = f.makeShell();
        const jev::WelcomePage payload{"Jev", "jev.app"};
        shell.showPage(payload);
        // The first page has to be loaded before the second is shown, because only a loaded page
        // can be redrawn in place.
        ASSERT_TRUE(jev::pumpMainUntil([&] { return shell.webView() && !f.view().html().empty(); }));
        if (hidden) shell.hideMainWindow();
        f.script.answerScript("typeof window.jevRender", jev::ScriptResult::value("\"function\""));
        // The request waits in the set-up session until the next page is shown, so it must be made
        // before the second showPage, which uses it up.
        f.app->setup().requestRevealOnNextStep();
        // From here the recorder holds only the second page, so the first positions of the redraw
        // and of the showing can be compared.
        f.script.recorder.clear();
        shell.showPage(payload);
        // The redraw has two forms: a plain call when the window is on screen, and one that first
        // resets the card when it is hidden.
        ASSERT_TRUE(jev::pumpMainUntil([&] { return f.script.recorder.contains("evaluate window.jevRender") ||
                                                     f.script.recorder.contains("evaluate document.getElementById"); }));
        // The redraw alone is not the end for a hidden window, which comes forward only later.
        jev::pumpMainUntil([&] { return shell.window()->isVisibleOnScreen(); });
        EXPECT_FALSE(f.app->setup().session().revealOnNextStep) << "the shell consumes the request";
        const auto redraw = f.script.recorder.find("jevRender");
        const auto shown = f.script.recorder.find("window.show");
        ASSERT_NE(redraw, std::string::npos);
        ASSERT_NE(shown, std::string::npos);
        EXPECT_TRUE(shell.window()->isVisibleOnScreen());
        if (hidden) {
            EXPECT_GT(shown, redraw) << "the window came forward before the page was drawn";
            bool cardReset = false;
            // Looks for a script that starts with this text. The reset and the redraw are sent as
            // one script, so the card loses its ready mark in the same step that draws the new
            // page.
            for (const auto& script : f.view().scripts())
                if (script.rfind("document.getElementById('card').removeAttribute('data-ready');window.jevRender(", 0) == 0)
                    cardReset = true;
            EXPECT_TRUE(cardReset) << "the card is drawn anew, not shown as it was";
            EXPECT_TRUE(f.script.recorder.contains("setOpacity 0"));
        } else {
            // A window already on screen has nothing stale to hide, so it is shown first and
            // redrawn after, with its card left alone.
            EXPECT_LT(shown, redraw);
            EXPECT_FALSE(f.script.recorder.contains("removeAttribute"));
        }
    }
}
