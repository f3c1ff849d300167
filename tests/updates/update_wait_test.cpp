// The runtime's update after an application update waits for a quiet moment: the decision on the manual clock,
// with the busy answer read from the real runtime server, whose test switches make it dream.
#include "updates/update_wait.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/features/runtime_api.h"
#include "app/features/updates_api.h"
#include "app/log.h"
#include "app/resident_session.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"
#include "wiring/app_runtime_host.h"

namespace jev {
namespace {

using Json = nlohmann::json;
using test::AppFixture;
using test::RuntimeServer;
using namespace std::chrono_literals;

// The wait's surroundings: the busy answer from the wired runtime over the real server, the rest recorded.
struct WaitRig : PendingUpdateHost {
    WaitRig() {
        server.control({{"reset", true}});
        app = &f.make([](JevDomoApp& a, Features& x) { x.runtime = makeWiredRuntime(a); });
        app->supportFiles().setDeployDir(server.deployDir());
        app->session().setSessionCookieHeader(server.login());  // the resident session, signed in
    }

    // The runtime's own state switch: the dream row says whether it dreams.
    void dreaming(bool on) {
        const auto reply = server.request("POST", "/__test__/state", Json{{"dream", {{"dreaming", on}}}}.dump(),
                                          server.testHeaders());
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    std::size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
    // Waits until the decision (or the re-check's decision) has answered `want` times.
    bool answered(std::size_t want) {
        return pumpMainUntil([&] { return answers >= want; }, 30s);
    }

    bool heldForTerms() override { return termsHold; }
    void memoryWorkActive(std::function<void(bool)> completion) override {
        ++asks;
        app->runtime().memoryWorkActive([this, completion](bool busy) {
            completion(busy);
            onMain([this] { ++answers; });
        });
    }
    void recordUpdateFailure(const std::string& kind, const std::string& detail) override {
        calls.push_back("record " + kind + ": " + detail);
    }
    void setStatus(const std::string& text) override { calls.push_back("status " + text); }
    bool runtimeWebUIInFront() override { return webUI; }
    void showUpdateWaitingPage(const UpdateWaitingView& view) override {
        calls.push_back("waiting page " + view.name + " " + view.appVersion);
    }
    void showStackSkewPage(const StackSkewView& view) override { skew = view; }
    void startJevForUpdate() override {
        calls.push_back("startJev");
        app->updates().noteUpdateStarted();  // as set-up's start does for an update
    }
    void requestForceRebuild() override { calls.push_back("force rebuild"); }
    std::string jevName() override { return name; }
    std::string bundledAppVersion() override { return "2.0.0"; }
    std::string domoRuntimeMode() override { return mode; }
    std::string lastScriptLogTail(int lines) override { return lines == kSkewLogLines ? log : ""; }
    Scheduler& scheduler() override { return f.scheduler; }

    RuntimeServer server;
    AppFixture f;
    JevDomoApp* app = nullptr;
    std::vector<std::string> calls;
    std::size_t asks = 0, answers = 0;
    bool termsHold = false, webUI = false;
    std::string name = "Owl", mode = "native", log;
    std::optional<StackSkewView> skew;
    std::unique_ptr<PendingUpdate> wait;
    PendingUpdate& pending() {
        if (!wait) wait = std::make_unique<PendingUpdate>(*this, app->updates());
        return *wait;
    }
};

const std::string kRecord = std::string("record update_waiting: ") + kUpdateWaitingDetail;

TEST(PendingUpdate, AnIdleRuntimeIsHandedOverAtOnce) {
    WaitRig r;
    r.pending().startPendingUpdateWhenIdle(false, std::nullopt);
    EXPECT_TRUE(r.app->updates().status().updateChainActive);
    ASSERT_TRUE(r.answered(1));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"status Updating", "startJev"}));
    EXPECT_FALSE(r.app->updates().status().updateChainActive);
    EXPECT_FALSE(r.app->updates().status().updateWaitStart);
    EXPECT_EQ(r.pending().episode(), 1);
}

TEST(PendingUpdate, ADreamingRuntimeWaitsWithOneRecordAndRechecksEveryFiveMinutes) {
    WaitRig r;
    r.dreaming(true);
    const auto began = r.f.scheduler.now();
    r.pending().startPendingUpdateWhenIdle(false, std::nullopt);
    ASSERT_TRUE(r.answered(1));
    EXPECT_EQ(r.calls, (std::vector<std::string>{kRecord, "waiting page Owl 2.0.0", "status Waiting to update"}));
    EXPECT_EQ(r.app->updates().status().updateWaitStart, began);

    // Still dreaming 300 s later: asked again, nothing recorded or shown again, the wait's start kept.
    r.f.scheduler.advance(299);
    EXPECT_EQ(r.asks, 1u);
    r.f.scheduler.advance(1);
    ASSERT_TRUE(r.answered(2));
    EXPECT_EQ(r.count(kRecord), 1u);
    EXPECT_EQ(r.count("waiting page Owl 2.0.0"), 1u);
    EXPECT_EQ(r.count("status Waiting to update"), 2u);
    EXPECT_EQ(r.app->updates().status().updateWaitStart, began);
    EXPECT_TRUE(r.app->updates().status().updateChainActive);

    // The dream ends: the next re-check hands over.
    r.dreaming(false);
    r.f.scheduler.advance(300);
    ASSERT_TRUE(r.answered(3));
    EXPECT_EQ(r.count("startJev"), 1u);
    EXPECT_EQ(r.calls.back(), "startJev");
    EXPECT_FALSE(r.app->updates().status().updateWaitStart);
}

