/*
 * Follows install progress from raw installer output to the view the user sees. The first tests
 * check the parts alone: reading marker lines, joining chunks into lines, the phrase fallback, the
 * stepper's numbers and the download state. The fixture then runs them together through
 * InstallProgress, acting as its listener and feeding it output chunks. Pending main-loop work is
 * pumped after each chunk or call, before the results are checked.
 */
#include "updates/update_progress.h"

#include <gtest/gtest.h>

#include "platform/main_loop.h"
#include "runtime/install_progress.h"

namespace up = jev::UpdateProgress;
using Kind = up::Event::Kind;

namespace {

// These helpers fill the fields a kind does not use with zero or empty text, because the tests
// compare whole events.
std::optional<up::Event> stage(int i) { return up::Event{Kind::stage, i, "", 0, 0}; }
std::optional<up::Event> note(std::string t) { return up::Event{Kind::note, 0, std::move(t), 0, 0}; }
std::optional<up::Event> part(std::string n, std::int64_t d, std::int64_t t) { return up::Event{Kind::part, 0, n, d, t}; }

// A marker must start its line, apart from surrounding whitespace, and match in case. A progress
// marker takes exactly a name of letters and hyphens and two non-negative whole numbers. The count
// may exceed the total, as in "9 3", but a tab does not separate fields, and 99999999999999999999
// is refused because it does not fit in 64 bits.
TEST(UpdateProgress, MarkerGrammar) {
    const std::vector<std::pair<std::string, std::optional<up::Event>>> table = {
        {"JEV_STAGE runtime", stage(0)},
        {"JEV_STAGE database", stage(1)},
        {"JEV_STAGE api", stage(2)},
        {"JEV_STAGE engine", stage(3)},
        {"JEV_STAGE wake", stage(4)},
        {"  JEV_STAGE   api  \r", stage(2)},
        {"JEV_STAGE API", std::nullopt},
        {"JEV_STAGE", std::nullopt},
        {"JEV_STAGE ", std::nullopt},
        {"JEV_STAGE other", std::nullopt},
        {"JEV_STAGEapi", std::nullopt},
        {"jev_stage api", std::nullopt},
        {"12:00:01 JEV_STAGE api", std::nullopt},
        {"JEV_PROGRESS download 10 200", part("download", 10, 200)},
        {"JEV_PROGRESS  download-attempt   2    3", part("download-attempt", 2, 3)},
        {"JEV_PROGRESS download +5 7", part("download", 5, 7)},
        {"JEV_PROGRESS download 9 3", part("download", 9, 3)},
        {"JEV_PROGRESS download 0 0", part("download", 0, 0)},
        {"JEV_PROGRESS download 10", std::nullopt},
        {"JEV_PROGRESS download 1 2 3", std::nullopt},
        {"JEV_PROGRESS down_load 1 2", std::nullopt},
        {"JEV_PROGRESS step2 1 2", std::nullopt},
        {"JEV_PROGRESS download -1 2", std::nullopt},
        {"JEV_PROGRESS download 1 -2", std::nullopt},
        {"JEV_PROGRESS download 1x 2", std::nullopt},
        {"JEV_PROGRESS download\t1 2", std::nullopt},
        {"JEV_PROGRESS download 1 99999999999999999999", std::nullopt},
        {"JEV_NOTE Fetching the memory store", note("Fetching the memory store")},
        {"JEV_NOTE    spaced   ", note("spaced")},
        {"JEV_NOTE     ", std::nullopt},
        {"JEV_NOTE", std::nullopt},
        {"something else", std::nullopt},
        {"", std::nullopt},
    };
    // The brackets make leading and trailing spaces visible when a row fails.
    for (const auto& [line, expected] : table) EXPECT_EQ(up::event(line), expected) << "line: [" << line << "]";
}

// The buffer returns only finished lines and keeps the unfinished tail in partial until a later
// chunk ends it.
TEST(UpdateProgress, LineBufferAcrossChunks) {
    up::LineBuffer buffer;
    EXPECT_TRUE(buffer.feed("JEV_ST").empty());  // ends inside the prefix
    EXPECT_EQ(buffer.partial, "JEV_ST");
    EXPECT_EQ(buffer.feed("AGE api\nJEV_NOTE a"), std::vector<std::string>{"JEV_STAGE api"});
    // The held "JEV_NOTE a" joins the new "b" to make the first line. The two newlines that follow
    // yield two empty lines, so blank lines are returned and not swallowed.
    EXPECT_EQ(buffer.feed("b\n\n\ntail"), (std::vector<std::string>{"JEV_NOTE ab", "", ""}));
    EXPECT_EQ(buffer.partial, "tail");
    EXPECT_EQ(buffer.feed("\n"), std::vector<std::string>{"tail"});
    EXPECT_EQ(buffer.partial, "");
}

// The search covers a whole chunk, not single lines. Where a chunk speaks of both postgres (1) and
// "Native Jev is up" (4), the later stage wins.
TEST(UpdateProgress, PhraseFallback) {
    const std::vector<std::pair<std::string, std::optional<int>>> table = {
        {"Initialising native Postgres...", 1},
        {"Starting native API on 8111", 2},
        {"Starting native MCP\nAPI is healthy", 3},
        {"postgres up; Native Jev is up", 4},
        {"CREATE EXTENSION \"vector\"", 1},
        {"nothing to see", std::nullopt},
    };
    for (const auto& [chunk, stageNumber] : table)
        EXPECT_EQ(jev::UpdatePolicy::installStage(chunk), stageNumber) << chunk;
}

TEST(UpdateProgress, StepperTexts) {
    // Steps below zero get the first step's 8 percent, but a step past the end gets 92 and not the
    // last step's 87.
    const std::vector<std::pair<int, int>> percents = {{0, 8}, {1, 27}, {2, 47}, {3, 67}, {4, 87}, {-3, 8}, {9, 92}};
    for (const auto& [step, percent] : percents) EXPECT_EQ(up::stepperPercent(step), percent) << step;

    // The step label and stage follow the clamped step; elapsed time is whole seconds, never below zero.
    const std::vector<std::pair<up::InstallProgressView, up::InstallProgressView>> views = {
        {up::installProgressView(4, "n", "d", 12.6), {"Step 5 of 5", 4, "wake", 13, "n", "d", 87}},
        {up::installProgressView(0, "", "Getting ready", 0.4), {"Step 1 of 5", 0, "runtime", 0, "", "Getting ready", 8}},
        {up::installProgressView(2, "<b>", "x", -3), {"Step 3 of 5", 2, "api", 0, "<b>", "x", 47}},
        {up::installProgressView(9, "", "", 1), {"Step 5 of 5", 9, "wake", 1, "", "", 92}},
    };
    // The view keeps the index it was given: step 9 reads "Step 5 of 5" and "wake", yet its index
    // stays 9. Elapsed time is rounded, so 12.6 becomes 13 and 0.4 becomes 0.
    for (const auto& [got, want] : views) EXPECT_EQ(got, want) << want.step;
}

// Every call starts from the same held value and returns a new one, leaving held as it was; an
// unknown part name returns nothing.
TEST(UpdateProgress, GettingReadyParts) {
    jev::SetupWaitHeld held{false, 50, 100, 1, 3};
    EXPECT_EQ(jev::gettingReadyPart(held, "download", 60, 100), (jev::SetupWaitHeld{true, 60, 100, 1, 3}));
    // Reaching the total turns the first flag off. In the next case the total is 0, and the flag
    // stays on although 5 is more than 0.
    EXPECT_EQ(jev::gettingReadyPart(held, "download", 100, 100), (jev::SetupWaitHeld{false, 100, 100, 1, 3}));
    EXPECT_EQ(jev::gettingReadyPart(held, "download", 5, 0), (jev::SetupWaitHeld{true, 5, 0, 1, 3}));
    // The first attempt clears the byte counts to 0 of 0, while a later attempt keeps the 50 of
    // 100 already reached.
    EXPECT_EQ(jev::gettingReadyPart(held, "download-attempt", 1, 3), (jev::SetupWaitHeld{true, 0, 0, 1, 3}));
    EXPECT_EQ(jev::gettingReadyPart(held, "download-attempt", 2, 3), (jev::SetupWaitHeld{true, 50, 100, 2, 3}));
    EXPECT_FALSE(jev::gettingReadyPart(held, "unpack", 1, 2));
}

class InstallProgressTest : public ::testing::Test, public jev::InstallProgress::Listener {
protected:
    void SetUp() override {
        jev::markMainThread();
        progress.resetInstallProgress(false);
    }
    void progressChanged(const jev::InstallProgress&) override { ++refreshes; }
    void showPart(const std::string& s, std::int64_t d, std::int64_t t) override {
        parts.push_back(s + " " + std::to_string(d) + "/" + std::to_string(t));
    }
    bool updatingInFlight() override { return inFlight; }
    // A chunk may end in the middle of a line. Pumping runs the work queued for the main loop, so
    // the checks after a feed see its effects.
    void feed(const std::string& chunk) {
        progress.updateInstallProgressFromOutput(chunk);
        jev::pumpMainPending();
    }
    // What the listener answers when asked whether an update is running; stages are timed only
    // while this is true.
    bool inFlight = false;
    jev::InstallProgress progress{*this};
    // Counts the pushes to the listener, so a test can also prove that nothing was pushed.
    int refreshes = 0;
    std::vector<std::string> parts;
};

TEST_F(InstallProgressTest, MarkersMoveForwardOnlyAndNotesReplaceTheDetail) {
    feed("JEV_STA");
    EXPECT_EQ(progress.installProgressIndex(), 0);
    // "GE api" completes the "JEV_STA" left over from the chunk before, which moves the step to 2.
    // The note fills both the detail and the note, and the download part goes straight to the
    // listener.
    feed("GE api\nJEV_NOTE Fetching 220 MB\nJEV_PROGRESS download 5 10\n");
    EXPECT_EQ(progress.installProgressIndex(), 2);
    EXPECT_EQ(progress.installProgressDetail(), "Fetching 220 MB");
    EXPECT_EQ(progress.installProgressNote(), "Fetching 220 MB");
    EXPECT_EQ(parts, std::vector<std::string>{"download 5/10"});

    feed("JEV_STAGE wake\n");
    EXPECT_EQ(progress.installProgressIndex(), 4);
    EXPECT_EQ(progress.installProgressDetail(), "Saving your Jev's name and settings.");
    EXPECT_EQ(progress.installProgressNote(), "");  // moving on clears the note
    const int before = refreshes;
    feed("JEV_STAGE api\nJEV_STAGE wake\n");  // back: ignored; same step and detail: nothing pushed
    EXPECT_EQ(progress.installProgressIndex(), 4);
    EXPECT_EQ(refreshes, before);
    // After a marker, phrases no longer move the step.
    EXPECT_TRUE(progress.installSawStageMarker());
}

TEST_F(InstallProgressTest, PhrasesWhenNoMarkersAndNotAfterOne) {
    feed("Starting native MCP ... healthy\n");
    EXPECT_EQ(progress.installProgressIndex(), 3);
    // On its own this phrase means stage 1, but phrases, like markers, never move the step back
    // from 3.
    feed("postgres restarted\n");
    EXPECT_EQ(progress.installProgressIndex(), 3);

    // The reset starts again from step 0, and its argument of true marks the timing as a rerun.
    progress.resetInstallProgress(true);
    EXPECT_EQ(progress.installProgressIndex(), 0);
    EXPECT_EQ(progress.updateStageTiming().kind, "rerun");
    // A note is enough to switch the phrases off, so "Native Jev is up", which would otherwise
    // mean step 4, changes nothing.
    feed("JEV_NOTE Unpacking\n");
    feed("Native Jev is up\n");
    EXPECT_EQ(progress.installProgressIndex(), 0);
    EXPECT_EQ(progress.installProgressDetail(), "Unpacking");
}

TEST_F(InstallProgressTest, RunnerCallsAndTheProgressView) {
    // Text given by the caller becomes both the detail and the note.
    progress.setInstallProgress(3, std::string("Connecting tools"));
    jev::pumpMainPending();
    EXPECT_EQ(progress.installProgressDetail(), "Connecting tools");
    EXPECT_EQ(progress.installProgressNote(), "Connecting tools");
    progress.setInstallProgress(3, std::nullopt);  // same step: default detail, note kept
    jev::pumpMainPending();
    EXPECT_EQ(progress.installProgressDetail(), "Letting your AI tools connect.");
    EXPECT_EQ(progress.installProgressNote(), "Connecting tools");
    progress.setInstallProgress(7, std::nullopt);  // clamped to the last step
    jev::pumpMainPending();
    EXPECT_EQ(progress.installProgressIndex(), 4);

    // Times are measured from the recorded start, so the view can be checked at exactly 42 seconds
    // without waiting. A moment before the start gives 0, not a negative number.
    const auto start = *progress.updateStageTiming().startedAt;
    EXPECT_EQ(progress.progressView(start + std::chrono::seconds(42)),
              (up::InstallProgressView{"Step 5 of 5", 4, "wake", 42, "", "Saving your Jev's name and settings.", 87}));
    EXPECT_EQ(progress.progressView(start - std::chrono::seconds(5)).elapsed, 0);
}

TEST_F(InstallProgressTest, MovingOnDuringAnUpdateClosesTheStageAndLandingStopsTheClock) {
    inFlight = true;
    // Entering database closes stage 0 and entering api closes stage 1. The repeated database
    // marker is no move and closes nothing.
    feed("JEV_STAGE database\nJEV_NOTE x\nJEV_STAGE database\nJEV_STAGE api\n");
    const auto& timing = progress.updateStageTiming();
    EXPECT_GT(timing.durations[0], 0);
    EXPECT_GT(timing.durations[1], 0);
    EXPECT_EQ(timing.durations[2], 0);  // still running
    ASSERT_TRUE(timing.startedAt);
    // Closing ends the stage still running and clears the start time. The sample lists all five
    // stages, including the two that were never reached.
    const auto& closed = progress.closeUpdateTiming();
    EXPECT_GT(closed.durations[2], 0);
    EXPECT_FALSE(closed.startedAt);
    EXPECT_EQ(closed.sample().stages.size(), 5u);
}

// With inFlight left false the step still moves, but the durations stay zero, and closing does not
// clear the start time.
TEST_F(InstallProgressTest, OutsideAnUpdateNoStageIsTimed) {
    feed("JEV_STAGE database\nJEV_STAGE api\n");
    const auto& timing = progress.closeUpdateTiming();
    EXPECT_EQ(timing.durations, (std::array<double, 5>{}));
    EXPECT_TRUE(timing.startedAt);
}

}  // namespace
