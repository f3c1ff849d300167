// A click on the model-step reminder brings the operator back to the unfinished set-up; any other click, or one
// after set-up finished, changes nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "platform/fake/fakes.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "setup/setup_wizard.h"
#include "setup/drawn_wizard.h"
#include "support/app_fixture.h"

using Json = nlohmann::json;

namespace jev {
namespace {

// An unfinished set-up resting on the model step, with a token and a draft but no page drawn and
// no window shown. The click handler is installed twice on purpose: a click must still act once,
// which the count of one drawn page in the first test confirms.
struct Clicks : test::WizardApp<test::DrawnWizard> {
    Clicks() {
        app->supportFiles().setMcpToken("token");
        app->setup().restoreUseWithDraft(Json{{"use_with_draft", {{"imports", Json::array()}, {"surfaces", {"codex"}}}}});
        app->setup().assignCurrentSetupPageQuietly("api-key");
        app->setup().installNotificationClicks();
        app->setup().installNotificationClicks();
    }
    // Pumps after the click, so the handler's queued work is done before a test looks.
    void click(const std::string& id) {
        fake<FakeNotifier>(f.platform->notifier).click(id);
        pumpMainPending();
    }
    // There may be no main window yet, which counts as not shown.
    bool windowShown() const {
        auto* window = headless<HeadlessWindowSystem>(f.platform->windows).mainWindow();
        return window && window->isVisibleOnScreen();
    }
};

// An unrelated id goes first, to show that the id is what brings the window back.
TEST(ReminderClick, AfterTheWindowClosedTheModelStepComesBack) {
    Clicks c;
    c.click("some-other-notification");
    EXPECT_TRUE(c.wizard->drawn.empty());
    EXPECT_FALSE(c.windowShown());
    c.click("jev-finish-model-step");
    EXPECT_TRUE(c.windowShown());
    ASSERT_EQ(c.wizard->drawn.size(), 1u);
    const auto step = c.wizard->lastView<Pages::ModelStepView>();
    ASSERT_TRUE(step);
    EXPECT_TRUE(step->welcomeBack);
    EXPECT_EQ(c.app->setup().currentSetupPage(), "api-key");
}

TEST(ReminderClick, AWindowShowingItsPageOnlyComesForward) {
    Clicks c;
    c.app->setup().loadApiKeyPage("", false);
    MessagePage page;
    page.title = "Choose a model";
    c.app->shell().showPage(page);
    // The web view must really hold a page before the click, since that is what makes the click
    // skip the drawing.
    ASSERT_TRUE(pumpMainUntil([&] { return c.app->shell().mainWebViewHasPage(); }));
    const std::size_t drawn = c.wizard->drawn.size();
    c.click("jev-finish-model-step");
    EXPECT_EQ(c.wizard->drawn.size(), drawn) << "the page is not drawn again";
    EXPECT_TRUE(c.windowShown());
}

// Each round breaks one condition: first set-up is complete with the token in place, then the
// token is missing with set-up unfinished.
TEST(ReminderClick, NothingOnceSetUpIsCompleteOrWithoutAKey) {
    for (const bool complete : {true, false}) {
        Clicks c;
        if (complete)
            c.app->supportFiles().setOnboardingComplete(true);
        else
            c.app->supportFiles().setMcpToken(std::nullopt);
        c.click("jev-finish-model-step");
        EXPECT_TRUE(c.wizard->drawn.empty()) << complete;
        EXPECT_FALSE(c.windowShown()) << complete;
    }
}

}  // namespace
}  // namespace jev
