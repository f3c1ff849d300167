/*
 * Checks the order of transcripts, by modification time and then path, and the back-fill that
 * walks through it from new to old, using real files with chosen times. Set-up takes the newest
 * thirty and leaves the cursor on the last of them if more remain. Each window then takes up to
 * fifty files behind the cursor, and settling it moves the cursor to its end, until an empty
 * window marks back-fill as done. The cursor, the strike and the done mark live in the defaults
 * store, which the calls of one test share. A window lists what the cursor will pass, and its send
 * list only what still has to go out.
 */
#include "history/history_position.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "history/history_bookkeeping.h"
#include "platform/defaults.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

namespace fs = std::filesystem;

struct Backfill : ::testing::Test {
    test::TempDir dir{"backfill"};
    Defaults defaults{dir / "defaults.json"};

    // A transcript file with the given modification time (seconds since 1970).
    ImportCandidate file(const std::string& name, double modified, const std::string& source = "codex-history") {
        const fs::path path = dir / name;
        std::ofstream(path) << "{}\n";
        // The cast drops any fraction, so file times here are whole seconds.
        struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(modified), 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        // The surface is codex whatever the source, so tests that filter by source depend on the
        // source id alone.
        return {"codex", source, path};
    }
    // Files come newest first, one minute apart, so all[i] is also the i-th file in back-fill
    // order and no two dates tie. With the default start, all[29] is 1,740 seconds older than
    // all[0].
    std::vector<ImportCandidate> files(int count, double newest = 1'700'000'000) {
        std::vector<ImportCandidate> all;
        for (int i = 0; i < count; ++i) all.push_back(file("f" + std::to_string(i) + ".jsonl", newest - i * 60));
        return all;
    }
    static std::vector<std::string> paths(const std::vector<ImportCandidate>& cs) {
        std::vector<std::string> out;
        for (const auto& c : cs) out.push_back(c.url.string());
        return out;
    }
};

// c is newest at 1000 seconds ahead. a and b tie, so the greater path b goes before a. The file
// that does not exist gets kDistantPast as its time and so comes last.
TEST_F(Backfill, NewestFirstBreaksEqualDatesByTheGreaterPathAndSortsUnreadableLast) {
    const auto a = file("a.jsonl", 1000), b = file("b.jsonl", 1000), c = file("c.jsonl", 2000);
    const ImportCandidate gone{"codex", "codex-history", dir / "gone.jsonl"};
    const auto sorted = newestFirst({gone, a, b, c});
    ASSERT_EQ(sorted.size(), 4u);
    EXPECT_EQ(sorted[0].candidate, c);
    EXPECT_EQ(sorted[1].candidate, b);
    EXPECT_EQ(sorted[2].candidate, a);
    EXPECT_EQ(sorted[3].position, (HistoryPosition{kDistantPast, gone.url.string()}));
    // Canonically equivalent spellings compare equal, and composed "é" sorts after "e".
    const HistoryTime t{std::chrono::seconds{1}};
    EXPECT_FALSE(newerFirst({t, "/x/caf\xc3\xa9"}, {t, "/x/cafe\xcc\x81"}));
    EXPECT_FALSE(newerFirst({t, "/x/cafe\xcc\x81"}, {t, "/x/caf\xc3\xa9"}));
    // Paths compare in composed form, where é is U+00E9 and lies above z at U+007A. Compared as e
    // plus an accent, it would fall below z.
    EXPECT_TRUE(newerFirst({t, "/x/caf\xc3\xa9"}, {t, "/x/cafz"}));
}

