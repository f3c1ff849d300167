// The tray item on the headless platform: it appears with the resident menu, follows the runtime's status,
// takes status words from any thread, breathes only while the mark does, and its rows run their commands.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "platform/defaults.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "shell/shell.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"

using jev::Json;
using jev::JevState;
using jev::RuntimeStatus;

namespace {

// A runtime whose status the test sets, and which counts the menu's commands.
struct ScriptedRuntime final : jev::RuntimeApi {
    void stopServicesForTerms() override {}
    // Answers at once, on the caller's stack, that the runtime did not become healthy. A health
    // wait therefore cannot move the state, and the status changes when a test calls set. An empty
    // callback is accepted.
    void waitForHealth(int, std::function<void(int)>, std::function<void(bool)> done) override {
        if (done) done(false);
    }
    // Goes through the base class's changeStatus instead of writing the status directly. That is
    // the path the shell follows: the tests read the new menu straight after set, without pumping
    // the main loop.
    void set(const std::function<void(RuntimeStatus&)>& change) { changeStatus(change); }
    // Replaces the state and leaves the other status fields alone, so a start-up step, menu line
    // or dream record set earlier in a test stays in force.
    void set(JevState state) {
        set([state](RuntimeStatus& s) { s.jevState = state; });
    }
    // These overrides count calls instead of acting, so a test can tell that a row reached its
    // command, and reached it once.
    void showStartupProgress() override { ++startupShown; }
    void confirmUninstall() override { ++uninstallAsked; }
    void openLoginItemSettings() override { ++loginSettingsOpened; }
    int startupShown = 0, uninstallAsked = 0, loginSettingsOpened = 0;
};

// Builds an app around the scripted runtime. Both raw pointers are borrowed: the app's side owns
// the objects, so they must not be used once the app is gone.
struct TrayFixture : jev::test::AppFixture {
    ScriptedRuntime* runtime = nullptr;
    jev::Shell* shell = nullptr;

    TrayFixture() {
        auto rt = std::make_unique<ScriptedRuntime>();
        // The raw pointer has to be taken before the move below, which leaves rt empty.
        runtime = rt.get();
        jev::Features features;
        features.runtime = std::move(rt);
        make(std::move(features));
        // Casting to a reference makes a shell of another type throw std::bad_cast here, rather
        // than leave a null pointer for a later line to trip over.
        shell = &dynamic_cast<jev::Shell&>(app->shell());
    }
    jev::HeadlessTray& tray() { return jev::headless<jev::HeadlessTray>(platform->tray); }
    // Returns an empty string while there is no menu, because front() on an empty vector is
    // undefined.
    std::string firstRow() { return tray().menu().items.empty() ? "" : tray().menu().items.front().title; }
    // The token selects the resident menu and finished onboarding keeps the "finish setting up"
    // row out of it. Both are stored before the item is created, so its first menu is already the
    // resident one.
    void resident() {
        app->supportFiles().setMcpToken("token");
        app->supportFiles().setOnboardingComplete(true);
        shell->ensureStatusItem();
    }
};

}  // namespace

TEST(StatusItem, AppearsWithTheResidentMenuAndFollowsTheRuntime) {
    TrayFixture f;
    EXPECT_FALSE(f.tray().isShown());
    f.shell->rebuildMenu();  // nothing without an item
    // Asking for a rebuild before the item exists must neither fail nor hand the tray a menu.
    EXPECT_EQ(f.tray().menuSetCount(), 0);

    f.resident();
    EXPECT_TRUE(f.tray().isShown());
    EXPECT_TRUE(f.shell->hasStatusItem());
    EXPECT_EQ(f.tray().title(), "Jev");
    EXPECT_EQ(f.firstRow(), "Idle");  // unknown engine state: the status words
    EXPECT_EQ(f.tray().icon().mark, std::nullopt);

    f.runtime->set(JevState::healthy);
    EXPECT_EQ(f.firstRow(), "Jev is healthy");
    EXPECT_EQ(f.tray().icon().mark, jev::StatusMark::fine);
    f.runtime->set(JevState::stopped);
    EXPECT_EQ(f.firstRow(), "Jev is not running");
    // The "progress" row keeps its id while its title and command follow the state, so tests look
    // it up by id.
    EXPECT_EQ(f.tray().menu().find("progress")->title, "Start Jev");

    // The start-up line ticks every second: retitled in place, the menu itself is not replaced.
    f.runtime->set([](RuntimeStatus& s) {
        s.jevState = JevState::starting;
        s.startupStep = jev::StartupStep::services;
        s.startupMenuLine = "Starting services · 1s";
    });
    // Counted once the start-up row is already in the menu. From here just the text of the line
    // changes, so any increase would mean that the whole menu was set again for a tick.
    const int sets = f.tray().menuSetCount();
    f.runtime->set([](RuntimeStatus& s) { s.startupMenuLine = "Starting services · 2s"; });
    EXPECT_EQ(f.tray().menuSetCount(), sets);
    EXPECT_EQ(f.tray().menu().find("startup")->title, "Starting services · 2s");

    f.shell->removeStatusItem();
    EXPECT_FALSE(f.tray().isShown());
    EXPECT_FALSE(f.shell->hasStatusItem());
}

