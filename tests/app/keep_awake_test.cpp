// Keep-awake: the hold follows the engine state and the power source; against the fakes and, end to end,
// against a fake logind on a private bus. And the wake observer.
#include <gtest/gtest.h>

#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/keep_awake.h"
#include "app/log.h"
#include "platform/fake/fakes.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/fake_logind.h"

using jev::JevState;
using jev::PowerState;
using jev::test::AppFixture;

namespace {

// The "[keep-awake]" lines logged while fn runs.
std::vector<std::string> keepAwakeLines(const std::function<void()>& fn) {
    jev::LogCapture log;
    fn();
    std::vector<std::string> out;
    for (const auto& line : log.lines())
        if (line.rfind("[keep-awake] ", 0) == 0) out.push_back(line);
    return out;
}

}  // namespace

TEST(KeepAwakePolicy, Reasons) {
    EXPECT_EQ(jev::KeepAwakePolicy::reason("Jev", true), "Jev is reading your memories");
    EXPECT_EQ(jev::KeepAwakePolicy::reason("Ada", false), "Ada is dreaming");
}

TEST(KeepAwake, FollowsTheEngineState) {
    AppFixture f;
    jev::JevDomoApp& app = f.make();
    auto& inhibitor = jev::fake<jev::FakeIdleInhibitor>(f.platform->idleInhibitor);
    app.setup().setIdentity({.jevName = "  Ada\n"});

    EXPECT_EQ(keepAwakeLines([&] { app.desktop().holdAwakeForWork(JevState::importing); }),
              (std::vector<std::string>{"[keep-awake] holding: Ada is reading your memories"}));
    // The same state again: the one hold stays, nothing is logged.
    EXPECT_TRUE(keepAwakeLines([&] { app.desktop().holdAwakeForWork(JevState::importing); }).empty());
    EXPECT_EQ(keepAwakeLines([&] { app.desktop().holdAwakeForWork(JevState::dreaming); }),
              (std::vector<std::string>{"[keep-awake] released", "[keep-awake] holding: Ada is dreaming"}));
    EXPECT_EQ(inhibitor.held(), (std::vector<std::string>{"Ada is dreaming"}));
    EXPECT_EQ(app.desktop().keepAwake().heldReason(), "Ada is dreaming");
    EXPECT_TRUE(app.desktop().keepAwake().activity().has_value());

    EXPECT_EQ(keepAwakeLines([&] { app.desktop().holdAwakeForWork(JevState::healthy); }), (std::vector<std::string>{"[keep-awake] released"}));
    EXPECT_TRUE(inhibitor.held().empty());
    EXPECT_FALSE(app.desktop().keepAwake().heldReason().has_value());
    EXPECT_FALSE(app.desktop().keepAwake().activity().has_value());
    // Nothing held: releasing says nothing.
    EXPECT_TRUE(keepAwakeLines([&] { app.desktop().keepAwake().release(); }).empty());
    EXPECT_EQ(inhibitor.calls(), (std::vector<std::string>{"hold Ada is reading your memories",
                                                           "release Ada is reading your memories",
                                                           "hold Ada is dreaming", "release Ada is dreaming"}));

    // A name that trims to nothing is "Jev".
    app.setup().setIdentity({.jevName = " \t"});
    app.desktop().holdAwakeForWork(JevState::dreaming);
    EXPECT_EQ(inhibitor.held(), (std::vector<std::string>{"Jev is dreaming"}));
}

