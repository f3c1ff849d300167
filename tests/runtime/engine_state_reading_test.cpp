// The watch's pure decisions, without a server: what a healthy tick makes of its answers, what a failed tick does
// in an outage, and when a down notice may go out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/engine_state_poll.h"

using jev::EngineStateInput;
using jev::EngineStateReading;
using jev::FailedTickDecision;
using jev::FailedTickInput;
using jev::JevState;
using jev::Json;

namespace {

// A running extraction at 3 of 9. The one thing that varies is whether it is a catch-up, which
// decides between importing and dreaming when a dream runs as well.
jev::ExtractionReading extracting(bool catchUp) {
    const Json answer({{"running", true}, {"done", 3}, {"total", 9}, {"catch_up", catchUp}});
    return jev::readExtraction(&answer);
}

}  // namespace

TEST(EngineStateReading, NextStateAndMenuTexts) {
    const Json dreaming = {{"dreaming", true}, {"dream_phase", "weaving"}};
    const Json dreamingNoPhase = {{"dreaming", true}};
    const Json awake = {{"dreaming", false}};
    const Json snag = {{"running", false}, {"phase", "error"}, {"pending", 4}};
    // A null state stands for a request that gave no answer, which must read the same as an answer
    // without a dream.
    struct Case {
        const char* name;
        jev::ExtractionReading extraction;
        const Json* state;
        bool busy;
        bool setupBusy;
        EngineStateReading expected;
    };
    const std::string importing = "Generating memories, 3/9";
    const std::string snagLine = "Reading your history hit a snag with 4 conversations still to go.";
    // The expected values go by position: state, whether a dream is running, then the dream,
    // importing and snag lines. The dream flag follows the answer and not the state shown, so it
    // stays true where an import hides the dream line. The first dreaming row is also busy, which
    // shows that a dream wins over a busy shell.
    const Case cases[] = {
        {"nothing to do", jev::readExtraction(nullptr), &awake, false, false, {JevState::healthy, false, {}, {}, {}}},
        {"no state answer", jev::readExtraction(nullptr), nullptr, false, false, {JevState::healthy, false, {}, {}, {}}},
        {"busy shell starts", jev::readExtraction(nullptr), &awake, true, false, {JevState::starting, false, {}, {}, {}}},
        {"set-up busy imports", jev::readExtraction(nullptr), &awake, true, true, {JevState::importing, false, {}, {}, {}}},
        {"dreaming with a phase", jev::readExtraction(nullptr), &dreaming, true, false,
         {JevState::dreaming, true, "Ada is dreaming, weaving", {}, {}}},
        {"dreaming without a phase", jev::readExtraction(nullptr), &dreamingNoPhase, false, false,
         {JevState::dreaming, true, "Ada is dreaming", {}, {}}},
        {"extracting", extracting(false), &awake, false, false, {JevState::importing, false, {}, importing, {}}},
        // A first import during a dream shows as importing and hides the dream line.
        {"import during a dream", extracting(false), &dreaming, false, false,
         {JevState::importing, true, {}, importing, {}}},
        // A catch-up extraction during a dream stays a dream.
        {"catch-up during a dream", extracting(true), &dreaming, false, false,
         {JevState::dreaming, true, "Ada is dreaming, weaving", {}, {}}},
        {"a snag", jev::readExtraction(&snag), &awake, false, false, {JevState::healthy, false, {}, {}, snagLine}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so no field keeps its value from the row before.
        EngineStateInput in;
        in.extraction = c.extraction;
        in.state = c.state;
        in.name = "Ada";
        in.busy = c.busy;
        in.setupBusy = c.setupBusy;
        EXPECT_EQ(jev::readEngineState(in), c.expected);
    }
}

// The input gives the state before, busy, the failures so far, whether a notice is owed, and
// whether the computer just woke. The decision gives the next state, the new count, whether to
// revive, whether to post, and whether a notice is still owed.
TEST(EngineStateReading, FailedTickArmsRevivesAndPostsOnTheThirdFailure) {
    struct Case {
        const char* name;
        FailedTickInput in;
        FailedTickDecision expected;
    };
    // The count goes up in every row, busy or not. With 2 failures before and a notice owed, the
    // new count of 3 posts and clears the debt. Without a debt even the eighth failure posts
    // nothing, so the count alone never decides. A revival is asked for only on leaving a running
    // state, hence not again at the second failure.
    const Case cases[] = {
        {"first sight of a running runtime down", {JevState::healthy, false, 0, false, false},
         {JevState::stopped, 1, true, false, true}},
        {"dreaming counts as running", {JevState::dreaming, false, 0, false, false},
         {JevState::stopped, 1, true, false, true}},
        {"importing counts as running", {JevState::importing, false, 0, false, false},
         {JevState::stopped, 1, true, false, true}},
        {"second failure: no new revival", {JevState::stopped, false, 1, true, false},
         {JevState::stopped, 2, false, false, true}},
        {"third failure posts and disarms", {JevState::stopped, false, 2, true, false},
         {JevState::stopped, 3, false, true, false}},
        {"just woke: the notice stays owed", {JevState::stopped, false, 2, true, true},
         {JevState::stopped, 3, false, false, true}},
        {"busy: starting, nothing asked", {JevState::healthy, true, 5, true, false},
         {JevState::starting, 6, false, false, true}},
        {"never running: nothing owed", {JevState::unknown, false, 7, false, false},
         {JevState::stopped, 8, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jev::decideFailedTick(c.in), c.expected);
    }
}

TEST(EngineStateReading, DownNoticeSpacingAndOperatorStop) {
    // A fixed point in time, so the result does not depend on when the test runs. The limit is
    // inclusive: 1799 seconds after the last notice is too early, 1800 is enough.
    const auto t0 = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
    using std::chrono::seconds;
    EXPECT_TRUE(jev::downNoticeAllowed(false, std::nullopt, t0));
    EXPECT_FALSE(jev::downNoticeAllowed(true, std::nullopt, t0));
    EXPECT_FALSE(jev::downNoticeAllowed(false, t0, t0 + seconds(1799)));
    EXPECT_TRUE(jev::downNoticeAllowed(false, t0, t0 + seconds(1800)));
}
