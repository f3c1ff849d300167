/*
 * Checks what is read from a transcript (its session id, working folder and file times) and the
 * marks kept in the defaults about stopped tools, owed history and back-fill. The first tests work
 * on plain values or one temporary file. The later ones share a fresh defaults store per test,
 * change it through the bookkeeping functions and read the stored keys back. For back-fill, a
 * window is settled after a pass: that either moves the cursor to the window's end, records a
 * strike against a failed file, or marks the whole history as done when the window is empty.
 */
#include "history/history_bookkeeping.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/iso_time.h"
#include "platform/defaults.h"
#include "platform/log.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

namespace fs = std::filesystem;

// Where the id sits depends on the surface: the file name for Claude Code and Cursor, the end of
// the file name for Codex, the folder under brain for Antigravity. Ids come out in lower case.
// When no UUID is found there, or the surface has no such rule as with gemini, the id is
// "domo-jev:" and the full path.
TEST(HistoryBookkeeping, ExternalIdsAreTheToolsOwnSessionIds) {
    const std::string uuid = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    const std::string upper = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    struct Case {
        std::string surface, path, id;
    };
    const std::vector<Case> cases = {
        {"claude-code", "/h/.claude/projects/-h-p/" + upper + ".jsonl", uuid},
        {"claude-code", "/h/.claude/projects/-h-p/notes.jsonl", "domo-jev:/h/.claude/projects/-h-p/notes.jsonl"},
        {"cursor", "/h/.cursor/projects/x/" + uuid + ".jsonl", uuid},
        {"codex", "/h/.codex/sessions/2025/03/01/rollout-2025-03-01T09-30-00-" + upper + ".jsonl", uuid},
        {"codex", "/h/.codex/sessions/rollout-" + uuid + ".jsonl", uuid},
        {"codex", "/h/.codex/sessions/rollout-abc.jsonl", "domo-jev:/h/.codex/sessions/rollout-abc.jsonl"},
        {"codex", "/h/.codex/sessions/" + uuid + ".jsonl", uuid},
        {"antigravity", "/h/.gemini/antigravity/brain/" + upper + "/.system_generated/logs/transcript.jsonl", uuid},
        {"antigravity", "/h/.gemini/antigravity/brain/x/transcript.jsonl",
         "domo-jev:/h/.gemini/antigravity/brain/x/transcript.jsonl"},
        {"gemini", "/h/.gemini/tmp/" + uuid + ".jsonl", "domo-jev:/h/.gemini/tmp/" + uuid + ".jsonl"},
    };
    for (const auto& c : cases) EXPECT_EQ(derivedExternalID(c.surface, c.path), c.id) << c.surface << " " << c.path;
}

// A line that is broken, not an object, or has an empty or non-text cwd is passed over and the
// search goes on. Leading blanks are allowed, and the last line needs no newline.
TEST(HistoryBookkeeping, FirstCwdIsTheFirstNonEmptyCwdOfAnObjectLine) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"{\"cwd\":\"\"}\n{\"type\":\"x\"}\n  {\"cwd\":\"/tmp/p\"}\n{\"cwd\":\"/tmp/q\"}\n", "/tmp/p"},
        {"not json\n{broken\n[\"cwd\"]\n\t{\"cwd\":\"/a\"}", "/a"},
        {"{\"cwd\":3}\n{\"cwd\":null}\n", std::nullopt},
        // Lines without the word are passed over, but a key spelled with escapes still counts.
        {"{\"type\":\"user\"}\n{\"\\u0063wd\":\"/escaped\"}\n{\"cwd\":\"/later\"}\n", "/escaped"},
        {"", std::nullopt},
    };
    for (const auto& [text, cwd] : cases) EXPECT_EQ(firstCwd(text), cwd) << text;
}

TEST(HistoryBookkeeping, TranscriptTimesComeFromTheFileOrAreAbsent) {
    test::TempDir dir("times");
    const fs::path file = dir / "t.jsonl";
    std::ofstream(file) << "{}\n";
    // UTIME_OMIT leaves the access time as it is, so only the modification time is set.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1740821400, 0}};  // 2025-03-01T09:30:00Z
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const auto t = transcriptFileTimes(file.string());
    EXPECT_EQ(t.modified, "2025-03-01T09:30:00Z");
    // Birth time where the file system keeps one (ext4, tmpfs, btrfs); never a made-up value.
    if (t.born) {
        // utimensat cannot set a birth time, so the test can check only that the text parses, not
        // which moment it names.
        EXPECT_TRUE(parseIso8601(*t.born).has_value());
    }
    // A file that does not exist gives two absent times and no error.
    const auto missing = transcriptFileTimes((dir / "none").string());
    EXPECT_FALSE(missing.born);
    EXPECT_FALSE(missing.modified);
}

// The folder is declared before the store because the store's path is built from it, and members
// are initialised in the order of declaration.
struct WithDefaults : ::testing::Test {
    test::TempDir dir{"bookkeeping"};
    Defaults defaults{dir / "defaults.json"};
};

