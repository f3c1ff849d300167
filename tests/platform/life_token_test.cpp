/*
 * Checks that a callback wrapped by a life token runs while the object holding the token exists
 * and does nothing once that object is destroyed. The tests wrap lambdas with guard(), keep or
 * destroy the owner, then call the wrapper and look at what ran. The last test sends the wrapper
 * through a background thread and the main-thread queue, so the owner can vanish between queueing
 * and running.
 */
#include "platform/life_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/main_loop.h"

namespace jev {
namespace {

struct Owner {
    LifeToken life;
};

TEST(LifeToken, GuardedCallRunsOnlyWhileTheOwnerLives) {
    struct Case {
        const char* name;
        bool ownerAlive;
        int expectedRuns;
        std::string expectedResult;
    } cases[] = {
        {"owner alive", true, 1, "ab:3"},
        {"owner gone", false, 0, ""},  // a result of its own kind, value-initialised
    };
    for (const auto& c : cases) {
        auto owner = std::make_unique<Owner>();
        int runs = 0;
        std::function<std::string(const std::string&, int)> guarded =
            owner->life.guard([&runs](const std::string& text, int n) {
                ++runs;
                return text + ":" + std::to_string(n);
            });
        // Taken before the reset below, because the handle must outlive the owner to report that
        // it is gone.
        const LifeToken::Weak weak = owner->life.weak();
        if (!c.ownerAlive) owner.reset();
        EXPECT_EQ(weak.alive(), c.ownerAlive) << c.name;
        EXPECT_EQ(guarded("ab", 3), c.expectedResult) << c.name;
        EXPECT_EQ(runs, c.expectedRuns) << c.name;
    }
}

TEST(LifeToken, ForwardsMoveOnlyArgumentsAndVoidResults) {
    Owner owner;
    std::optional<int> seen;
    auto guarded = owner.life.guard([&seen](std::unique_ptr<int> value) { seen = *value; });
    // decltype does not run the call; a void callable must stay void once guarded.
    static_assert(std::is_void_v<decltype(guarded(std::make_unique<int>(0)))>);
    guarded(std::make_unique<int>(7));
    EXPECT_EQ(seen, 7);
}

TEST(LifeToken, EachOwnerHasItsOwnLife) {
    auto first = std::make_unique<Owner>();
    Owner second;
    const LifeToken::Weak weakFirst = first->life.weak();
    const LifeToken::Weak weakSecond = second.life.weak();
    first.reset();
    EXPECT_FALSE(weakFirst.alive());
    EXPECT_TRUE(weakSecond.alive());
}

// The way callbacks use it: work finishes on another thread and hops to the main thread, where the owner
// may have been destroyed in the meantime.
TEST(LifeToken, QueuedMainThreadWorkIsDroppedWhenTheOwnerWentAway) {
    markMainThread();
    auto owner = std::make_unique<Owner>();
    std::atomic<bool> queued{false};
    std::atomic<int> runs{0};
    runInBackground([guarded = owner->life.guard([&runs] { ++runs; }), &queued] {
        onMain(guarded);
        queued = true;
    });
    while (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The work is queued by now but has not run, as nothing pumps the main loop before the next
    // line.
    owner.reset();
    pumpMainPending();
    EXPECT_EQ(runs, 0);

    // A living owner goes through the same queue, which shows that the zero above came from the
    // guard.
    auto living = std::make_unique<Owner>();
    onMain(living->life.guard([&runs] { ++runs; }));
    pumpMainPending();
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace jev
