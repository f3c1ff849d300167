// The main window's close and focus rules, the model-step reminder on the manual clock (once only, withdrawn on
// focus, armed again at launch while still due), and the Dock and open-at-login answers to pages.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/features/setup_api.h"
#include "app/desktop_presence.h"
#include "app/launch.h"
#include "app/running_program.h"
#include "platform/app_host.h"
#include "platform/defaults.h"
#include "platform/fake/fakes.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "platform/windows.h"
#include "shell/model_reminder.h"
#include "shell/shell.h"
#include "shell/window_delegate.h"
#include "support/app_fixture.h"
#include "support/loopback_port.h"
#include "support/owned_state_seam.h"
#include "neighbour_recorders.h"
#include "support/test_paths.h"

using jev::test::AppFixture;
using jev::test::ScopedEnv;

namespace {

// The stored value is the reminder's due time in seconds on the scheduler's clock. The tests read
// it to check scheduling and also write it beforehand to stand in for an earlier run.
constexpr const char* kReminderKey = "jevModelStepReminderAt";

// Builds the application with recording runtime and capture services and shows its window, so a
// test starts from a visible window on a chosen set-up page. The defaults give a token, unfinished
// set-up and the model step's page.
struct WindowFixture : AppFixture {
    // Being a member, this is set before the constructor body builds the application.
    ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    jev::Shell* shell = nullptr;
    // Both recorders append here, so one comparison checks the order across runtime and capture
    // together.
    jev::test::Calls calls;

    // A set-up in the given state; the runtime's port answers nothing and its engine poll stays quiet.
    explicit WindowFixture(bool token = true, bool setupComplete = false, const std::string& page = "api-key") {
        // The port goes into the deploy directory's .env before make runs, so it is already there
        // when the application is built.
        stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(jev::test::unusedLoopbackPort()) + "\n");
        make([this](jev::JevDomoApp&, jev::Features& features) {
            features.runtime = std::make_unique<jev::test::RecordingRuntime>(calls);
            features.capture = std::make_unique<jev::test::RecordingCapture>(calls);
        });
        app->supportFiles().setDeployDir(deploy());
        shell = &dynamic_cast<jev::Shell&>(app->shell());
        // Token, set-up flag and page are put in place before showWindow, so the window opens on
        // the finished state; the pump then runs what showing it queued.
        if (token) app->supportFiles().setMcpToken("tok");
        app->supportFiles().setOnboardingComplete(setupComplete);
        jev::test::presetSession(app->setup(), [&](jev::SetupSession& s) { s.currentSetupPage = page; });
        shell->showWindow();
        jev::pumpMainPending();
    }
    // Valid only once showWindow has created the window. The cast to a reference throws when the
    // window is not the headless kind, which fails the test at once.
    jev::HeadlessMainWindow& window() { return dynamic_cast<jev::HeadlessMainWindow&>(*shell->window()); }
    jev::HeadlessWebView& view() { return dynamic_cast<jev::HeadlessWebView&>(*shell->webView()); }
    jev::FakeNotifier& notifier() { return jev::fake<jev::FakeNotifier>(platform->notifier); }
    // The reminders shown (other notices are not this test's business).
    std::vector<jev::NotificationRequest> reminders() {
        std::vector<jev::NotificationRequest> out;
        for (const auto& post : notifier().posts())
            if (post.id == "jev-finish-model-step") out.push_back(post);
        return out;
    }
    // Same unit and epoch as the stored due time, so a test can compare the two directly, as in
    // closedAt + 10800.
    double now() const { return std::chrono::duration<double>(scheduler.now().time_since_epoch()).count(); }
    std::optional<double> storedAt() const { return defaults->number(kReminderKey); }
    // Returns the window's answer to the close request, but pumps first, so effects the close
    // queued are visible to the checks that follow.
    bool close() {
        const bool closed = window().requestClose();
        jev::pumpMainPending();
        return closed;
    }
    // Counts scripts equal to the whole text; one that merely contains it does not count. The cast
    // is there because view() is not const.
    std::size_t scriptCount(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& s : const_cast<WindowFixture*>(this)->view().scripts()) n += s == text;
        return n;
    }
};

}  // namespace

