// The logind services against a fake logind on a private bus: the idle lock's file descriptor held and
// closed, and the wake and shutdown signals.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "platform/main_loop.h"
#include "platform/power.h"
#include "platform/session_events.h"
#include "support/fake_logind.h"

namespace jev {
namespace {

using test::FakeLogind;
using test::PrivateBus;

constexpr const char* kNoBus = "unix:path=/nonexistent/jev-no-bus";

TEST(LogindIdleInhibitor, HoldsAnIdleBlockLockUntilReleased) {
    PrivateBus bus;
    FakeLogind logind(bus.address());
    auto inhibitor = makeLogindIdleInhibitor(bus.address());

    const InhibitHandle dreaming = inhibitor->hold("Jev is dreaming");
    ASSERT_TRUE(pumpMainUntil([&] { return logind.heldCount() == 1; }));
    const auto call = logind.calls().at(0);
    EXPECT_EQ(call.what, "idle");  // never "sleep": the operator's own suspend stays free
    EXPECT_EQ(call.who, "Jev Domo");
    EXPECT_EQ(call.why, "Jev is dreaming");
    EXPECT_EQ(call.mode, "block");

    const InhibitHandle importing = inhibitor->hold("Jev is reading your memories");
    ASSERT_TRUE(pumpMainUntil([&] { return logind.heldCount() == 2; }));
    inhibitor->release(dreaming);
    ASSERT_TRUE(pumpMainUntil([&] { return logind.released(0); }));
    EXPECT_FALSE(logind.released(1));
    inhibitor->release(dreaming);  // twice: nothing
    inhibitor->release(12345);     // unknown: nothing
    EXPECT_FALSE(logind.released(1));

    // The locks still held end with the inhibitor.
    (void)importing;
    inhibitor.reset();
    EXPECT_TRUE(pumpMainUntil([&] { return logind.released(1); }));
}

TEST(LogindIdleInhibitor, ALockGrantedAfterItsReleaseEndsAtOnce) {
    PrivateBus bus;
    FakeLogind logind(bus.address());
    auto inhibitor = makeLogindIdleInhibitor(bus.address());
    logind.holdAnswers(true);
    const InhibitHandle handle = inhibitor->hold("Jev is dreaming");
    ASSERT_TRUE(pumpMainUntil([&] { return logind.waitingCount() == 1; }));
    inhibitor->release(handle);
    logind.answerWaiting();
    EXPECT_TRUE(pumpMainUntil([&] { return logind.released(0); }));

    // The same when the inhibitor itself is gone before the answer.
    inhibitor->hold("Jev is dreaming");
    ASSERT_TRUE(pumpMainUntil([&] { return logind.waitingCount() == 1; }));
    inhibitor.reset();
    logind.answerWaiting();
    EXPECT_TRUE(pumpMainUntil([&] { return logind.released(1); }));
}

TEST(LogindIdleInhibitor, ARefusalOrNoBusIsLoggedAndTheWorkGoesOn) {
    PrivateBus bus;
    FakeLogind logind(bus.address());
    LogCapture log;
    {
        auto inhibitor = makeLogindIdleInhibitor(bus.address());
        logind.refuse(true);
        const InhibitHandle handle = inhibitor->hold("Jev is dreaming");
        ASSERT_TRUE(pumpMainUntil([&] { return log.contains("[keep-awake] logind did not grant the idle lock: "); }));
        inhibitor->release(handle);
        // A later hold asks again.
        logind.refuse(false);
        inhibitor->hold("Jev is dreaming");
        EXPECT_TRUE(pumpMainUntil([&] { return logind.heldCount() == 1; }));
    }

    auto lonely = makeLogindIdleInhibitor(kNoBus);
    const InhibitHandle handle = lonely->hold("Jev is dreaming");
    EXPECT_NE(handle, 0u);
    ASSERT_TRUE(pumpMainUntil([&] { return log.contains("[keep-awake] no system bus, so idle sleep is not held off"); }));
    lonely->release(handle);
    lonely->hold("Jev is reading your memories");
    EXPECT_TRUE(pumpMainUntil([&] { return log.count("[keep-awake] no system bus") == 2; }));
}

TEST(LogindIdleInhibitor, AReasonThatIsNotUtf8StillTakesTheLock) {
    PrivateBus bus;
    FakeLogind logind(bus.address());
    auto inhibitor = makeLogindIdleInhibitor(bus.address());
    inhibitor->hold("J\xff is dreaming");
    ASSERT_TRUE(pumpMainUntil([&] { return logind.heldCount() == 1; }));
    EXPECT_EQ(logind.calls().at(0).why, "J\xef\xbf\xbd is dreaming");
}

// Subscriptions go live a moment after the handler is set; the first signal is sent until it is heard.
bool emitUntilHeard(FakeLogind& logind, const char* signal, bool value, const int& counter, int target) {
    for (int i = 0; i < 100 && counter < target; ++i) {
        logind.emit(signal, value);
        pumpMainUntil([&] { return counter >= target; }, std::chrono::milliseconds(50));
    }
    return counter >= target;
}

TEST(LogindSessionEvents, WakeIsPrepareForSleepFalseAndSessionEndIsPrepareForShutdownTrue) {
    PrivateBus bus;
    FakeLogind logind(bus.address());
    auto events = makeLogindSessionEvents(bus.address());
    int wakes = 0, ends = 0;
    events->onWake([&] { ++wakes; });
    events->onSessionEnd([&] { ++ends; });
    ASSERT_TRUE(emitUntilHeard(logind, "PrepareForSleep", false, wakes, 1));
    const int heard = wakes;

    // Going to sleep is no wake; signals from one sender arrive in order, so the next wake shows it was skipped.
    logind.emit("PrepareForSleep", true);
    logind.emit("PrepareForSleep", false);
    ASSERT_TRUE(pumpMainUntil([&] { return wakes == heard + 1; }));

    logind.emit("PrepareForShutdown", false);  // a cancelled shutdown
    logind.emit("PrepareForShutdown", true);
    ASSERT_TRUE(pumpMainUntil([&] { return ends >= 1; }));
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(wakes, heard + 1);

    // Only logind may say so: the same signal from another connection is not heard.
    test::emitAsStranger(bus.address(), "PrepareForSleep", false);
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(wakes, heard + 1);
}

TEST(LogindSessionEvents, WithoutABusItLogsAndStaysSilent) {
    LogCapture log;
    auto events = makeLogindSessionEvents(kNoBus);
    events->onWake([] { FAIL() << "no wake without a bus"; });
    events->onSessionEnd([] {});
    EXPECT_TRUE(pumpMainUntil([&] { return log.contains("[platform] no system bus, so wake-ups and shutdowns go unheard"); }));
    EXPECT_EQ(log.count("no system bus"), 1u);
}

}  // namespace
}  // namespace jev