// Queues one status from the main thread and two from a worker, then pumps once. The last text
// queued must win, which shows that the order of the calls was kept.
TEST(StatusItem, StatusWordsFromAnyThreadArriveLaterOnTheMainThreadInOrder) {
    TrayFixture f;
    f.shell->ensureStatusItem();  // no token: the set-up menu
    f.shell->setStatus("Reading the backup");
    EXPECT_EQ(f.shell->statusText(), "Idle");  // not before the current main-thread work ends
    std::thread worker([&] {
        f.shell->setStatus("Installing");
        f.shell->setBusy(true);
        f.shell->setStatus("Waking Jev");
    });
    // Joining before the pump ensures that the worker's three calls have been made. Without it the
    // result would depend on thread timing.
    worker.join();
    jev::pumpMainPending();
    EXPECT_EQ(f.shell->statusText(), "Waking Jev");
    // Without a token the first row shows the status text behind "Status: ", and the busy flag
    // turns the set-up row's title from "Continue Setup" into "Setting up...".
    EXPECT_EQ(f.firstRow(), "Status: Waking Jev");
    EXPECT_EQ(f.tray().menu().find("setup")->title, "Setting up...");
}

TEST(StatusItem, BreathesOnlyWhileTheMarkDoesAndNeverTwice) {
    TrayFixture f;
    f.resident();
    // Other timers may already be waiting, so the breathing timer is measured as one more than
    // this baseline, not as an absolute count.
    const std::size_t timers = f.scheduler.pendingCount();
    f.runtime->set(JevState::dreaming);
    EXPECT_TRUE(f.shell->statusItem().breathing());
    EXPECT_EQ(f.scheduler.pendingCount(), timers + 1);
    f.shell->refreshStatusIcon();  // a second paint keeps the one timer
    EXPECT_EQ(f.scheduler.pendingCount(), timers + 1);
    int before = f.tray().iconSetCount();
    // Virtual time, so nothing sleeps. The bounds below leave room at both ends of the cycle for a
    // frame that falls on the edge.
    f.scheduler.advance(3.2);
    // One frame every 0.2 s: the whole cycle of sixteen frames in 3.2 s, each at most once.
    EXPECT_GE(f.tray().iconSetCount() - before, 14);
    EXPECT_LE(f.tray().iconSetCount() - before, 17);
    EXPECT_TRUE(f.tray().icon().breathing);

    f.runtime->set(JevState::healthy);
    EXPECT_FALSE(f.shell->statusItem().breathing());
    EXPECT_EQ(f.scheduler.pendingCount(), timers);
    // Stopping must also restore full opacity, or the icon would stay at whichever faint frame was
    // painted last.
    EXPECT_DOUBLE_EQ(f.tray().icon().opacity, 1.0);

    // Reduced motion: the dreaming mark stays whole and no timer runs.
    f.tray().setReducedMotion(true);
    // Importing breathes too when motion is allowed, so the stillness checked here comes from the
    // reduced-motion setting and not from the state.
    f.runtime->set(JevState::importing);
    EXPECT_FALSE(f.shell->statusItem().breathing());
    EXPECT_DOUBLE_EQ(f.tray().icon().opacity, 1.0);
    before = f.tray().iconSetCount();
    // Two seconds would cover ten frames of 0.2 s; the icon must not be set even once.
    f.scheduler.advance(2);
    EXPECT_EQ(f.tray().iconSetCount(), before);
}