TEST(KeepAwake, ABatteryWithAKnownChargeLetsTheMachineSleep) {
    struct Case {
        const char* what;
        PowerState power;
        bool held;
    } cases[] = {
        {"mains", {true, std::nullopt}, true},
        {"mains, battery full", {true, 100}, true},
        {"battery at 82%", {false, 82}, false},
        {"battery with no charge reading", {false, std::nullopt}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppFixture f;
        jev::JevDomoApp& app = f.make();
        auto& inhibitor = jev::fake<jev::FakeIdleInhibitor>(f.platform->idleInhibitor);
        auto& power = jev::fake<jev::FakePowerSource>(f.platform->powerSource);
        // Held on mains first, then the power source changes.
        app.desktop().keepAwake().update(true, false, "Jev");
        ASSERT_EQ(inhibitor.held().size(), 1u);
        power.set(c.power);
        app.desktop().keepAwake().update(true, false, "Jev");
        EXPECT_EQ(inhibitor.held().size(), c.held ? 1u : 0u);
        EXPECT_EQ(app.desktop().keepAwake().heldReason().has_value(), c.held);
        EXPECT_EQ(inhibitor.count("hold"), 1u);  // an unchanged reason is never taken twice
    }
}

TEST(KeepAwake, HoldsAndReleasesLogindsIdleLock) {
    jev::test::PrivateBus bus;
    jev::test::FakeLogind logind(bus.address());
    AppFixture f;
    f.platform->idleInhibitor = jev::makeLogindIdleInhibitor(bus.address());
    jev::JevDomoApp& app = f.make();

    jev::LogCapture log;
    app.desktop().holdAwakeForWork(JevState::dreaming);
    EXPECT_TRUE(log.contains("[keep-awake] holding: Jev is dreaming"));
    ASSERT_TRUE(jev::pumpMainUntil([&] { return logind.heldCount() == 1; }));
    EXPECT_EQ(logind.calls().at(0).what, "idle");
    EXPECT_EQ(logind.calls().at(0).mode, "block");
    EXPECT_EQ(logind.calls().at(0).why, "Jev is dreaming");

    app.desktop().holdAwakeForWork(JevState::importing);
    ASSERT_TRUE(jev::pumpMainUntil([&] { return logind.released(0) && logind.heldCount() == 1; }));
    EXPECT_EQ(logind.calls().at(1).why, "Jev is reading your memories");

    app.desktop().holdAwakeForWork(JevState::stopped);
    EXPECT_EQ(log.count("[keep-awake] released"), 2u);
    EXPECT_TRUE(jev::pumpMainUntil([&] { return logind.released(1); }));
    EXPECT_EQ(logind.heldCount(), 0u);
}

TEST(Wake, PrepareForSleepFalseSetsLastWakeAt) {
    jev::test::PrivateBus bus;
    jev::test::FakeLogind logind(bus.address());
    AppFixture f;
    f.stageDeploy("JEV_DOMO_API_PORT=1\n");  // the unfinished set-up road: no health probe
    f.platform->sessionEvents = jev::makeLogindSessionEvents(bus.address());
    jev::JevDomoApp& app = f.make();
    app.launch().applicationDidFinishLaunching();
    EXPECT_FALSE(app.launch().lastWakeAt().has_value());

    // The subscription goes live a moment after the launch: the signal is sent until it is heard.
    for (int i = 0; i < 100 && !app.launch().lastWakeAt(); ++i) {
        logind.emit("PrepareForSleep", false);
        jev::pumpMainUntil([&] { return app.launch().lastWakeAt().has_value(); }, std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(app.launch().lastWakeAt().has_value());
    EXPECT_EQ(*app.launch().lastWakeAt(), f.scheduler.now());

    // Going to sleep is not waking; the next wake is.
    const auto firstWake = *app.launch().lastWakeAt();
    f.scheduler.advance(30);
    logind.emit("PrepareForSleep", true);
    jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(*app.launch().lastWakeAt(), firstWake);
    logind.emit("PrepareForSleep", false);
    EXPECT_TRUE(jev::pumpMainUntil([&] { return *app.launch().lastWakeAt() == f.scheduler.now(); }));
}

TEST(Wake, NotedByATaskOnTheMainLoopWhileTheApplicationExists) {
    AppFixture f;
    f.stageDeploy("JEV_DOMO_API_PORT=1\n");  // the unfinished set-up road: no health probe
    jev::JevDomoApp& app = f.make();
    app.launch().applicationDidFinishLaunching();
    auto& events = jev::fake<jev::FakeSessionEvents>(f.platform->sessionEvents);

    f.scheduler.advance(90);
    events.fireWake();
    EXPECT_FALSE(app.launch().lastWakeAt().has_value());  // not inside the signal's delivery
    jev::pumpMainPending();
    EXPECT_EQ(app.launch().lastWakeAt(), f.scheduler.now());

    // A wake announced as the application object goes away touches nothing.
    events.fireWake();
    f.app.reset();
    jev::pumpMainPending();
    events.fireWake();
    jev::pumpMainPending();
}
