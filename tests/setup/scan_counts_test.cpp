// The set-up scan over the product's wizard and a fixture home: the counts are taken off the main thread and kept
// 90 s by the manual clock and the access level, a second call while a count runs joins it, and the detecting page
// is drawn again when the counts land.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "history/source_counts.h"
#include "setup/drawn_wizard.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

struct ScanApp {
    test::WizardApp<test::DrawnWizard> s;
    test::DrawnWizard& wizard() { return *s.wizard; }
    fs::path home() const { return s.f.home(); }
    void write(const std::string& rel) {
        fs::create_directories((home() / rel).parent_path());
        std::ofstream(home() / rel) << "{}\n";
    }
    // Waits for the count under way to land (on progress, not on time).
    void land() { ASSERT_TRUE(pumpMainUntil([this] { return !wizard().sourceCountsRunning(); })); pumpMainPending(); }
    std::int64_t codex() {
        for (const auto& o : wizard().detectedSources())
            if (o.id == "codex-history") return o.count;
        return -1;
    }
    std::chrono::system_clock::time_point counted(bool includeProtected, bool force) {
        std::chrono::system_clock::time_point at{};
        wizard().importSourceCounts(includeProtected, force, [&at](const ImportSourceCounts& c) { at = c.takenAt; });
        if (at == std::chrono::system_clock::time_point{}) land();
        return at;
    }
};

TEST(SetupScan, CountsLandOffTheMainThreadAndAreKeptNinetySecondsPerAccessLevel) {
    ScanApp a;
    a.write(".codex/sessions/2026/01/01/one.jsonl");
    a.wizard().detectSetupEnvironment(false, false);
    // Nothing counted yet: the sources wait for the count, the tools do not.
    EXPECT_TRUE(a.wizard().sourceCountsRunning());
    EXPECT_TRUE(a.wizard().detectedSources().empty());
    EXPECT_FALSE(a.wizard().detectedSurfaces().empty());
    a.land();
    EXPECT_EQ(a.codex(), 1);
    EXPECT_TRUE(a.wizard().needsFullEnvironmentScan());  // the scan lacked full access, though it found tools

    const auto first = a.counted(false, false);
    a.write(".codex/sessions/2026/01/01/two.jsonl");
    a.s.f.scheduler.advance(89);
    EXPECT_EQ(a.counted(false, false), first);  // the same snapshot
    EXPECT_NE(a.counted(false, true), first);   // forced: afresh
    a.wizard().detectSetupEnvironment(false, false);
    EXPECT_EQ(a.codex(), 2);

    // A snapshot without full access does not answer for full access; one with it answers both.
    const auto full = a.counted(true, false);
    EXPECT_NE(full, first);
    EXPECT_EQ(a.counted(false, false), full);
    a.s.f.scheduler.advance(90);
    EXPECT_NE(a.counted(false, false), full);  // 90 s old: afresh

    a.wizard().detectSetupEnvironment(true, false);
    a.land();
    EXPECT_FALSE(a.wizard().needsFullEnvironmentScan());
}

TEST(SetupScan, ASecondCallWhileACountRunsJoinsIt) {
    ScanApp a;
    a.write(".claude/projects/p/s.jsonl");
    std::vector<std::chrono::system_clock::time_point> answers;
    const auto keep = [&answers](const ImportSourceCounts& c) { answers.push_back(c.takenAt); };
    a.wizard().importSourceCounts(true, true, keep);
    a.wizard().importSourceCounts(false, false, keep);  // looks no further than the running one: joins
    a.wizard().importSourceCounts(true, true, keep);    // forced, but a count is already under way: joins
    EXPECT_TRUE(answers.empty());
    a.land();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(answers[1], answers[2]);
}

TEST(SetupScan, TheDetectingPageIsDrawnAgainWhenTheCountsLand) {
    ScanApp a;
    a.write(".cursor/projects/p/agent-transcripts/a.jsonl");
    a.wizard().detectSetupEnvironment(true, true);
    a.wizard().loadDetectingPage();
    EXPECT_EQ(a.wizard().currentSetupPage(), "detecting");
    auto view = a.wizard().lastView<Pages::DetectingView>();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->sources.empty());
    EXPECT_FALSE(view->ready);  // no key yet: the progress block, no Continue
    const std::size_t before = a.wizard().shown.size();
    a.land();
    ASSERT_GT(a.wizard().shown.size(), before);
    view = a.wizard().lastView<Pages::DetectingView>();
    ASSERT_TRUE(view);
    bool cursorCounted = false;
    for (const auto& o : view->sources) cursorCounted |= o.id == "cursor-history" && o.count == 1 && o.available;
    EXPECT_TRUE(cursorCounted);

    // With the key held the page offers the way on.
    a.s.app->supportFiles().setMcpToken("k");
    a.wizard().loadDetectingPage();
    EXPECT_TRUE(a.wizard().lastView<Pages::DetectingView>()->ready);
}

}  // namespace
}  // namespace jev
