/*
 * Checks the journal of pauses and resumes kept in a JSON file, and the object that keeps it in
 * step with a runtime server. Toggles made while the runtime is stopped add events to the file; a
 * sync sends the waiting events and, on success, drops those it carried. The rig joins a real
 * server and API client with a clock of its own and counters for redraws and page messages. Most
 * of its tests delay or fail a request so that a toggle falls between sending and answer, where an
 * event could get lost or an old state adopted.
 */
#include "history/capture_pauses.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/api_test_util.h"
#include "app/files.h"
#include "platform/main_loop.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Turns Unix seconds into a time point; 1740821400 is 09:30:00 UTC on 1 March 2025, the time the
// expected texts show.
Clock::time_point at(std::int64_t seconds) { return Clock::time_point(std::chrono::seconds(seconds)); }

TEST(HostCapturePausesFile, WritesCompactSortedJsonAndFollowsEachEvent) {
    test::TempDir dir("pauses");
    // Neither of the two directories exists yet, so the write has to create them as well.
    const fs::path file = dir / "support" / "hooks" / "capture-pauses.json";
    HostCapturePauses p;
    p.record(true, at(1740821400));
    ASSERT_TRUE(p.write(file));
    EXPECT_EQ(readFile(file), R"({"events":[{"at":"2025-03-01T09:30:00Z","paused":true}],"paused":true,"since":"2025-03-01T09:30:00Z"})");
    // Sixty seconds later, hence 09:31. Resuming adds an event and leaves the earlier one in
    // place, while "since" disappears, as it belongs to a running pause only.
    p.record(false, at(1740821460));
    ASSERT_TRUE(p.write(file));
    EXPECT_EQ(readFile(file),
              R"({"events":[{"at":"2025-03-01T09:30:00Z","paused":true},{"at":"2025-03-01T09:31:00Z","paused":false}],"paused":false})");
}

