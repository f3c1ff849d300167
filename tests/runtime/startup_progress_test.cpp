// Start-up progress: the elapsed words, the page state's shapes, and the step machine's transitions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "runtime/resident_test_support.h"
#include "runtime/startup_progress.h"

using jev::Json;
using jev::StartupStep;
namespace SP = jev::StartupProgress;

namespace {

// Below five minutes the seconds show, except on a whole minute: 299 is "4 min 59s", 60 is "1
// min". From 300 on they are dropped, so 330 reads "5 min". A negative span counts as zero.
TEST(StartupProgress, ElapsedWords) {
    const std::pair<std::int64_t, const char*> cases[] = {{0, "0s"},       {59, "59s"},        {60, "1 min"},
                                                          {61, "1 min 1s"}, {299, "4 min 59s"}, {300, "5 min"},
                                                          {330, "5 min"},   {-4, "0s"},         {65, "1 min 5s"}};
    for (const auto& [s, words] : cases) EXPECT_EQ(SP::elapsed(s), words) << s;
}

// Each case compares the whole object, so a key too many fails as surely as a wrong value. A
// running step gives the step list; an update, a failure or a stop gives a short object without
// one.
TEST(StartupProgress, PageStateShapes) {
    // The odd 123 ms must come back in startedAtMs; a start time cut to whole seconds would end in
    // 000.
    const auto start = std::chrono::system_clock::time_point(std::chrono::milliseconds(1765000000123));
    struct Case {
        const char* name;
        SP::PageInput in;
        Json expected;
    };
    auto input = [&](bool native, std::optional<StartupStep> step) {
        SP::PageInput in;
        in.name = "Jev";
        in.native = native;
        in.step = step;
        if (step) in.startedAt = start;
        return in;
    };
    // The step stays set here, so the expected three keys show that an update in flight takes the
    // place of the step list.
    SP::PageInput updating = input(true, StartupStep::services);
    updating.updatingInFlight = true;
    SP::PageInput noted = input(true, StartupStep::services);
    noted.detail = "Unpacking";
    // Here native is true and the expected dockerHint is true as well, so after a failure the hint
    // follows failedOnDocker and not native.
    SP::PageInput failed = input(true, std::nullopt);
    failed.failure = "Docker did not start within two minutes";
    failed.failedOnDocker = true;
    const Case cases[] = {
        {"native, answering", input(true, StartupStep::answering),
         Json{{"name", "Jev"},
              {"steps", {{{"label", "Jev's services"}, {"state", "done"}}, {{"label", "Ready to answer"}, {"state", "current"}}}},
              {"sentence", "Waiting for Jev to answer"},
              {"slowAfter", 150},
              {"dockerHint", false},
              {"startedAtMs", 1765000000123}}},
        {"docker, answering", input(false, StartupStep::answering),
         Json{{"name", "Jev"},
              {"steps",
               {{{"label", "Docker"}, {"state", "done"}},
                {{"label", "Jev's services"}, {"state", "done"}},
                {{"label", "Ready to answer"}, {"state", "current"}}}},
              {"sentence", "Waiting for Jev to answer"},
              {"slowAfter", 150},
              {"dockerHint", false},
              {"startedAtMs", 1765000000123}}},
        {"docker step", input(false, StartupStep::docker),
         Json{{"name", "Jev"},
              {"steps",
               {{{"label", "Docker"}, {"state", "current"}},
                {{"label", "Jev's services"}, {"state", "todo"}},
                {{"label", "Ready to answer"}, {"state", "todo"}}}},
              {"sentence", "Waiting for Docker to start"},
              {"slowAfter", 90},
              {"dockerHint", true},
              {"startedAtMs", 1765000000123}}},
        {"a note", noted,
         Json{{"name", "Jev"},
              {"steps", {{{"label", "Jev's services"}, {"state", "current"}}, {{"label", "Ready to answer"}, {"state", "todo"}}}},
              {"sentence", "Starting Jev's services"},
              {"slowAfter", 150},
              {"dockerHint", false},
              {"startedAtMs", 1765000000123},
              {"detail", "Unpacking"}}},
        {"an update wins", updating,
         Json{{"name", "Jev"}, {"sentence", "Getting ready to update"}, {"detail", "The update starts in a moment."}}},
        {"failed", failed,
         Json{{"name", "Jev"}, {"failure", "Docker did not start within two minutes"}, {"dockerHint", true}}},
        {"stopped", input(true, std::nullopt), Json{{"name", "Jev"}, {"stopped", true}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Json::parse(SP::stateJSON(c.in)), c.expected) << c.name;

    // The byte 0xFF is not valid UTF-8, and the JSON library by default throws when asked to dump
    // it. stateJSON has to answer an empty object instead of letting that out.
    SP::PageInput broken = input(true, std::nullopt);
    broken.name = "\xff";
    EXPECT_EQ(SP::stateJSON(broken), "{}");
}

// One runtime is walked through a start, a note, a failure and a second start. Each block builds
// on the state the block before it left, so their order matters.
TEST(StartupProgress, StepsFailuresAndTheMenuLine) {
    jev::test::ResidentApp r;
    r.deployWithDeadPort();
    r.app->shell().ensureStatusItem();
    auto& rt = *r.rt;

    // A failed end while no step runs is not recorded.
    rt.endStartup(false, std::string("nothing ran"), false);
    EXPECT_FALSE(rt.status().startupFailure);

    rt.advanceStartup(StartupStep::services);
    const auto began = rt.status().startupStartedAt;
    ASSERT_TRUE(began);
    EXPECT_EQ(rt.status().startupMenuLine, "Starting Jev's services \xC2\xB7 0s");
    // Moves the fake scheduler on by 65 s without waiting: 60 + 5 gives "1 min 5s". No step is
    // entered in between, so the new text comes from the passing time alone.
    r.fx.scheduler.advance(65);
    EXPECT_EQ(rt.status().startupMenuLine, "Starting Jev's services \xC2\xB7 1 min 5s");

    // A later step keeps the start time; a note belongs to its step only.
    rt.watch().noteStartup("Unpacking");
    EXPECT_EQ(rt.status().startupDetail, "Unpacking");
    rt.advanceStartup(StartupStep::answering);
    EXPECT_EQ(rt.status().startupStartedAt, began);
    EXPECT_FALSE(rt.status().startupDetail);

    rt.endStartup(false, std::string("Jev's services did not start"), false);
    EXPECT_FALSE(rt.status().startupStep);
    EXPECT_EQ(rt.status().startupFailure, "Jev's services did not start");
    EXPECT_EQ(Json::parse(rt.startupStateJSON()),
              (Json{{"name", "Jev"}, {"failure", "Jev's services did not start"}, {"dockerHint", false}}));
    // With no step running there is nothing a note could belong to, so a late one is dropped.
    rt.watch().noteStartup("late");
    EXPECT_FALSE(rt.status().startupDetail);
    // The ticker stopped with the end.
    EXPECT_EQ(r.fx.scheduler.pendingCount(), 0u);

    // Entering a step clears the failure; with an update in flight the page only says so.
    rt.advanceStartup(StartupStep::services);
    EXPECT_FALSE(rt.status().startupFailure);
    r.app->updates().noteUpdateStarted();
    // The three keys are name, sentence and detail, as in the update case above. The services step
    // alone would give six.
    EXPECT_EQ(Json::parse(rt.startupStateJSON()).size(), 3u);
}

}  // namespace