// The table fixes the precedence. A running dream refuses whatever the other flags say; then a
// missing token gives hideOnly. With a token, unfinished set-up is resident even without accepted
// terms, while after set-up the terms decide: accepted is resident, otherwise hideOnly.
TEST(WindowClose, Decisions) {
    using jev::CloseOutcome;
    const struct {
        bool dream, token, complete, terms;
        CloseOutcome expected;
    } cases[] = {
        {true, true, false, true, CloseOutcome::refuse},
        {true, false, false, false, CloseOutcome::refuse},
        {false, false, false, false, CloseOutcome::hideOnly},
        {false, false, true, true, CloseOutcome::hideOnly},
        {false, true, false, false, CloseOutcome::resident},
        {false, true, true, true, CloseOutcome::resident},
        {false, true, true, false, CloseOutcome::hideOnly},
    };
    // The four flags are printed as digits, so a failure reading 0110 points at the row with token
    // and finished set-up but no accepted terms.
    for (const auto& c : cases)
        EXPECT_EQ(jev::decideClose({c.dream, c.token, c.complete, c.terms}), c.expected)
            << c.dream << c.token << c.complete << c.terms;
}

// The hideOnly outcome seen from outside: the close succeeds, yet no status item, state polling or
// reminder follows and the Dock icon stays.
TEST(WindowClose, DuringSetUpWithoutATokenTheWindowOnlyHides) {
    WindowFixture f(false, false, "welcome");
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.window().isVisibleOnScreen());
    EXPECT_FALSE(f.shell->hasStatusItem());
    EXPECT_FALSE(f.app->launch().jevStatePolling());
    EXPECT_EQ(f.platform->host->activationPolicy(), jev::ActivationPolicy::regular);
    EXPECT_TRUE(f.reminders().empty());
    // Without a tray host it is minimised instead, so it stays in the task bar.
    f.window().present();
    jev::headless<jev::HeadlessTray>(f.platform->tray).setHostAvailable(false);
    EXPECT_TRUE(f.close());
    // A minimised window also counts as not visible, so the recorded iconify call is what tells
    // this case from plain hiding.
    EXPECT_FALSE(f.window().isVisibleOnScreen());
    EXPECT_TRUE(f.script.recorder.contains("iconify"));
}

// With this fixture's token and unfinished set-up a close would normally make the application
// resident; the running first dream alone turns it into a refusal. The page is then not told to
// rest and polling does not start.
TEST(WindowClose, WhileTheFirstDreamRunsTheWindowStays) {
    WindowFixture f;
    jev::test::presetSession(f.app->setup(), [](jev::SetupSession& s) { s.firstDreamRunning = true; });
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(f.window().isVisibleOnScreen());
    EXPECT_EQ(f.scriptCount(jev::WindowDelegate::kRestScript), 0u);
    EXPECT_FALSE(f.app->launch().jevStatePolling());
}

TEST(WindowClose, AfterSetUpWithoutTheDockIconTheAppGoesToTheTray) {
    WindowFixture f(true, true, "ready");
    // Finished set-up needs the current terms accepted as well; without this line the decision
    // would be hideOnly and no status item would appear.
    f.app->terms().recordAcceptance(f.app->terms().version());
    f.defaults->setBool("jevKeepDockIcon", false);
    EXPECT_TRUE(f.close());
    EXPECT_EQ(f.scriptCount(jev::WindowDelegate::kRestScript), 1u);
    EXPECT_TRUE(f.shell->hasStatusItem());
    EXPECT_EQ(f.platform->host->activationPolicy(), jev::ActivationPolicy::accessory);
    EXPECT_TRUE(f.app->launch().jevStatePolling());
    // The resident polling starts capture's timers of the sweep and the calendar reader.
    f.scheduler.advance(90);
    // The comparison covers the whole list, so it also shows that neither recorder noted anything
    // else.
    EXPECT_EQ(f.calls, (jev::test::Calls{"startSessionSweep", "startCalendarReader"}));
    // Four hours is past the three-hour delay, so a reminder scheduled by the close would have
    // shown by now.
    f.scheduler.advance(4 * 3600);
    EXPECT_TRUE(f.reminders().empty()) << "no reminder after set-up";
}

