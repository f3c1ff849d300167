// The capture service as the product wires it: the status menu's pause row, the pause file it writes, the
// set-up import's progress line, and the pause refresh that follows a health refresh.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/features/reports_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/support_files.h"
#include "history/capture.h"
#include "history/capture_pauses.h"
#include "platform/defaults.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "shell/shell.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"

namespace jev {
namespace {

// Builds an app over the headless platform and checks that the tray menu, the pause file, the
// defaults and the runtime agree about capture. Product carries a stopped runtime, so pause events
// stay in the file; the last test uses a live RuntimeServer to see them delivered. The pause file
// is the state they share: a menu click writes it, a launch reads it, and a health refresh sends
// its events on and empties the journal.
struct StoppedRuntime final : RuntimeApi {
    StoppedRuntime() {
        changeStatus([](RuntimeStatus& s) { s.jevState = JevState::stopped; });
    }
    void stopServicesForTerms() override {}
    // Reports failure at once, without any waiting. The check is needed because calling an empty
    // std::function throws.
    void waitForHealth(int, std::function<void(int)>, std::function<void(bool)> done) override {
        if (done) done(false);
    }
};

struct Product : test::AppFixture {
    Product() {
        Features features;
        features.runtime = std::make_unique<StoppedRuntime>();
        make(std::move(features));
        // The token and the finished onboarding go in before ensureStatusItem, so the tray item is
        // made for an app that is already set up.
        app->supportFiles().setMcpToken("token");
        app->supportFiles().setOnboardingComplete(true);
        dynamic_cast<Shell&>(app->shell()).ensureStatusItem();
    }
    HeadlessTray& tray() { return headless<HeadlessTray>(platform->tray); }
    // Null when the menu has no such row, which is how the tests see that capturePaused is gone.
    // Look the row up anew after each click, since the click changes what the menu holds.
    const MenuItem* row(const std::string& id) { return tray().menu().find(id); }
};

TEST(CaptureService, TheMenuRowPausesAndResumesThroughThePauseFile) {
    Product p;
    ASSERT_TRUE(p.row("captureToggle"));
    EXPECT_EQ(p.row("captureToggle")->title, "Pause capture");
    EXPECT_EQ(p.row("captureToggle")->badge, "Early");

    ASSERT_TRUE(p.tray().click("captureToggle"));
    const auto file = HostCapturePauses::read(capturePauseFile(p.app->supportFiles().applicationSupportURL()));
    EXPECT_TRUE(file.paused);
    ASSERT_EQ(file.events.size(), 1u);  // the runtime is stopped: the event waits in the journal
    // The pause starts at the time its own event records, so the two must be the same text.
    EXPECT_EQ(file.since, file.events[0]["at"].get<std::string>());
    EXPECT_EQ(p.row("captureToggle")->title, "Resume capture");
    ASSERT_TRUE(p.row("capturePaused"));
    EXPECT_EQ(p.row("capturePaused")->title.rfind("Capture paused since ", 0), 0u);
    EXPECT_TRUE(p.tray().icon().capturePaused);

    ASSERT_TRUE(p.tray().click("captureToggle"));
    EXPECT_EQ(p.row("captureToggle")->title, "Pause capture");
    EXPECT_FALSE(p.row("capturePaused"));
    // Resuming adds a second event and keeps the first: with no runtime to take them, the pause
    // and the resume both stay in the file.
    EXPECT_EQ(HostCapturePauses::read(capturePauseFile(p.app->supportFiles().applicationSupportURL())).events.size(), 2u);
}

TEST(CaptureService, AMenuBuiltAtLaunchShowsThePauseTheFileHolds) {
    test::AppFixture f;
    // Written before make(), so the pause comes from the disk alone: no click in this run has set
    // it.
    HostCapturePauses held;
    held.record(true, std::chrono::system_clock::now());
    ASSERT_TRUE(held.write(f.support() / "hooks" / "capture-pauses.json"));
    Features features;
    features.runtime = std::make_unique<StoppedRuntime>();
    f.make(std::move(features));
    f.app->supportFiles().setMcpToken("token");
    f.app->supportFiles().setOnboardingComplete(true);
    dynamic_cast<Shell&>(f.app->shell()).ensureStatusItem();
    const MenuItem* toggle = headless<HeadlessTray>(f.platform->tray).menu().find("captureToggle");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->title, "Resume capture");
}

TEST(CaptureService, SetupImportProgressShowsInTheMenuUntilCleared) {
    Product p;
    p.app->capture().updateImportProgress("Reading 3 of 40 conversations");
    // Pending main-loop work runs first, so an update queued there has landed before the session
    // is read.
    pumpMainPending();
    EXPECT_EQ(p.app->setup().session().setupBusyText, "Reading 3 of 40 conversations");
    // Empty text means no progress: setupBusyText goes back to nullopt, not to an empty string.
    p.app->capture().updateImportProgress("");
    pumpMainPending();
    EXPECT_EQ(p.app->setup().session().setupBusyText, std::nullopt);
}

TEST(CaptureService, StoppedToolsAndOwedHistoryLiveInTheDefaults) {
    Product p;
    p.app->capture().stopReadingChats("codex");
    EXPECT_EQ(p.app->defaults().stringList("jevCaptureStopped"), (std::vector<std::string>{"codex"}));
    // The result tells whether there was a stop to lift: true while codex is in the list, false
    // the second time, when it is gone.
    EXPECT_TRUE(p.app->capture().resumeSurfaceCapture("codex"));
    EXPECT_FALSE(p.app->capture().resumeSurfaceCapture("codex"));
    // Settling removes the tool's key, here with the value 0, and leaves an empty object in the
    // defaults.
    p.app->defaults().set("jevToolHistoryOwed", Json{{"codex", 0}});
    p.app->capture().settleToolHistory("codex");
    EXPECT_EQ(p.app->defaults().value("jevToolHistoryOwed"), Json::object());
}

TEST(CaptureService, AHealthRefreshPushesThePauseJournalToTheRuntime) {
    test::RuntimeServer server;
    test::AppFixture f;
    // The deploy's settings carry the test server's port, which is how the app's requests find it.
    f.stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(server.apiPort()) + "\n");
    HostCapturePauses held;
    // 1740821400 seconds after the epoch is 2025-03-01T09:30:00Z, the text the runtime must give
    // back as "since" at the end.
    held.record(true, std::chrono::system_clock::time_point(std::chrono::seconds(1740821400)));
    ASSERT_TRUE(held.write(f.support() / "hooks" / "capture-pauses.json"));
    f.make();
    f.app->supportFiles().setDeployDir(f.deploy());
    f.app->session().setSessionCookieHeader(server.login());
    f.app->reports().refreshHealthOverall();
    ASSERT_TRUE(pumpMainUntil([&] { return f.app->capture().capturePaused(); }));
    // Delivered events leave the journal; from here on the runtime holds the pause, as its own
    // answer below shows.
    EXPECT_TRUE(HostCapturePauses::read(f.support() / "hooks" / "capture-pauses.json").events.empty());
    auto state = server.request("GET", "/capture/pause", "", {{"Cookie", server.login()}}).json();
    EXPECT_EQ(state["since"], "2025-03-01T09:30:00Z");
}

}  // namespace
}  // namespace jev