TEST(PendingUpdate, AfterThreeHoursTheUpdateGoesAheadAlthoughTheRuntimeDreams) {
    WaitRig r;
    r.dreaming(true);
    r.pending().startPendingUpdateWhenIdle(true, std::nullopt);
    ASSERT_TRUE(r.answered(1));
    // Re-checks every 300 s while it dreams; the one that answers at 10800 s hands over, with the call's force.
    std::size_t want = 1;
    while (r.count("startJev") == 0 && want < 40) {
        r.f.scheduler.advance(kUpdateRecheckSeconds);
        ASSERT_TRUE(r.answered(++want));
    }
    EXPECT_EQ(want, 37u);  // the 36th re-check comes at 10800 s
    EXPECT_EQ(r.count(kRecord), 1u);
    EXPECT_EQ(r.count("force rebuild"), 1u);
    EXPECT_EQ(r.calls.back(), "startJev");
}

TEST(PendingUpdate, UpdateNowHandsAWaitOverAndRetiresItsRecheck) {
    WaitRig r;
    r.pending().updateNow();  // no wait on: nothing happens
    EXPECT_TRUE(r.calls.empty());

    r.dreaming(true);
    r.pending().startPendingUpdateWhenIdle(true, std::nullopt);
    ASSERT_TRUE(r.answered(1));
    r.pending().updateNow();
    EXPECT_EQ(r.count("force rebuild"), 1u);  // the wait's own force
    EXPECT_EQ(r.count("startJev"), 1u);
    EXPECT_FALSE(r.app->updates().status().updateWaitStart);
    // The re-check scheduled before the hand-over does nothing when it fires.
    r.f.scheduler.advance(600);
    pumpMainPending();
    EXPECT_EQ(r.asks, 1u);
    r.pending().updateNow();  // the wait is over
    EXPECT_EQ(r.count("startJev"), 1u);
}

TEST(PendingUpdate, TheRuntimesWebUIKeepsItsPlaceButTheWaitGoesOn) {
    WaitRig r;
    r.webUI = true;
    r.dreaming(true);
    r.pending().startPendingUpdateWhenIdle(false, std::nullopt);
    ASSERT_TRUE(r.answered(1));
    EXPECT_EQ(r.calls, (std::vector<std::string>{kRecord, "status Waiting to update"}));
    EXPECT_TRUE(r.app->updates().status().updateWaitStart);
}

TEST(PendingUpdate, TwoChainsAnsweredIdleStartOneInstall) {
    WaitRig r;
    LogCapture log;
    // The launch and the skew check each start a chain; both hear "idle".
    r.pending().startPendingUpdateWhenIdle(false, std::nullopt);
    r.pending().startPendingUpdateWhenIdle(false, std::nullopt);
    ASSERT_TRUE(r.answered(2));
    EXPECT_EQ(r.count("startJev"), 1u);
    EXPECT_EQ(r.count("status Updating"), 1u);
    EXPECT_EQ(r.pending().episode(), 1);
    EXPECT_TRUE(log.contains("[update] a runtime update is already installing; this hand-over is ignored"));
}

TEST(PendingUpdate, TheTermsHoldStopsTheChain) {
    WaitRig r;
    r.termsHold = true;
    r.pending().startPendingUpdateWhenIdle(false, std::nullopt);
    EXPECT_EQ(r.asks, 0u);
    EXPECT_FALSE(r.app->updates().status().updateChainActive);

    // A hold that begins during a wait ends it silently at the next re-check; the wait's start stays.
    r.termsHold = false;
    r.dreaming(true);
    r.pending().startPendingUpdateWhenIdle(false, std::nullopt);
    ASSERT_TRUE(r.answered(1));
    r.termsHold = true;
    r.f.scheduler.advance(300);
    pumpMainPending();
    EXPECT_EQ(r.asks, 1u);
    EXPECT_TRUE(r.app->updates().status().updateWaitStart);
}

TEST(PendingUpdate, TheSkewPageCarriesTheModeAndTheLogTail) {
    WaitRig r;
    r.name = "  ";
    r.mode = "docker";
    r.log = "line 1\nline 2";
    r.pending().loadStackSkewPage("1.9.0");
    ASSERT_TRUE(r.skew);
    EXPECT_EQ(*r.skew, (StackSkewView{"Jev", "2.0.0", "1.9.0", false, "line 1\nline 2"}));
}

}  // namespace
}  // namespace jev