TEST(ModelStepReminder, ClosingOnTheModelStepRemindsOnceThreeHoursLater) {
    WindowFixture f;
    // A name of spaces only counts as no name, so the title below falls back to Jev.
    f.app->setup().setIdentity({.jevName = "   "});
    const double closedAt = f.now();
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(f.shell->hasStatusItem());
    EXPECT_EQ(f.platform->host->activationPolicy(), jev::ActivationPolicy::regular) << "the Dock icon stays";
    EXPECT_TRUE(f.app->launch().jevStatePolling());
    // The delay is 10800 seconds, three hours, counted from the moment of the close.
    ASSERT_EQ(f.storedAt(), closedAt + 10800);

    // The clock stops one second short and then takes the last second, which pins the delay
    // exactly: nothing at 10799, one reminder at 10800.
    f.scheduler.advance(10799);
    EXPECT_TRUE(f.reminders().empty());
    f.scheduler.advance(1);
    ASSERT_EQ(f.reminders().size(), 1u);
    const jev::NotificationRequest shown = f.reminders().front();
    EXPECT_EQ(shown.id, "jev-finish-model-step");
    EXPECT_EQ(shown.title, "Jev is one step from ready");
    EXPECT_EQ(shown.body, "Choose a model and Jev can start remembering. The free credit gets you going in a minute.");

    // Delivered: a later close on the model step, and the window coming back, change nothing.
    f.window().present();
    f.close();
    f.scheduler.advance(4 * 3600);
    EXPECT_EQ(f.reminders().size(), 1u);
    // The due time stays stored after delivery. That kept value, now in the past, is what stops a
    // later close from scheduling a second reminder.
    EXPECT_EQ(f.storedAt(), closedAt + 10800);
}

TEST(ModelStepReminder, TheWindowComingBackWithdrawsIt) {
    WindowFixture f;
    f.app->setup().setIdentity({.jevName = "Nova"});
    f.close();
    ASSERT_TRUE(f.storedAt());
    f.scheduler.advance(3600);
    // Showing the window in the fixture may already have run this script, so the check is on the
    // increase and not on the total.
    const std::size_t told = f.scriptCount(jev::WindowDelegate::kActiveScript);
    f.window().present();
    jev::pumpMainPending();
    EXPECT_EQ(f.scriptCount(jev::WindowDelegate::kActiveScript), told + 1) << "the page hears it";
    // Coming back before the due time clears the stored value too, which leaves the next close
    // free to schedule afresh.
    EXPECT_FALSE(f.storedAt());
    f.scheduler.advance(4 * 3600);
    EXPECT_TRUE(f.reminders().empty());

    // Closed again: a new reminder three hours after this close, with the name.
    f.close();
    f.scheduler.advance(10800);
    ASSERT_EQ(f.reminders().size(), 1u);
    EXPECT_EQ(f.reminders().front().title, "Nova is one step from ready");
}

