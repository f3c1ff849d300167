// The runtime's owned state: observers hear each change once, with the new value, and nothing when a method
// leaves the state as it was; a removed observer hears nothing more.
#include <gtest/gtest.h>

#include <vector>

#include "app/features/runtime_api.h"

namespace {

// The least runtime: the owned state is the base's, whichever runtime is built.
class BareRuntime final : public jev::RuntimeApi {
public:
    void stopServicesForTerms() override {}
    void waitForHealth(int, std::function<void(int)>, std::function<void(bool)>) override {}
};

}  // namespace

TEST(RuntimeStatus, ObserversHearEachChangeOnceAndNothingElse) {
    BareRuntime rt;
    std::vector<jev::RuntimeStatus> heard;
    const auto id = rt.onStatusChanged([&](const jev::RuntimeStatus& s) { heard.push_back(s); });

    rt.noteOperatorStop();
    rt.noteOperatorStop();  // already stopped: no change, no call
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].userInitiatedStop);

    EXPECT_TRUE(rt.takeAutoReviveTurn());
    EXPECT_FALSE(rt.takeAutoReviveTurn());  // the one turn is taken
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[1].autoReviveAttempted);

    // Accepting the terms clears both in one change.
    rt.releaseTermsHold();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_FALSE(heard[2].userInitiatedStop);
    EXPECT_FALSE(heard[2].autoReviveAttempted);
    EXPECT_EQ(rt.status(), heard[2]);

    rt.removeStatusObserver(id);
    rt.noteOperatorQuit();
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_TRUE(rt.status().operatorAskedToQuit);
}
