// The set-up scan over the product's wizard and a fixture home: the counts are taken off the main thread and kept
// 90 s by the manual clock and the access level, a second call while a count runs joins it, and the detecting page
// is drawn again when the counts land.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <map>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "history/source_counts.h"
#include "setup/drawn_wizard.h"
#include "support/main_loop_stall.h"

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

// A database of `rows` conversations in the shape each tool keeps.
void database(const fs::path& file, const std::string& schema, const std::string& row, int rows) {
    fs::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    std::string sql = "BEGIN;" + schema;
    for (int i = 0; i < rows; ++i) {
        std::string r = row;
        for (std::size_t at = r.find('#'); at != std::string::npos; at = r.find('#', at)) r.replace(at, 1, std::to_string(i));
        sql += r;
    }
    sql += "COMMIT;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// The figure of a fresh scan of a full home: 5,000 transcripts across the tools' layouts and three databases of 500
// conversations. The verdicts bound CPU time (the count's, and the main thread's share of it); the wall time and the
// longest main-loop stall (a ticker queues a stamp every 5 ms) are reported.
TEST(SetupScan, AFreshScanOfAFullHomeKeepsTheMainLoopFree) {
    ScanApp a;
    const fs::path h = a.home();
    const auto touch = [](const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "{}\n";
    };
    for (int i = 0; i < 1500; ++i) touch(h / ".codex/sessions/2026" / std::to_string(1 + i % 12) / std::to_string(1 + i % 28) / ("r" + std::to_string(i) + ".jsonl"));
    for (int i = 0; i < 200; ++i) touch(h / ".codex/archived_sessions" / ("a" + std::to_string(i) + ".jsonl"));
    for (int i = 0; i < 1500; ++i) touch(h / ".claude/projects" / ("p" + std::to_string(i % 40)) / (std::to_string(i) + ".jsonl"));
    for (int i = 0; i < 100; ++i) touch(h / ".claude/projects/p0/subagents" / (std::to_string(i) + ".jsonl"));
    for (int i = 0; i < 1300; ++i) touch(h / ".cursor/projects" / ("p" + std::to_string(i % 30)) / "agent-transcripts" / (std::to_string(i) + ".jsonl"));
    for (int i = 0; i < 500; ++i) touch(h / ".gemini/antigravity/brain" / ("c" + std::to_string(i)) / ".system_generated/logs/transcript.jsonl");
    const std::string opencodeSchema = "CREATE TABLE session (id TEXT, parent_id TEXT); CREATE TABLE message (id TEXT, session_id TEXT);";
    const std::string opencodeRow = "INSERT INTO session VALUES ('s#', NULL); INSERT INTO message VALUES ('m#', 's#');";
    database(h / ".local/share/opencode/opencode.db", opencodeSchema, opencodeRow, 500);
    database(h / ".local/share/kilo/kilo.db", opencodeSchema, opencodeRow, 500);
    database(h / ".codewhale/state.db", "CREATE TABLE messages (id TEXT, thread_id TEXT);",
             "INSERT INTO messages VALUES ('a#', 't#'); INSERT INTO messages VALUES ('b#', 't#');", 500);

    // Warm: one scan first, so the figure is of a fresh count over a home the system has seen.
    a.wizard().detectSetupEnvironment(true, true);
    a.land();

    using Clock = std::chrono::steady_clock;
    test::MainLoopStallProbe stalls;
    a.wizard().loadDetectingPage();
    const auto started = Clock::now();
    const double processBefore = processCpuMs();
    const double mainBefore = threadCpuMs();
    a.wizard().detectSetupEnvironment(true, true);
    const double mainCall = threadCpuMs() - mainBefore;
    ASSERT_TRUE(a.wizard().sourceCountsRunning());
    a.land();
    const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    const double processMs = processCpuMs() - processBefore;
    const double stallMs = stalls.stop();

    std::map<std::string, std::int64_t> counts;
    for (const auto& o : a.wizard().detectedSources()) counts[o.id] = o.count;
    EXPECT_EQ(counts["codex-history"], 1700);
    EXPECT_EQ(counts["claude-code-history"], 1500);
    EXPECT_EQ(counts["cursor-history"], 1300);
    EXPECT_EQ(counts["antigravity-history"], 500);
    EXPECT_EQ(counts["opencode-history"], 500);
    EXPECT_EQ(counts["codewhale-history"], 500);
    EXPECT_EQ(counts["kilo-history"], 500);

    std::cout << "[ figure ] fresh scan of 5,000 transcripts and three 500-conversation databases: " << wallMs
              << " ms wall, " << processMs << " ms CPU; main thread's own part of the call " << mainCall
              << " ms CPU; longest main-loop stall " << stallMs << " ms" << std::endl;
    RecordProperty("scan_wall_ms", std::to_string(wallMs));
    RecordProperty("scan_cpu_ms", std::to_string(processMs));
    RecordProperty("longest_main_loop_stall_ms", std::to_string(stallMs));
    EXPECT_LT(processMs, 1500.0);
    EXPECT_LT(mainCall, 50.0) << "the scan's call held the main thread";
}

}  // namespace
}  // namespace jev