TEST(ModelStepReminder, AnotherCloseMovesItAndOtherPagesScheduleNothing) {
    WindowFixture f;
    f.close();
    f.window().present();  // withdrawn
    f.scheduler.advance(100);
    f.close();
    // Taking the first close as second 0, the second one at 100 is due at 10900. The clock now
    // stands at 3700, so rescheduling moves the due time to 14500.
    f.scheduler.advance(3600);
    // Closing again while pending (the key event is not involved: the close alone) moves it.
    f.shell->windowDelegate().scheduleModelStepReminder();
    jev::pumpMainPending();
    EXPECT_EQ(f.storedAt(), f.now() + 10800);
    // This runs to 14499, past the old due time of 10900, so the silence shows that the earlier
    // timer was replaced and not merely joined by a second one.
    f.scheduler.advance(10799);
    EXPECT_TRUE(f.reminders().empty());
    f.scheduler.advance(1);
    EXPECT_EQ(f.reminders().size(), 1u);

    // Token and unfinished set-up are as in the default fixture, so the page is the only
    // difference that keeps the reminder from being scheduled.
    for (const char* page : {"welcome", "soul", "ready"}) {
        WindowFixture other(true, false, page);
        other.close();
        EXPECT_FALSE(other.storedAt()) << page;
        other.scheduler.advance(4 * 3600);
        EXPECT_TRUE(other.reminders().empty()) << page;
    }
}

// The due time is stored only when notifications are allowed. A refusal therefore leaves no value
// behind to block the next close, which asks again: two closes, two authorization requests.
TEST(ModelStepReminder, RefusedNotificationsStoreNothingAndAskAgain) {
    WindowFixture f;
    f.notifier().setMode(jev::FakeNotifier::Mode::refused);
    f.close();
    EXPECT_FALSE(f.storedAt());
    f.notifier().setMode(jev::FakeNotifier::Mode::normal);
    f.window().present();
    f.close();
    EXPECT_TRUE(f.storedAt());
    EXPECT_EQ(f.notifier().count("requestAuthorization"), 2u);
}

TEST(ModelStepReminder, ALaunchArmsItAgainWhileStillDueAndAPastTimeBlocksIt) {
    WindowFixture f;
    // Stored by an earlier run, due in an hour: armed for the hour left.
    f.defaults->setNumber(kReminderKey, f.now() + 3600);
    f.shell->rearmModelStepReminder();
    f.scheduler.advance(3599);
    EXPECT_TRUE(f.reminders().empty());
    f.scheduler.advance(1);
    EXPECT_EQ(f.reminders().size(), 1u);
    // The stored time has now been reached, so neither arming again nor closing on the model step
    // may bring the reminder back.
    f.shell->rearmModelStepReminder();
    f.close();
    f.scheduler.advance(4 * 3600);
    EXPECT_EQ(f.reminders().size(), 1u) << "never twice";

    // A time in the past (delivered before the last quit) arms nothing and blocks a new one.
    WindowFixture past;
    past.defaults->setNumber(kReminderKey, past.now() - 60);
    past.shell->rearmModelStepReminder();
    past.close();
    past.scheduler.advance(4 * 3600);
    EXPECT_TRUE(past.reminders().empty());
    // The clock has moved four hours since the value was written, so subtracting them and the 60
    // seconds gives the original time: neither the launch nor the close rewrote it.
    EXPECT_EQ(past.storedAt(), past.now() - 4 * 3600 - 60);
}

TEST(ModelReminderPolicy, BodyMentionsTheFreeCreditOnlyWhileOpen) {
    EXPECT_EQ(jev::ModelReminderPolicy::reminderBody("Nova", true),
              "Choose a model and Nova can start remembering. The free credit gets you going in a minute.");
    EXPECT_EQ(jev::ModelReminderPolicy::reminderBody("Nova", false),
              "Choose a model and Nova can start remembering. It takes a minute.");
}

// ---- The Dock icon and open-at-login answers ----------------------------------------------------------------------