TEST(StatusItem, RowsRunTheirCommands) {
    TrayFixture f;
    f.resident();
    // Set before the status change below, whose rebuild then picks up the "allowLogin" row without
    // an explicit call.
    f.app->desktop().setLoginItemNeedsApprovalForTesting(true);
    f.runtime->set([](RuntimeStatus& s) {
        s.jevState = JevState::starting;
        s.startupStep = jev::StartupStep::docker;
        s.startupMenuLine = "Waiting for Docker · 3s";
    });
    EXPECT_TRUE(f.tray().click("allowLogin"));
    EXPECT_EQ(f.runtime->loginSettingsOpened, 1);
    EXPECT_TRUE(f.tray().click("progress"));
    EXPECT_EQ(f.runtime->startupShown, 1);
    EXPECT_TRUE(f.tray().click("uninstall"));
    EXPECT_EQ(f.runtime->uninstallAsked, 1);
    // An information line does nothing.
    EXPECT_FALSE(f.tray().click("status"));
}

TEST(StatusItem, ThePreferenceRevealsThePowerRowsWhenTheMenuOpens) {
    TrayFixture f;
    f.resident();
    // The power rows are in the menu from the start and are merely hidden, so find returns a row
    // here and not null.
    EXPECT_TRUE(f.tray().menu().find("fullWebUI")->hidden);
    f.defaults->setBool(jev::StatusMenu::kRevealPowerRowsKey, true);
    // Opening the menu is enough to apply the preference: the main loop has not been pumped since
    // it was written.
    f.tray().openMenu();
    EXPECT_FALSE(f.tray().menu().find("fullWebUI")->hidden);
    EXPECT_FALSE(f.tray().menu().find("playbooksSwitch")->hidden);
    f.defaults->setBool(jev::StatusMenu::kRevealPowerRowsKey, false);
    jev::pumpMainPending();  // the preference's observer rebuilds the menu
    EXPECT_TRUE(f.tray().menu().find("fullWebUI")->hidden);
}

// The unread-activity count from the runtime: an answer without an integer count resets it, a failed request
// leaves it.
TEST(StatusItem, TheNightCycleRowFollowsTheRuntimesDreamHealthRecord) {
    TrayFixture f;
    f.resident();
    f.runtime->set(JevState::healthy);
    EXPECT_EQ(f.tray().menu().find("nightCycle"), nullptr);
    f.runtime->set([](RuntimeStatus& s) { s.dreamHealth = jev::DreamHealth{3, 1.0}; });
    // Points into the tray's current menu, so it is read before the next status change can replace
    // that menu.
    const jev::MenuItem* night = f.tray().menu().find("nightCycle");
    ASSERT_NE(night, nullptr);
    EXPECT_EQ(night->title, "  Jev's night cycle needs a look: 1 days since one finished, 3 failed in a row");
    EXPECT_EQ(night->action, "openDreamingScreen");
    // A record is still present, but no failures and half a day are both too little for a row, so
    // the row goes away again.
    f.runtime->set([](RuntimeStatus& s) { s.dreamHealth = jev::DreamHealth{0, 0.5}; });
    EXPECT_EQ(f.tray().menu().find("nightCycle"), nullptr);
}

TEST(StatusItem, TheStatusLineNamesAMissingModelOnceTheRuntimeSaysSo) {
    // Declared before the fixture and therefore destroyed after it: the app shuts down while its
    // server still exists.
    jev::test::RuntimeServer server;
    TrayFixture f;
    f.app->supportFiles().setDeployDir(server.deployDir());
    f.app->session().setSessionCookieHeader(server.login());
    f.resident();
    f.runtime->set(JevState::healthy);
    EXPECT_EQ(f.firstRow(), "Jev is healthy");
    // The runtime holds no model connector yet: its state is "none".
    f.app->models().refreshModelState();
    // The refresh is answered later through the main loop. The assertion stops the test if no
    // model state arrives, since the checks below would mean nothing without one.
    ASSERT_TRUE(jev::pumpMainUntil([&] { return f.app->models().choice().modelState.has_value(); }));
    EXPECT_EQ(f.app->models().choice().modelState, std::optional<std::string>("none"));
    EXPECT_EQ(f.firstRow(), "Jev needs a model");
}

