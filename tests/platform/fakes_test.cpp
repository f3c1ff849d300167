// The fakes that carry behaviour of their own (beyond recording): pending notifications, login-item
// failures, termination watchers and the update prompt hand-over.
#include "platform/fake/fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/main_loop.h"

namespace jev {
namespace {

using ::testing::ElementsAre;

TEST(FakeServices, NotifierKeepsTheLatestPendingPostPerIdUntilWithdrawn) {
    PlatformServices s = makeFakeServices();
    auto& n = fake<FakeNotifier>(s.notifier);
    // The last field is a delay in seconds: 10800 is three hours and shows up in the record as
    // "+10800s".
    n.post({"jev-finish-model-step", "one step from ready", "", true, 10800});
    n.post({"jev-finish-model-step", "one step from ready (again)", "", true, 10800});
    n.post({"jev-down-12", "Jev is not running", "", true, 0});
    // Three posts leave one pending. The second took the place of the first under the same id, and
    // the third has a delay of 0, so it does not wait. The assertion also guards the index on the
    // next line.
    ASSERT_EQ(n.pending().size(), 1u);
    EXPECT_EQ(n.pending()[0].title, "one step from ready (again)");
    n.withdrawPending("jev-finish-model-step");
    EXPECT_TRUE(n.pending().empty());
    // Replaced posts stay in the record; only the pending list forgets them.
    EXPECT_THAT(n.calls(), ElementsAre("post jev-finish-model-step +10800s", "post jev-finish-model-step +10800s",
                                       "post jev-down-12", "withdraw jev-finish-model-step"));

    std::vector<bool> grants;
    n.requestAuthorization([&](bool g) { grants.push_back(g); });
    n.setMode(FakeNotifier::Mode::noServer);
    n.requestAuthorization([&](bool g) { grants.push_back(g); });
    EXPECT_TRUE(grants.empty());
    ASSERT_TRUE(pumpMainUntil([&] { return grants.size() == 2; }));
    // The mode changed before either answer was delivered, yet the first is still true: each
    // answer is settled when the request is made, and the main loop only delivers it.
    EXPECT_THAT(grants, ElementsAre(true, false));
}

TEST(FakeServices, LoginItemFailureLeavesTheStatusAlone) {
    PlatformServices s = makeFakeServices();
    auto& item = fake<FakeLoginItem>(s.loginItem);
    item.setStatus(LoginItemState{LoginItemStatus::unknown, 7});
    item.failRegister("Operation not permitted");
    EXPECT_EQ(item.registerItem(), "Operation not permitted");
    // Both fields are compared, so a failed registration that touched either the status or the
    // number beside it would show.
    EXPECT_EQ(item.status(), (LoginItemState{LoginItemStatus::unknown, 7}));
    EXPECT_EQ(item.registerItem(), std::nullopt);  // the failure was for one call
    EXPECT_EQ(item.status().status, LoginItemStatus::enabled);
}

TEST(FakeServices, TerminationWatchersHearOnceAndIdleHoldsAreReleasedByHandle) {
    PlatformServices s = makeFakeServices();
    auto& ws = fake<FakeWorkspace>(s.workspace);
    ws.running["com.anthropic.claudefordesktop"] = {RunningApp{4242, {}}};
    int heard = 0;
    ws.onAppTerminated("com.anthropic.claudefordesktop", [&] { ++heard; });
    ws.terminateApp("com.anthropic.claudefordesktop");
    ws.terminateApp("com.anthropic.claudefordesktop");
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(ws.runningApps("com.anthropic.claudefordesktop").empty());

    auto& idle = fake<FakeIdleInhibitor>(s.idleInhibitor);
    const auto dream = idle.hold("Jev is dreaming");
    const auto import = idle.hold("Jev is importing");
    idle.release(dream);
    // A handle works once: the repeated release neither ends the other hold nor adds a line to the
    // record below.
    idle.release(dream);
    EXPECT_THAT(idle.held(), ElementsAre("Jev is importing"));
    idle.release(import);
    EXPECT_THAT(idle.calls(), ElementsAre("hold Jev is dreaming", "hold Jev is importing", "release Jev is dreaming",
                                          "release Jev is importing"));
}

TEST(FakeServices, UpdaterHandsOffersToTheApplicationPromptElseTheStandardOne) {
    PlatformServices s = makeFakeServices();
    auto& up = fake<FakeUpdater>(s.updater);
    AppcastItem item;
    item.displayVersion = "1.5.0";

    up.standardChoice = UpdateChoice::skip;
    up.offer(item, false);
    // With no handler set the choice comes through the main loop, so it has to be pumped for.
    ASSERT_TRUE(pumpMainUntil([&] { return up.lastChoice().has_value(); }));
    EXPECT_EQ(*up.lastChoice(), UpdateChoice::skip);

    up.onUpdateFound([](const AppcastItem&, bool userInitiated, Updater::Reply reply) {
        reply(userInitiated ? UpdateChoice::install : UpdateChoice::dismiss);
    });
    up.offer(item, true);
    // The handler replies before it returns, and its choice can be read straight after offer()
    // with no pump.
    EXPECT_EQ(*up.lastChoice(), UpdateChoice::install);
    // Still one: the second offer went to the handler instead of the standard prompt.
    EXPECT_EQ(up.count("standardPrompt"), 1u);
}

}  // namespace
}  // namespace jev