TEST(DesktopAnswers, DockIconQueriesStoresAndAppliesOnlyWhenResident) {
    WindowFixture f(true, true, "ready");
    // An empty argument is a query: the page gets the value in force, true when nothing is stored,
    // and the defaults stay untouched.
    f.shell->answerDockIcon(std::nullopt);
    EXPECT_FALSE(f.defaults->contains("jevKeepDockIcon"));
    EXPECT_EQ(f.view().scripts().back(), "window.jevDockIcon && window.jevDockIcon(true);");

    // Not resident yet: stored, the Dock icon stays.
    f.shell->answerDockIcon(false);
    EXPECT_EQ(f.defaults->boolValue("jevKeepDockIcon"), false);
    EXPECT_EQ(f.platform->host->activationPolicy(), jev::ActivationPolicy::regular);
    EXPECT_EQ(f.view().scripts().back(), "window.jevDockIcon && window.jevDockIcon(false);");

    // Resident: the value already in force changes nothing and brings nothing forward.
    f.shell->ensureStatusItem();
    jev::pumpMainPending();
    // Cleared so that the checks below see only calls caused by the answers that follow.
    f.script.recorder.clear();
    // The stored flag is still false from the step before, but the policy in force is regular,
    // which is what true asks for, so there is nothing to apply.
    f.shell->answerDockIcon(true);
    jev::pumpMainPending();
    EXPECT_EQ(f.platform->host->activationPolicy(), jev::ActivationPolicy::regular);
    EXPECT_FALSE(f.script.recorder.contains("setActivationPolicy"));
    EXPECT_FALSE(f.script.recorder.contains("window.show"));
    f.shell->answerDockIcon(false);
    jev::pumpMainPending();
    EXPECT_EQ(f.platform->host->activationPolicy(), jev::ActivationPolicy::accessory);
    EXPECT_TRUE(f.script.recorder.contains("window.show")) << "brought forward after the change";

    // A non-flag reads back as true.
    f.defaults->setString("jevKeepDockIcon", "yes");
    f.shell->answerDockIcon(std::nullopt);
    EXPECT_EQ(f.view().scripts().back(), "window.jevDockIcon && window.jevDockIcon(true);");
}

TEST(DesktopAnswers, OpenAtLoginStoresRegistersAndAnswers) {
    WindowFixture f(true, true, "ready");
    auto& loginItem = jev::fake<jev::FakeLoginItem>(f.platform->loginItem);
    // Installed (the only kind that starts at login), registered by this very build, and the operator has since
    // removed the login item.
    f.root.write(std::filesystem::path("installed") / jev::kBundleMarker, "");
    const auto exe = f.root / "installed" / "bin" / "jevdomo";
    // The reported executable lies under the directory holding the marker file, which makes this
    // run look like an installed copy.
    f.app->desktop().setBundleFactsForTesting([exe] { return jev::BundleFacts{std::nullopt, std::nullopt, exe}; });
    const auto record = f.support() / ".login-item-registered-version";
    std::filesystem::create_directories(f.support());
    // The temporary stream closes at the end of the statement, so the record is complete on disk
    // before the first answer.
    std::ofstream(record) << f.app->supportFiles().bundledAppVersion() << "\n";

    f.shell->answerOpenAtLogin(std::nullopt);
    EXPECT_EQ(f.view().scripts().back(), "window.jevOpenAtLogin && window.jevOpenAtLogin(true);");
    EXPECT_FALSE(f.defaults->contains("jevOpenAtLogin"));

    // Cleared so that the register counts below cover only the two switches.
    loginItem.clearCalls();
    f.shell->answerOpenAtLogin(false);
    // Switching off keeps the registration record; it is the later switch to true that has to drop
    // it.
    EXPECT_TRUE(std::filesystem::exists(record));
    EXPECT_EQ(loginItem.count("register"), 0u);
    EXPECT_EQ(f.view().scripts().back(), "window.jevOpenAtLogin && window.jevOpenAtLogin(false);");

    // Switched on again: the record of the removal is dropped and the application registered again.
    f.shell->answerOpenAtLogin(true);
    EXPECT_EQ(loginItem.count("register"), 1u);
    EXPECT_EQ(f.defaults->boolValue("jevOpenAtLogin"), true);
    EXPECT_EQ(f.view().scripts().back(), "window.jevOpenAtLogin && window.jevOpenAtLogin(true);");
}