TEST_F(WithDefaults, StoppedToolsAreListedOnceAndResumedWhole) {
    stopReadingChats(defaults, "codex");
    stopReadingChats(defaults, "codex");
    EXPECT_EQ(defaults.stringList("jevCaptureStopped"), (std::vector<std::string>{"codex"}));
    // The doubled entry is written directly, since stopReadingChats would not list codex twice.
    // Resuming must remove both copies, and its result tells whether there was anything to remove.
    defaults.setStringList("jevCaptureStopped", {"codex", "cursor", "codex"});
    EXPECT_TRUE(resumeSurfaceCapture(defaults, "codex"));
    EXPECT_EQ(defaults.stringList("jevCaptureStopped"), (std::vector<std::string>{"cursor"}));
    EXPECT_FALSE(resumeSurfaceCapture(defaults, "codex"));
}

TEST_F(WithDefaults, OwedToolHistoryReadsOnlyTextToIntegerObjects) {
    defaults.set("jevToolHistoryOwed", Json{{"codex", 1}, {"cursor", 0}});
    // Settling with no tool named changes nothing. Settling codex removes its key, while cursor
    // stays owed although its count is 0.
    settleToolHistory(defaults, std::nullopt);
    settleToolHistory(defaults, "codex");
    EXPECT_EQ(toolHistoryOwed(defaults), (std::map<std::string, std::int64_t>{{"cursor", 0}}));
    // A value of another shape reads as nothing owed, and so does an object whose count is a text.
    for (const Json& odd : {Json("codex"), Json{{"codex", "1"}}, Json::array({1})}) {
        defaults.set("jevToolHistoryOwed", odd);
        EXPECT_TRUE(toolHistoryOwed(defaults).empty()) << odd.dump();
    }
}

// Builds a window without files on disk, with every entry also due to be sent. Pass the files
// newest first, because settling moves the cursor to the last entry.
HistoryBackfillWindow windowOf(std::vector<std::pair<std::string, double>> files) {
    HistoryBackfillWindow w;
    for (auto& [path, modified] : files) {
        // Fractional seconds do not convert to whole clock ticks by themselves, hence the cast:
        // 300 becomes 300,000,000 microseconds.
        w.window.push_back({{"codex", "codex-history", path},
                            {HistoryTime{std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::duration<double>(modified))},
                             path}});
        w.send.push_back({"codex", "codex-history", path});
    }
    return w;
}

// Only an unbroken run against one path counts. /m gets 1, /o starts again at 1, then reaches 2,
// and its third failure clears the strike and moves the cursor on. Without that limit one bad file
// would hold back everything older.
TEST_F(WithDefaults, StrikesCountRunsOfOneFileAndStepPastItAtThree) {
    const auto window = windowOf({{"/n", 300}, {"/m", 200}, {"/o", 100}});
    struct Pass {
        std::optional<std::string> failed;
        bool advanced;
        Json strike;  // after the pass; null: none
    };
    // A time-out records no failure path: such a pass counts nothing and advances.
    const std::vector<Pass> passes = {
        {"/m", false, Json{{"path", "/m"}, {"count", 1}}},
        {"/o", false, Json{{"path", "/o"}, {"count", 1}}},  // another path restarts at 1
        {"/o", false, Json{{"path", "/o"}, {"count", 2}}},
        {"/o", true, nullptr},
        {std::nullopt, true, nullptr},
    };
    LogCapture log;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        SCOPED_TRACE(i);
        // The cursor is cleared before each pass so that its presence afterwards shows whether
        // this pass advanced. The strike is left in place, because the count has to carry over
        // from pass to pass.
        defaults.remove("jevHistoryBackfillCursor");
        EXPECT_EQ(settleHistoryBackfill(defaults, true, window, passes[i].failed), passes[i].advanced);
        // An absent strike is turned into JSON null, to match the nullptr rows of the table.
        EXPECT_EQ(defaults.value("jevHistoryBackfillStrike").value_or(nullptr), passes[i].strike);
        if (passes[i].advanced) {
            EXPECT_EQ(historyBackfillCursor(defaults), (HistoryPosition{HistoryTime{std::chrono::seconds{100}}, "/o"}));
        } else {
            EXPECT_FALSE(defaults.contains("jevHistoryBackfillCursor"));
        }
    }
    EXPECT_TRUE(log.contains("[history-backfill] a file failed (2 of 3); the next sweep tries this stretch again"));
    EXPECT_TRUE(log.contains("[history-backfill] stepping past a file that failed 3 times"));
}

// Until set-up is complete an empty window proves nothing, so the done mark is not written.
// Afterwards it means no older file is left: the mark is set and the cursor removed. Both calls
// return false, as neither moves the cursor forward.
TEST_F(WithDefaults, AnEmptyWindowFinishesBackfillOnceSetupIsComplete) {
    saveHistoryBackfillCursor(defaults, {HistoryTime{std::chrono::seconds{5}}, "/x"});
    EXPECT_FALSE(settleHistoryBackfill(defaults, false, {}, std::nullopt));
    EXPECT_FALSE(defaults.contains("jevHistoryBackfillDone"));
    LogCapture log;
    EXPECT_FALSE(settleHistoryBackfill(defaults, true, {}, std::nullopt));
    EXPECT_EQ(defaults.boolValue("jevHistoryBackfillDone"), true);
    EXPECT_FALSE(defaults.contains("jevHistoryBackfillCursor"));
    EXPECT_TRUE(log.contains("[history-backfill] the whole history is in"));
}

}  // namespace
}  // namespace jev