TEST_F(Backfill, SetupTakesThirtyAndOwesTheRestBehindTheCursor) {
    struct Case {
        int files;
        bool done;
    };
    for (const Case c : {Case{30, true}, Case{31, false}}) {
        SCOPED_TRACE(c.files);
        // A strike left from before must not survive set-up, so one is planted here and expected
        // to be gone.
        defaults.set("jevHistoryBackfillStrike", Json{{"path", "/p"}, {"count", 2}});
        const auto all = files(c.files);
        // A fixed time is passed in so that the stored sweep time can be compared exactly.
        const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
        const auto chosen = setupImportCandidates(defaults, all, now);
        EXPECT_EQ(paths(chosen), paths({all.begin(), all.begin() + 30}));
        EXPECT_EQ(defaults.boolValue("jevHistoryBackfillDone"), c.done);
        EXPECT_FALSE(defaults.contains("jevHistoryBackfillStrike"));
        EXPECT_EQ(defaults.number("jevLastSweepAt"), 1'800'000'000.0);
        if (c.done) {
            EXPECT_FALSE(defaults.contains("jevHistoryBackfillCursor"));
        } else {
            // With 31 files the cursor rests on the thirtieth, all[29], and the next window holds
            // just all[30]. With 30 files nothing is owed, so done is set and no cursor is kept.
            EXPECT_EQ(historyBackfillCursor(defaults), historyPosition(all[29]));
            const auto next = historyBackfillWindow(defaults, true, {"codex-history"}, all, {});
            EXPECT_EQ(paths(next.send), (std::vector<std::string>{all[30].url.string()}));
        }
    }
}

// No cursor is stored at first, so the walk starts at the newest file. 120 files give 50, 50 and
// 20. The short window does not end the walk, only the empty one after it does.
TEST_F(Backfill, WindowsOfFiftyWalkBackUntilAnEmptyWindowFinishes) {
    const auto all = files(120);
    std::vector<std::size_t> sizes;
    // Five passes are one more than needed, so a walk that fails to finish shows up in the sizes
    // and does not loop forever.
    for (int pass = 0; pass < 5; ++pass) {
        const auto w = historyBackfillWindow(defaults, true, {"codex-history"}, all, {});
        sizes.push_back(w.window.size());
        settleHistoryBackfill(defaults, true, w, std::nullopt);
        if (w.window.empty()) break;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20, 0}));
    EXPECT_EQ(defaults.boolValue("jevHistoryBackfillDone"), true);
    EXPECT_TRUE(historyBackfillWindow(defaults, true, {"codex-history"}, all, {}).window.empty());
}

// The order is newer, b, a, and the cursor on b leaves only a. Comparing dates alone would either
// skip a or send b again.
TEST_F(Backfill, TheCursorOnOneOfTwoEqualDatesKeepsTheOtherAfterIt) {
    const auto a = file("a.jsonl", 1000), b = file("b.jsonl", 1000), newer = file("n.jsonl", 2000);
    saveHistoryBackfillCursor(defaults, historyPosition(b));
    const auto w = historyBackfillWindow(defaults, true, {"codex-history"}, {a, b, newer}, {});
    EXPECT_EQ(paths(w.send), (std::vector<std::string>{a.url.string()}));
}

TEST_F(Backfill, WindowsTakeOnlyGrantedSourcesAndLeaveOutFilesAlreadySent) {
    const auto mine = file("m.jsonl", 3000), other = file("o.jsonl", 2000, "cursor-history"), old = file("x.jsonl", 1000);
    // mine counts as already sent, yet it stays in the window so that the cursor can move past it.
    // other is missing from both lists because its source is not granted.
    const auto w = historyBackfillWindow(defaults, true, {"codex-history"}, {mine, other, old}, {mine.url.string()});
    ASSERT_EQ(w.window.size(), 2u);
    EXPECT_EQ(w.window[0].candidate, mine);
    EXPECT_EQ(paths(w.send), (std::vector<std::string>{old.url.string()}));
    // Nothing before set-up is complete, after back-fill is done, or with a malformed cursor read as none.
    EXPECT_TRUE(historyBackfillWindow(defaults, false, {"codex-history"}, {mine}, {}).window.empty());
    // The time is not readable, so the walk starts from the newest file and both files are in the
    // window.
    defaults.set("jevHistoryBackfillCursor", Json{{"modified", "soon"}, {"path", "/z"}});
    EXPECT_EQ(historyBackfillWindow(defaults, true, {"codex-history"}, {mine, old}, {}).window.size(), 2u);
    defaults.setBool("jevHistoryBackfillDone", true);
    EXPECT_TRUE(historyBackfillWindow(defaults, true, {"codex-history"}, {mine}, {}).window.empty());
}

// A selection that is not empty replaces the stored grants and is not merged with them. An empty
// one falls back to the stored list, and a stored list with any entry that is not a text grants
// nothing.
TEST_F(Backfill, TheGrantedSetIsTheSetupSelectionWhileSetupChooses) {
    defaults.setStringList("jevGrantedImportSources", {"codex-history", "cursor-history"});
    EXPECT_EQ(grantedImportSourceIDs(defaults, {"claude-code-history"}), (std::set<std::string>{"claude-code-history"}));
    EXPECT_EQ(grantedImportSourceIDs(defaults, {}), (std::set<std::string>{"codex-history", "cursor-history"}));
    defaults.set("jevGrantedImportSources", Json::array({"codex-history", 3}));
    EXPECT_TRUE(grantedImportSourceIDs(defaults, {}).empty());
}

}  // namespace
}  // namespace jev