TEST(StatusItem, ActivityCountFollowsTheRuntimesAnswers) {
    jev::test::RuntimeServer server;
    TrayFixture f;
    f.app->supportFiles().setDeployDir(server.deployDir());
    f.app->session().setSessionCookieHeader(server.login());
    f.resident();
    auto answer = [&](int status, const std::string& body) {
        server.control(Json{{"faults", Json::array({Json{{"path", "/timeline/unread"}, {"status", status}, {"body", body}}})}});
        // Taken before the refresh, so that the first wait looks for a new request and is not
        // satisfied by an earlier one.
        const std::size_t before = server.requests().size();
        f.shell->statusItem().refreshActivityUnread();
        // The answer comes back on the main thread; wait until the server saw the request, then for the hop.
        jev::pumpMainUntil([&] { return server.requests().size() > before; });
        // The condition is never true, so this keeps the main loop running for the full 300 ms,
        // giving the reply time to be delivered.
        jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(300));
    };
    auto activity = [&] { return f.tray().menu().find("activity")->title; };
    answer(200, R"({"count":0})");
    EXPECT_EQ(activity(), "Activity");
    answer(200, R"({"count":3})");
    EXPECT_EQ(activity(), "Activity (3 new)");
    answer(200, R"({"count":3})");
    EXPECT_EQ(activity(), "Activity (3 new)");
    answer(500, R"({"detail":"no"})");
    EXPECT_EQ(f.shell->statusItem().activityUnread(), 3);
    answer(200, R"({"count":"7"})");
    EXPECT_EQ(f.shell->statusItem().activityUnread(), 0);
    EXPECT_EQ(activity(), "Activity");
}

// The reconnect row as the real surfaces service feeds it: it shows with the attention mark while a connected
// tool's guidance is unfinished for this version, and its action reconnects half a second later.
static void unfinishedReceipts(TrayFixture& f, const std::map<std::string, std::string>& statuses) {
    // Receipts are written for the running app's own version, so the status alone decides whether
    // a tool counts as unfinished.
    const std::string version = f.app->supportFiles().bundledAppVersion();
    ASSERT_TRUE(f.app->surfaces().updateSurfacesManifest([&](Json& m) {
        // Starts from an empty object, so each call replaces the tools and receipts of the one
        // before. Every id gets both a surface entry, which makes it connected, and a receipt.
        m = Json::object();
        for (const auto& [id, status] : statuses) {
            m["surfaces"][id] = {{"server_name", "jev"}};
            m["guidanceReceipts"][id] = {{"version", version}, {"persona", "memory"}, {"status", status}};
        }
        return true;
    }));
}

TEST(StatusItem, TheReconnectRowFollowsTheConnectedToolsAndMarksTheIcon) {
    TrayFixture f;
    unfinishedReceipts(f, {{"codex", "complete"}});
    f.resident();
    f.runtime->set(JevState::healthy);
    EXPECT_EQ(f.tray().menu().find("unfinishedGuidance"), nullptr);
    EXPECT_EQ(f.tray().icon().mark, jev::StatusMark::fine);

    // Three statuses, of which two count: "failed" and "pending-protected-access" put their tools
    // in the title, while the "unconfirmed" one is left out.
    unfinishedReceipts(f, {{"codex", "failed"}, {"gemini", "pending-protected-access"}, {"cursor", "unconfirmed"}});
    // The menu and the icon are brought up to date by separate calls, and both are checked below.
    f.shell->rebuildMenu();
    f.shell->refreshStatusIcon();
    const auto* row = f.tray().menu().find("unfinishedGuidance");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->title, "Reconnect Codex and Gemini CLI after the update");
    EXPECT_EQ(row->tooltip,
              "Jev updated and needs to reconnect to Codex and Gemini CLI. Click to open Connected tools and finish it "
              "there.");
    EXPECT_EQ(f.tray().icon().mark, jev::StatusMark::attention);

    // The window has to exist before the click, because the reconnect script is looked for in the
    // web views of the main windows.
    f.shell->showWindow();
    ASSERT_TRUE(f.tray().click("unfinishedGuidance"));
    auto pushed = [&] {
        int n = 0;
        for (auto* window : jev::headless<jev::HeadlessWindowSystem>(f.platform->windows).mainWindows())
            if (auto* view = dynamic_cast<jev::HeadlessWebView*>(window->webView()))
                for (const auto& script : view->scripts()) n += script.find("window.jevReconnect") != std::string::npos;
        return n;
    };
    // Steps to just short of the half second and then onto it: no script at 0.49 s, exactly one at
    // 0.50 s.
    f.scheduler.advance(0.49);
    EXPECT_EQ(pushed(), 0);
    f.scheduler.advance(0.01);
    EXPECT_EQ(pushed(), 1);
}
