// The set-up facts: the funnel step of each page, the furthest of two steps, what a page visit records, and the
// one report that several new facts lead to.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/setup_facts.h"
#include "platform/main_loop.h"

namespace jev {
namespace {

using SetupReportFacts::Stop;
using Opt = std::optional<std::string>;

// Page ids are matched exactly: "Welcome" with a capital has no step, while pages such as "ready"
// and "restored" share one.
TEST(SetupReportFacts, StepOfEveryPageOfTheTable) {
    // The pages whose step is not their own name, and ids outside the funnel.
    const std::vector<std::pair<const char*, Opt>> cases = {
        {"intro", "welcome"},
        {"soul", "about-you"},
        {"restore-password", "restoring-a-backup"},
        {"installing", "getting-ready"},
        {"telegram", "use-jev-with"},
        {"surface-failures", "your-model"},
        {"birth-conversation", "getting-to-know-you"},
        {"ready", "hello"},
        {"restored", "hello"},
        {"updating", std::nullopt},
        {"terms-change", std::nullopt},
        {"Welcome", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [page, step] : cases) EXPECT_EQ(SetupReportFacts::step(page), step) << page;
    // Every page of the report's page list has a step.
    for (const char* page : SetupReportFacts::setupPages) EXPECT_TRUE(SetupReportFacts::step(page)) << page;
}

// The result must not depend on which argument comes first, so the same pair is tried both ways
// round. An unknown step counts as none: "not-a-step" loses to "about-you", and beside nothing it
// gives nothing rather than itself.
TEST(SetupReportFacts, FurthestInFunnelOrder) {
    struct Case {
        Opt a, b, expected;
    };
    const std::vector<Case> cases = {
        {"getting-ready", "welcome", "getting-ready"},
        {"welcome", "getting-ready", "getting-ready"},
        {std::nullopt, "your-model", "your-model"},
        {"hello", std::nullopt, "hello"},
        {"not-a-step", std::nullopt, std::nullopt},
        {"not-a-step", "about-you", "about-you"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"recovery-key", "recovery-key", "recovery-key"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetupReportFacts::furthest(c.a, c.b), c.expected) << c.a.value_or("none") << "/" << c.b.value_or("none");
}

TEST(SetupFacts, PageVisitRecordsPageStepAndStop) {
    struct Case {
        const char* name;
        SetupFactsHeld before;
        const char* page;
        // What notePageVisit must return: whether this visit leaves a report to be sent.
        bool owed;
        SetupFactsHeld after;
    };
    SetupFactsHeld downloading;
    downloading.step = "getting-ready";
    downloading.stop = Stop{"runtime", "download-stalled"};
    downloading.page = "getting-ready";

    // The expected states are copies of an earlier one with the changed fields set, so a field not
    // named here must come through the visit untouched.
    SetupFactsHeld reachedTools = downloading;
    reachedTools.step = "use-jev-with";
    // The stop belonged to getting ready, and moving on to a further step is what clears it.
    reachedTools.stop.reset();
    reachedTools.page = "use-with";
    reachedTools.pagesReported = {"use-with"};

    // "installing" belongs to the step already reached, so only the page changes: the stop stays
    // and no report is owed.
    SetupFactsHeld stillInstalling = downloading;
    stillInstalling.page = "installing";

    SetupFactsHeld atModel;
    atModel.step = "your-model";
    atModel.page = "api-key";
    atModel.pagesReported = {"api-key"};
    // "telegram" lies at an earlier step than "your-model", so the step stays put while the page
    // moves back and joins the reported pages.
    SetupFactsHeld backAtTools = atModel;
    backAtTools.page = "telegram";
    backAtTools.pagesReported = {"api-key", "telegram"};
    SetupFactsHeld backAgain = backAtTools;

    const std::vector<Case> cases = {
        {"a stop during the download is cleared at the tools step", downloading, "use-with", true, reachedTools},
        {"a stop stays while still getting ready", downloading, "installing", false, stillInstalling},
        {"an earlier step keeps the furthest; a new tools page is reported", atModel, "telegram", true, backAtTools},
        {"the same tools page again is not", backAtTools, "telegram", false, backAgain},
        {"a page without a step records nothing", atModel, "updating", false, atModel},
    };
    for (auto c : cases) {
        SetupFactsHeld held = c.before;
        // The call changes held in place, so the return value is checked first and the whole state
        // after it.
        EXPECT_EQ(notePageVisit(held, c.page), c.owed) << c.name;
        EXPECT_EQ(held, c.after) << c.name;
    }
}

TEST(SetupFacts, SeveralFactsOnSeveralThreadsGiveOneReport) {
    SetupFactsState facts;
    int reports = 0;
    std::vector<std::thread> threads;
    // The threads only queue. The callback runs when the main loop is pumped below, which is why a
    // plain int can do the counting.
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { queueSetupReport(facts, true, [&] { ++reports; }); });
    for (auto& t : threads) t.join();
    queueSetupReport(facts, true, [&] { ++reports; });
    EXPECT_TRUE(facts.held().reportQueued);
    EXPECT_EQ(reports, 0) << "the report is sent later on the main thread";
    pumpMainUntil([&] { return reports > 0; });
    // Draining the loop after the first report gives a surplus one the chance to run, so the count
    // of 1 means something.
    pumpMainPending();
    EXPECT_EQ(reports, 1);
    // The flag must be down again by now, or the next fact would be taken as covered by a report
    // already sent.
    EXPECT_FALSE(facts.held().reportQueued);
    // A fact noted after the report went out asks for the next one.
    queueSetupReport(facts, true, [&] { ++reports; });
    pumpMainUntil([&] { return reports > 1; });
    EXPECT_EQ(reports, 2);
}

TEST(SetupFacts, NoReportBeforeTheTermsAreAccepted) {
    SetupFactsState facts;
    int reports = 0;
    queueSetupReport(facts, false, [&] { ++reports; });
    EXPECT_FALSE(facts.held().reportQueued);
    // A report queued by mistake would run here, before the zero is checked.
    pumpMainPending();
    EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace jev