TEST(HostCapturePausesFile, ReadsOddFilesByItsRules) {
    test::TempDir dir("pauses");
    const fs::path file = dir / "capture-pauses.json";
    struct Case {
        const char* text;
        bool paused;
        std::optional<std::string> since;
        std::size_t events;
    };
    // Each field is judged by its type alone. The text "true" is no boolean and reads as not
    // paused, yet "x" is accepted as a time because it is a string. In the second row the number 7
    // gives no "since", and neither {"a":1} nor 3 counts as an event. A file that is not an
    // object, or not JSON, gives the empty state.
    const std::vector<Case> cases = {
        {R"({"paused":"true","since":"x","events":[{"paused":true,"at":"x"}]})", false, "x", 1},
        {R"({"paused":true,"since":7,"events":[{"a":1},3]})", true, std::nullopt, 0},
        {R"([true])", false, std::nullopt, 0},
        {"not json", false, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before it is read.
        std::ofstream(file, std::ios::trunc) << c.text;
        const auto p = HostCapturePauses::read(file);
        EXPECT_EQ(p.paused, c.paused) << c.text;
        EXPECT_EQ(p.since, c.since) << c.text;
        EXPECT_EQ(p.events.size(), c.events) << c.text;
    }
    // A missing file means not paused, and reading it is no error.
    EXPECT_FALSE(HostCapturePauses::read(dir / "missing.json").paused);
}

// The pause over a real runtime: the API client with a signed-in session, the rest recorded.
struct PauseRig : CapturePauseHost {
    test::RuntimeServer server;
    test::TempDir dir{"pauserig"};
    std::unique_ptr<test::LoneClient> client;
    // Built from the temporary directory, so it has to stay declared after it.
    fs::path file = dir / "hooks" / "capture-pauses.json";
    bool stopped = false;
    int shown = 0;
    int pageTold = 0;
    std::int64_t clock = 1740821400;
    std::unique_ptr<CapturePauses> pauses;

    PauseRig() {
        markMainThread();
        client = std::make_unique<test::LoneClient>(server.deployDir());
        client->host.setSessionCookieHeader(server.login());
        // Takes the rig itself as its host, so it is made last, when the client is ready for
        // requests, and destroyed first.
        pauses = std::make_unique<CapturePauses>(file, *this);
    }

    void request(const std::string& path, const std::string& method, const Json& payload, double timeout,
                 std::function<void(Result<Json>)> completion) override {
        client->api.requestJSON(path, method, payload, std::nullopt, timeout, false, std::move(completion));
    }
    std::optional<std::string> sinceWords(const std::optional<std::string>& iso) override {
        // A prefix in place of real wording, which lets a test see exactly which time was passed
        // in.
        if (!iso) return std::nullopt;
        return "words " + *iso;
    }
    bool runtimeStopped() override { return stopped; }
    void showPauseState() override { ++shown; }
    void tellPageCapturePauseChanged() override { ++pageTold; }
    // Moves the clock on a minute before each reading, so no two events share a time: the first
    // toggle is at 09:31, the second at 09:32.
    Clock::time_point now() override { return at(clock += 60); }

    // Reads the file and not the object's memory, so the checks on it prove what has been saved.
    std::vector<Json> journal() const { return HostCapturePauses::read(file).events; }
    // Starts a sync; the returned flag turns true when its completion ran.
    std::shared_ptr<std::optional<bool>> startSync() {
        // Empty until the completion runs, then its result, which keeps "not finished" apart from
        // "failed". It is shared so that a late completion still has somewhere to write. In the
        // tests **done first follows the pointer, then opens the optional.
        auto done = std::make_shared<std::optional<bool>>();
        pauses->sync([done](bool ok) { *done = ok; });
        return done;
    }
    void wait(const std::shared_ptr<std::optional<bool>>& done) {
        ASSERT_TRUE(pumpMainUntil([&] { return done->has_value(); }));
    }
    Json runtimeState() {
        // Asks the server directly, past the object under test, but with the same session.
        return server.request("GET", "/capture/pause", "", {{"Cookie", *client->host.sessionCookieHeader()}}).json();
    }
    void delayNextPut(int ms) {
        // Holds up a single PUT; one sent after it is answered without delay.
        server.control({{"faults", {{{"method", "PUT"}, {"path", "/capture/pause/events"}, {"delay_ms", ms}, {"times", 1}}}}});
    }
};

// Pause, resume and pause wait in the journal, and a resume joins them while the PUT is held for
// 600 ms. The sync may drop only the first three. The runtime then stands at paused and the
// operator at resumed, and the operator's newer event must win locally.
TEST(CapturePauses, TogglesWhileStoppedWaitThenOneSyncSendsThemAndKeepsALaterEvent) {
    PauseRig rig;
    rig.stopped = true;
    rig.pauses->toggle();
    EXPECT_TRUE(rig.pauses->state().paused);
    EXPECT_EQ(rig.pauses->state().sinceWords, "words 2025-03-01T09:31:00Z");
    rig.pauses->toggle();
    EXPECT_EQ(rig.pauses->state(), (CapturePauseState{false, std::nullopt, true}));
    EXPECT_EQ(rig.shown, 2);
    EXPECT_EQ(rig.journal().size(), 2u);
    rig.pauses->toggle();  // paused again, still waiting
    rig.delayNextPut(600);
    rig.stopped = false;
    const auto sent = rig.journal();
    auto done = rig.startSync();
    // Back to stopped before the toggle, so that the new event stays in the journal.
    rig.stopped = true;
    rig.pauses->toggle();  // resumed while the request is under way
    const Json later = rig.journal().back();
    rig.wait(done);
    EXPECT_EQ(**done, true);
    EXPECT_EQ(rig.journal(), std::vector<Json>{later});
    // The runtime took all three; its answer is not adopted while an event waits.
    EXPECT_EQ(rig.runtimeState().value("paused", false), true);
    EXPECT_EQ(rig.pauses->state().paused, false);
    EXPECT_EQ(HostCapturePauses::read(rig.file).paused, false);
}

TEST(CapturePauses, OverlappingSyncsDropOnlyWhatEachCarried) {
    PauseRig rig;
    rig.stopped = true;
    rig.pauses->toggle();  // paused
    rig.pauses->toggle();  // resumed
    rig.delayNextPut(1500);
    // The order matters: the delay applies to one PUT, so the sync meant to be slow has to start
    // first.
    auto slow = rig.startSync();  // carries the pause and the resume
    auto fast = rig.startSync();  // carries the same two and answers first
    rig.wait(fast);
    // The fast answer has removed both events, so the slow one will report events that are no
    // longer in the journal. If it dropped two entries by count, it would take the new pause with
    // it.
    EXPECT_TRUE(rig.journal().empty());
    rig.pauses->toggle();  // paused again, after the fast answer, before the slow one
    const auto waiting = rig.journal();
    ASSERT_EQ(waiting.size(), 1u);
    rig.wait(slow);
    EXPECT_EQ(**slow, true);
    // The slow answer neither drops the newer pause nor adopts its older "resumed" state.
    EXPECT_EQ(rig.journal(), waiting);
    EXPECT_TRUE(rig.pauses->state().paused);
    EXPECT_TRUE(HostCapturePauses::read(rig.file).paused);
    // The next sync delivers it, and the runtime's state flows back into the file.
    rig.stopped = false;
    auto last = rig.startSync();
    rig.wait(last);
    EXPECT_TRUE(rig.journal().empty());
    EXPECT_EQ(rig.runtimeState().value("paused", false), true);
    // The time is that of the toggle, not of its delivery: it went to the runtime with the event
    // and came back unchanged.
    EXPECT_EQ(HostCapturePauses::read(rig.file).since, waiting[0]["at"].get<std::string>());
}

TEST(CapturePauses, AFailedSyncKeepsTheJournalAndAnAnswerWhileEventsWaitChangesNothing) {
    PauseRig rig;
    rig.stopped = true;
    rig.pauses->toggle();
    rig.server.control({{"faults", {{{"path", "/capture/pause/events"}, {"status", 503}, {"times", 1}}}}});
    auto failed = rig.startSync();
    rig.wait(failed);
    EXPECT_EQ(**failed, false);
    EXPECT_EQ(rig.journal().size(), 1u);
    const auto fileBefore = readFile(rig.file);
    const int shownBefore = rig.shown;
    // Hands over a runtime answer directly, one that contradicts the pause still waiting after the
    // failed sync.
    rig.pauses->apply(Json{{"paused", false}});
    // The runtime's answer is taken into the menu, but the file keeps the operator's waiting pause.
    EXPECT_EQ(readFile(rig.file), fileBefore);
    EXPECT_GT(rig.shown, shownBefore);
}

TEST(CapturePauses, TheRefreshAdoptsTheRuntimeStateOnlyWhenNothingWaitsAndRedrawsOnlyOnChange) {
    PauseRig rig;
    // Another client paused the runtime.
    auto put = rig.server.request("PUT", "/capture/pause/events",
                                  Json{{"events", {{{"paused", true}, {"at", "2025-03-01T08:00:00Z"}}}}}.dump(),
                                  {{"Cookie", *rig.client->host.sessionCookieHeader()}, {"Content-Type", "application/json"}});
    ASSERT_EQ(put.status, 200) << put.body;
    rig.pauses->refresh();
    // Looks for the GET in the server's log, so that the wait below cannot end on a state that was
    // known without asking the runtime.
    auto asked = [&] {
        for (const auto& r : rig.server.requests())
            if (r.value("method", "") == "GET" && r.value("path", "") == "/capture/pause") return true;
        return false;
    };
    ASSERT_TRUE(pumpMainUntil([&] { return rig.pauses->state().known && asked(); }));
    // Runs whatever is still queued, so that a second redraw would be counted before the check for
    // exactly one.
    pumpMainPending();
    EXPECT_EQ(rig.shown, 1);
    EXPECT_TRUE(rig.pauses->state().paused);
    EXPECT_TRUE(rig.pauses->state().sinceWords.has_value());
    const auto file = HostCapturePauses::read(rig.file);
    EXPECT_TRUE(file.paused);
    EXPECT_EQ(file.since, "2025-03-01T08:00:00Z");
    // The same state again: no redraw.
    rig.pauses->apply(put.json());
    EXPECT_EQ(rig.shown, 1);
}

}  // namespace
}  // namespace jev
