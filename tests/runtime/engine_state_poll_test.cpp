// The engine-state poll: the tick over the real runtime server's answers (scripted through its test switch), the
// dream-crash record and the dream-finished report, and the down notice's timing on the manual clock.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_runtime_host.h"
#include "runtime_status_seam.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/iso_time.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "runtime/failure_records.h"
#include "runtime/engine_state_poll.h"
#include "runtime/resident_test_support.h"
#include "support/runtime_server.h"

using jev::Json;
using jev::JevState;
using jev::test::ResidentApp;
using jev::test::RuntimeServer;

namespace {

// One row of the tick table. An expected text that is left empty is still compared, as an empty
// optional, so the status must then hold no text at all.
struct TickCase {
    const char* name;
    std::optional<Json> extraction;  // none: the server's own answer
    std::optional<Json> state;
    // The two status codes are used only when the body for the same path is given, because the
    // loop scripts body and status together. That is why the 500 rows also carry an error body.
    int extractionStatus = 200;
    int stateStatus = 200;
    JevState expected;
    std::optional<std::string> importing;
    std::optional<std::string> dreaming;
    std::optional<std::string> snag;
};

// Ticks run against a real server process on one side and a resident app on the other. Tests steer
// the answers through script() or the server's own test state, call tick(), and then read what the
// status became.
class EngineTick : public ::testing::Test {
protected:
    // Deploy directory and login cookie are both in place before a test body runs, since tick()
    // polls at once and has no set-up of its own.
    void SetUp() override {
        r.app->supportFiles().setDeployDir(server.deployDir());
        r.app->session().setSessionCookieHeader(server.login());
        // Installed for this build: no runtime update is pending, so the tick's self-heal hands none over.
        std::filesystem::create_directories(r.fx.support());
        // The stream would not create a missing directory and would fail silently, so the support
        // directory has to be made first.
        std::ofstream(r.fx.support() / ".installed-version") << r.app->supportFiles().bundledAppVersion() << "\n";
    }

    // One tick; answers once its engine-state answer was applied.
    bool tick() {
        // The count is taken before the poll starts, so an answer applied at any moment after it
        // is seen as greater, and one left from an earlier tick is not mistaken for this one.
        const int before = applied;
        // The poll asks the host for this line while it applies an answer, which makes the hook a
        // sign of progress as well as a source of input. It counts the call and answers from
        // setupBusy, so tests change that field and never the hook.
        r.host->setupBusyLine = [this] {
            ++applied;
            return setupBusy.has_value();
        };
        r.rt->pollJevStateTick();
        // False means no answer was applied within 20 seconds. Callers wrap the call in
        // ASSERT_TRUE, as the status would otherwise be the one from before the tick.
        return jev::pumpMainUntil([&] { return applied > before; }, std::chrono::seconds(20));
    }

    // A scripted answer serves one request: LeavingADreamEndsTheNight scripts a dream once, and
    // its second tick already gets the server's own state. Scripts for two different paths add up,
    // which the rows that set both answers rely on. The body travels as text inside the control
    // message, hence the dump.
    void script(const std::string& path, const Json& body, int status = 200) {
        server.control(Json{{"faults", Json::array({Json{{"path", path}, {"status", status}, {"body", body.dump()}}})}});
    }

    // Declared before the app, so it is destroyed after it, and the app is never torn down against
    // a server object that is already gone.
    RuntimeServer server;
    ResidentApp r;
    int applied = 0;
    // Only whether it holds a value matters to the hook; the text itself is not passed on.
    std::optional<std::string> setupBusy;
};

TEST_F(EngineTick, StateAndTextsFollowTheRuntimesAnswers) {
    // Two details decide the texts. A count appears only with a usable total: done 5 of 12 gives
    // "5/12", while total 0 gives the bare line. The snag names a number only if pending is a JSON
    // number: 3 gives "3 conversations", and the text "3" falls back to "near the end".
    const TickCase cases[] = {
        {"the server's own answers", std::nullopt, std::nullopt, 200, 200, JevState::healthy, {}, {}, {}},
        {"running counts even when idle", Json{{"phase", "idle"}, {"running", true}, {"done", 5}, {"total", 12}},
         Json{{"dreaming", false}}, 200, 200, JevState::importing, "Generating memories, 5/12", {}, {}},
        {"linking without running", Json{{"phase", "linking"}, {"total", 0}}, Json::object(), 200, 200,
         JevState::importing, "Generating memories", {}, {}},
        {"a snag with conversations left", Json{{"phase", "error"}, {"pending", 3}}, Json::object(), 200, 200,
         JevState::healthy, {}, {}, "Reading your history hit a snag with 3 conversations still to go."},
        {"a snag near the end", Json{{"phase", "error"}, {"pending", "3"}}, Json::object(), 200, 200,
         JevState::healthy, {}, {}, "Reading your history hit a snag near the end."},
        {"running never snags", Json{{"phase", "error"}, {"running", true}}, Json::object(), 200, 200,
         JevState::importing, "Generating memories", {}, {}},
        {"a catch-up during a dream is the dream", Json{{"phase", "extracting"}, {"catch_up", true}},
         Json{{"dreaming", true}, {"dream_phase", ""}}, 200, 200, JevState::dreaming, {}, "Jev is dreaming", {}},
        {"importing wins over dreaming", Json{{"phase", "extracting"}},
         Json{{"dreaming", true}, {"dream_phase", "weaving"}}, 200, 200, JevState::importing, "Generating memories",
         {}, {}},
        {"a failed extraction answer still reads the state", Json{{"error", "x"}},
         Json{{"dreaming", true}, {"dream_phase", "weaving"}}, 500, 200, JevState::dreaming, {},
         "Jev is dreaming, weaving", {}},
        {"a failed state answer is no dream", Json::object(), Json{{"error", "x"}}, 200, 500, JevState::healthy, {},
         {}, {}},
        {"wrong types count as missing", Json{{"phase", 3}, {"running", "yes"}}, Json{{"dreaming", "true"}}, 200, 200,
         JevState::healthy, {}, {}, {}},
    };
    // The rows share one app, so each also checks that a text set by the row before is taken away
    // again. The dream line of one row, for example, must be gone in the next one that expects
    // none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.extraction) script("/ingest/extraction-status", *c.extraction, c.extractionStatus);
        if (c.state) script("/jev/state", *c.state, c.stateStatus);
        ASSERT_TRUE(tick());
        // The state is read from the app's runtime, the three texts from the resident runtime.
        // They are two status objects, and the tick has to bring both up to date.
        EXPECT_EQ(r.app->runtime().status().jevState, c.expected);
        EXPECT_EQ(r.rt->status().importingText, c.importing);
        EXPECT_EQ(r.rt->status().dreamingText, c.dreaming);
        EXPECT_EQ(r.rt->status().importFailedText, c.snag);
        // Drops whatever the row scripted, so that an answer nobody fetched cannot leak into the
        // next row.
        server.control(Json{{"reset", true}});
    }
}

TEST_F(EngineTick, SetUpWorkAndBusyShapeTheState) {
    setupBusy = "Reading your history";
    ASSERT_TRUE(tick());
    EXPECT_EQ(r.app->runtime().status().jevState, JevState::importing);
    // Set-up work outranks a busy shell, so it has to be cleared before busy alone can show as
    // starting.
    setupBusy.reset();
    r.app->shell().setBusy(true);
    jev::pumpMainPending();
    ASSERT_TRUE(tick());
    EXPECT_EQ(r.app->runtime().status().jevState, JevState::starting);
}

TEST_F(EngineTick, TheDeferredUpdateCheckRunsOnTheChangeIntoHealthyOnly) {
    int checks = 0;
    r.host->deferredUpdateCheck = [&] { ++checks; };
    // The preset gives the first tick a change to make, from stopped to healthy. The second tick
    // finds healthy already there, so the count must stay at 1.
    jev::test::presetStatus(r.app->runtime(), [&](jev::RuntimeStatus& s) { s.jevState = JevState::stopped; });
    ASSERT_TRUE(tick());
    EXPECT_EQ(checks, 1);
    ASSERT_TRUE(tick());
    EXPECT_EQ(checks, 1);
    // Local-only mode keeps it back.
    jev::test::presetStatus(r.app->runtime(), [&](jev::RuntimeStatus& s) { s.jevState = JevState::starting; });
    // The status was just put back to starting, so this tick is again a change into healthy and
    // would raise the count to 2. That it stays at 1 is therefore the variable's doing. The scope
    // lasts to the end of the test.
    jev::test::ScopedEnv localOnly("JEV_LOCAL_ONLY", "1");
    ASSERT_TRUE(tick());
    EXPECT_EQ(checks, 1);
}

TEST_F(EngineTick, LeavingADreamEndsTheNight) {
    int nightsEnded = 0;
    r.host->nightEnded = [&] { ++nightsEnded; };
    // A time left from an earlier night. Entering a dream has to remove it, so that it cannot be
    // taken for the end of the night now running.
    r.app->defaults().setString("jevNightEndedAt", "2026-12-01T06:00:00Z");
    script("/jev/state", Json{{"dreaming", true}});
    ASSERT_TRUE(tick());
    EXPECT_EQ(r.app->runtime().status().jevState, JevState::dreaming);
    EXPECT_FALSE(r.app->defaults().contains("jevNightEndedAt"));
    EXPECT_EQ(nightsEnded, 0);
    // No script this time: the server's own answer reports no dream, and the step from dreaming to
    // healthy is what calls nightEnded. Entering the dream did not call it.
    ASSERT_TRUE(tick());
    EXPECT_EQ(r.app->runtime().status().jevState, JevState::healthy);
    EXPECT_EQ(nightsEnded, 1);
}

TEST(DreamHealthRecord, ReadsWhatTheMenuNeeds) {
    using jev::DreamHealth;
    // The rows keep two outcomes apart. Without an object there is no record at all, while an
    // object whose fields are unusable still gives a record with both fields empty, as 2.5
    // failures do. An integer age is accepted and widened, 3 becoming 3.0.
    struct Row {
        const char* what;
        std::optional<Json> health;
        std::optional<DreamHealth> expected;
    } rows[] = {
        {"no record", std::nullopt, std::nullopt},
        {"not an object", Json::array({1}), std::nullopt},
        {"both", Json{{"consecutive_failures", 2}, {"last_completed_age_days", 3.4}}, DreamHealth{2, 3.4}},
        {"a whole-number age", Json{{"last_completed_age_days", 3}}, DreamHealth{std::nullopt, 3.0}},
        {"failures that are not an integer", Json{{"consecutive_failures", 2.5}}, DreamHealth{}},
        {"an age that is text", Json{{"consecutive_failures", 1}, {"last_completed_age_days", "3"}}, DreamHealth{1, std::nullopt}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A missing record is passed as a null pointer. Otherwise the pointer leads into the row's
        // own optional, which outlives the call.
        EXPECT_EQ(jev::dreamHealthOf(row.health ? &*row.health : nullptr), row.expected);
    }
}

TEST_F(EngineTick, TheDreamHealthRecordReachesTheRuntimesStatusAndAFailedReadKeepsIt) {
    // Set as the server's lasting state and not as a scripted fault, so it is what the server
    // itself reports for the tick. The later 500 then replaces a single answer.
    ASSERT_EQ(server.request("POST", "/__test__/state", Json{{"dream", {{"consecutive_failures", 3}}}}.dump(),
                             server.testHeaders()).status,
              200);
    ASSERT_TRUE(tick());
    ASSERT_TRUE(r.rt->status().dreamHealth);
    EXPECT_EQ(r.rt->status().dreamHealth->consecutiveFailures, 3);
    // A state request that fails leaves the record as it was.
    script("/jev/state", Json{{"detail", "no"}}, 500);
    // The tick still counts as applied although its state request failed, so this wait succeeds
    // and the kept record can be checked.
    ASSERT_TRUE(tick());
    ASSERT_TRUE(r.rt->status().dreamHealth);
    EXPECT_EQ(r.rt->status().dreamHealth->consecutiveFailures, 3);
}

TEST_F(EngineTick, TheRuntimesOwnDreamAndReadingRows) {
    jev::LogCapture log;
    auto setState = [&](const Json& state) {
        // A failed ASSERT inside a lambda leaves only the lambda. The failure is reported, but the
        // test goes on with the following tick.
        ASSERT_EQ(server.request("POST", "/__test__/state", state.dump(), server.testHeaders()).status, 200);
    };
    // The completion time lies far in the past, so the age the server works out from it is large.
    // Moving it to now in the next step makes the age fall to about zero, which is what the report
    // looks for.
    setState({{"dream", {{"dreaming", true}, {"phase", "weaving"}, {"last_completed_at", "2026-01-01T00:00:00Z"}}}});
    ASSERT_TRUE(tick());
    EXPECT_EQ(r.app->runtime().status().jevState, JevState::dreaming);
    EXPECT_EQ(r.rt->status().dreamingText, "Jev is dreaming, weaving");
    // The fall is measured between two ticks, so the watch must already hold a record from this
    // one.
    ASSERT_TRUE(r.rt->watch().dreamHealth);

    // The dream completes now: the server's age falls, and the report goes out once.
    setState({{"dream", {{"dreaming", false}, {"last_completed_at", jev::iso8601(std::chrono::system_clock::now())}}},
              {"extraction", {{"phase", "extracting"}, {"running", true}, {"done", 2}, {"total", 9}}}});
    ASSERT_TRUE(tick());
    EXPECT_EQ(log.count("[beta] dream finished; reporting now"), 1u);
    EXPECT_EQ(r.app->runtime().status().jevState, JevState::importing);
    EXPECT_EQ(r.rt->status().importingText, "Generating memories, 2/9");
    // The dream line must go in the same tick that brings the importing line, or the menu would
    // show both.
    EXPECT_FALSE(r.rt->status().dreamingText);

    setState({{"extraction", {{"phase", "idle"}, {"running", false}}}});
    ASSERT_TRUE(tick());
    EXPECT_EQ(r.app->runtime().status().jevState, JevState::healthy);
    // The age stays near zero on this third tick, so no further report goes out.
    EXPECT_EQ(log.count("[beta] dream finished"), 1u);
}

TEST_F(EngineTick, ACrashedDreamIsRecordedWithItsMarker) {
    // The watch's own failure records keep it in the user defaults.
    jev::Defaults& defaults = r.app->defaults();
    // The crash report is turned into a record piece by piece: log_id 7 becomes the marker
    // "dream:7", the phases become the log tail, and the detail takes the first cause that looks
    // like a type name. "not a type!" is passed over for its blanks and its exclamation mark,
    // which leaves KeyError.
    script("/jev/state", Json{{"last_dream_failure",
                               {{"log_id", 7},
                                {"phases", {"gather", "weave"}},
                                {"cause_types", {"not a type!", "KeyError"}},
                                {"at", "2026-12-01T10:00:00Z"},
                                {"stack_version", "1.2.3"}}}});
    ASSERT_TRUE(tick());
    const auto record = defaults.value(jev::kLastRuntimeFailureKey);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["kind"], "dream_crashed");
    EXPECT_EQ((*record)["detail"], "dream cycle crashed: KeyError");
    EXPECT_EQ(defaults.string(jev::kLastRuntimeFailureMarkerKey), "dream:7");
    // The time is the one the runtime gave for the crash, not the moment the poll read it.
    EXPECT_EQ((*record)["at"], "2026-12-01T10:00:00Z");
    EXPECT_EQ((*record)["log_tail"], "completed phases: gather, weave");
    EXPECT_EQ((*record)["stack_version"], "1.2.3");

    // A log id that is text records nothing.
    defaults.remove(jev::kLastRuntimeFailureKey);
    // Record and marker are both removed, because the checks at the end ask for absence and would
    // otherwise find those of the first crash.
    defaults.remove(jev::kLastRuntimeFailureMarkerKey);
    script("/jev/state", Json{{"last_dream_failure", {{"log_id", "7"}, {"phases", Json::array()}}}});
    ASSERT_TRUE(tick());
    EXPECT_FALSE(defaults.value(jev::kLastRuntimeFailureKey));
    EXPECT_FALSE(defaults.string(jev::kLastRuntimeFailureMarkerKey));
}

TEST_F(EngineTick, AFallingDreamAgeReportsOnce) {
    jev::LogCapture log;
    // The age is taken as Json and not as a double, so that the list below can also pass null for
    // an unknown age.
    auto age = [](const Json& days) { return Json{{"dream_health", {{"last_completed_age_days", days}}}}; };
    // Only the step from 1.2 to 0.0 counts. The first age has nothing to be compared with, an
    // equal age is no fall, a slip of 0.005 is too small, null is no age, and the 0.0 that follows
    // null is not a fall either.
    const Json ages[] = {1.2, 0.0, 0.0, -0.005, nullptr, 0.0};
    for (const auto& a : ages) {
        script("/jev/state", age(a));
        ASSERT_TRUE(tick());
    }
    EXPECT_EQ(log.count("[beta] dream finished; reporting now"), 1u);
}

TEST(DreamCrashWords, FirstPlainCauseTypeNamesTheCrash) {
    EXPECT_EQ(jev::JevCrashWords::dreamDetail(std::nullopt), "dream cycle crashed");
    EXPECT_EQ(jev::JevCrashWords::dreamDetail(std::vector<std::string>{}), "dream cycle crashed");
    // Three candidates fail before one passes: an empty name, one of 81 characters, and one that
    // begins with a digit. Dots are allowed inside a name. The next check shows that 80 characters
    // still fit.
    EXPECT_EQ(jev::JevCrashWords::dreamDetail(std::vector<std::string>{"", std::string(81, 'a'), "9x", "sqlite3.Error"}),
              "dream cycle crashed: sqlite3.Error");
    EXPECT_EQ(jev::JevCrashWords::dreamDetail(std::vector<std::string>{std::string(80, 'a')}),
              "dream cycle crashed: " + std::string(80, 'a'));
    EXPECT_EQ(jev::JevCrashWords::dreamDetail(std::vector<std::string>{"", "Key Error", "sqlite3.OperationalError"}),
              "dream cycle crashed: sqlite3.OperationalError");
    // When no candidate passes, the detail is the bare sentence without a colon, the same as for a
    // missing or an empty list.
    EXPECT_EQ(jev::JevCrashWords::dreamDetail(std::vector<std::string>{std::string(81, 'a')}), "dream cycle crashed");
}

// The filter is a list of permitted keys, each with its type, so free text such as "message"
// cannot slip through by being new. A field that does not fit is dropped, and a group left empty
// loses its key. Lists of cause types are stricter: in {"a", 1} the number voids the whole list.
TEST(DreamCrashWords, CrashRecordKeepsOnlyItsKeysWithTheirTypes) {
    const Json failure = {
        {"stack_version", "1.2.3"},
        {"dream", {{"phase", "weave"}, {"resumed", false}, {"step", 4}, {"phase_ms", 120}, {"cycle_ms", "long"}, {"x", 1}}},
        {"cause_types", {"KeyError"}},
        {"frames", Json::array({{{"file", "a.py"}, {"func", "run"}, {"line", 12}, {"locals", "secret"}},
                                {{"file", "b.py"}, {"func", "go"}, {"line", "12"}},
                                "frame"})},
        {"frames_elsewhere", 3},
        {"sql", "SELECT 1"},
        {"sql_params", "7"},
        {"corpus", {{"memories", 10}, {"memory_edges", 2.5}}},
        {"phase", "weave"},
        {"message", "user text"},
        {"log_id", 7}};
    // Dropped here are cycle_ms, being text, and memory_edges, being a fraction. The first frame
    // merely loses its locals, whereas the second goes entirely because its line is the text "12".
    // The top-level phase and log_id are not carried over either.
    EXPECT_EQ(jev::crashRecordFields(failure),
              (Json{{"stack_version", "1.2.3"},
                    {"dream", {{"phase", "weave"}, {"resumed", false}, {"step", 4}, {"phase_ms", 120}}},
                    {"cause_types", {"KeyError"}},
                    {"frames", Json::array({{{"file", "a.py"}, {"func", "run"}, {"line", 12}}})},
                    {"frames_elsewhere", 3},
                    {"sql", "SELECT 1"},
                    {"corpus", {{"memories", 10}}}}));
    // Nothing that qualifies: no key at all.
    EXPECT_EQ(jev::crashRecordFields(Json{{"dream", {{"x", 1}}}, {"frames", Json::array()}, {"corpus", Json::object()},
                                          {"cause_types", {"a", 1}}}),
              Json::object());
    // Input that is no object gives an empty object, so a caller can merge the result without
    // testing it first.
    EXPECT_EQ(jev::crashRecordFields(Json::array()), Json::object());
}

// ---- Down notices ----------------------------------------------------------------------------------------------

struct DownCase {
    const char* name;
    // The app's state as the first failed tick finds it. It decides whether the outage is one the
    // user should hear about.
    JevState before = JevState::healthy;
    std::optional<double> wokeAt;          // seconds relative to the first failed tick
    std::optional<double> notifiedAt;      // likewise
    bool operatorStopped = false;
    bool busy = false;
    // Ticks are 12 seconds apart, so index 2 is the third failure, 24 seconds after the first.
    int firstNoticeTick = -1;              // 0-based index of the failed tick that posts; -1: none
};

TEST(DownNotice, TimingOverConsecutiveFailures) {
    // The two spacing rows sit on either side of the 1800-second limit. After a notice 1200
    // seconds ago, even the last tick, at 132 seconds, is only 1332 seconds later. After one 1800
    // seconds ago, the third tick is 1824 seconds later and may post.
    const DownCase cases[] = {
        {"third failure posts", JevState::healthy, {}, {}, false, false, 2},
        {"dreaming arms too", JevState::dreaming, {}, {}, false, false, 2},
        {"an outage from launch never arms", JevState::unknown, {}, {}, false, false, -1},
        // Woken 76 s before the first failure: the third (24 s) is 100 s after the wake; the first tick at or
        // past 180 s is the one at 108 s.
        {"wake grace holds it", JevState::healthy, -76.0, {}, false, false, 9},
        {"operator stop never posts", JevState::healthy, {}, {}, true, false, -1},
        {"a notice 20 minutes ago", JevState::healthy, {}, -1200.0, false, false, -1},
        {"a notice 30 minutes ago", JevState::healthy, {}, -1800.0, false, false, 2},
        {"busy neither arms nor posts", JevState::healthy, {}, {}, false, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app for each row, since failure count, arming and posted notices would otherwise
        // carry over.
        ResidentApp r;
        r.deployWithDeadPort();
        jev::test::presetStatus(r.app->runtime(), [&](jev::RuntimeStatus& s) { s.jevState = c.before; });
        const auto start = r.fx.scheduler.now();
        // The cast is needed because a duration counted in doubles does not convert by itself to
        // the clock's whole ticks.
        auto at = [&](double s) { return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                     std::chrono::duration<double>(s)); };
        if (c.wokeAt) r.app->launch().noteWokeAt(at(*c.wokeAt));
        // The time of the last notice and the operator's stop belong to the resident runtime's
        // status, unlike the state preset above, which belongs to the app's runtime.
        if (c.notifiedAt) jev::test::presetStatus(*r.rt, [&](jev::RuntimeStatus& s) { s.lastNotifiedDownAt = at(*c.notifiedAt); });
        jev::test::presetStatus(*r.rt, [&](jev::RuntimeStatus& s) { s.userInitiatedStop = c.operatorStopped; });
        if (c.busy) r.app->shell().setBusy(true);
        jev::pumpMainPending();

        int firstNotice = -1;
        for (int i = 0; i < 12; ++i) {
            // The first tick runs at the start time itself, so tick i happens at 12 times i
            // seconds and the offsets in the table hold exactly.
            if (i > 0) r.fx.scheduler.advance(12);
            r.rt->pollJevStateTick();
            // Waiting for the exact count keeps the ticks in step: the clock moves on only after
            // the failure before it was counted.
            ASSERT_TRUE(jev::pumpMainUntil([&] { return r.rt->status().consecutiveHealthFails == i + 1; }));
            EXPECT_EQ(r.app->runtime().status().jevState, c.busy ? JevState::starting : JevState::stopped);
            // Keeps the earliest index only; later rounds see the same notice still in the list.
            if (firstNotice < 0 && r.downNotices() > 0) firstNotice = i;
        }
        EXPECT_EQ(firstNotice, c.firstNoticeTick);
        // Twelve failures in one outage may not give a second notice, whichever tick posted the
        // first.
        EXPECT_LE(r.downNotices(), 1u);
        if (firstNotice >= 0) {
            const auto& post = r.notifier().posts().front();
            EXPECT_EQ(post.title, "Jev is not running");
            EXPECT_EQ(post.body, jev::downNotice("Jev", false).body) << "a native runtime's notice";
        }
        // Armed only by the tick that first saw a running runtime down, and disarmed once considered.
        EXPECT_FALSE(r.rt->status().downNotifyArmed && firstNotice >= 0);
    }
}

// The notice speaks of what runs on this computer: the service alone natively, the Docker engine in Docker mode;
// never of containers a native runtime does not have, or of another system's updates.
TEST(DownNotice, SaysWhatToDoInTheRuntimesMode) {
    // The bodies are written out in full here. The outage tests compare with downNotice itself, so
    // they would follow a change of wording without failing.
    struct Case {
        bool docker;
        const char* body;
    } cases[] = {
        {false, "The service that holds Ada's memories stopped answering on this computer. To start it again, choose "
                "\"Start Ada\" from its menu in the tray."},
        {true, "The service that holds Ada's memories stopped answering. It runs with the Docker engine: if Docker was "
               "stopped, start it again (for example with \"sudo systemctl start docker\"), then choose \"Start Ada\" "
               "from its menu in the tray."},
    };
    for (const auto& c : cases) {
        const jev::DownNotice notice = jev::downNotice("Ada", c.docker);
        EXPECT_EQ(notice.title, "Ada is not running");
        EXPECT_EQ(notice.body, c.body);
        EXPECT_EQ(notice.body.find("Mac"), std::string::npos);
    }
}

// A running runtime found down by three ticks 12 s apart.
void failThreeTicks(ResidentApp& r) {
    // The preset is what makes the outage count: from an unknown state the notice would never be
    // armed, and three failures would post nothing.
    jev::test::presetStatus(r.app->runtime(), [&](jev::RuntimeStatus& s) { s.jevState = JevState::healthy; });
    for (int i = 0; i < 3; ++i) {
        if (i > 0) r.fx.scheduler.advance(12);
        r.rt->pollJevStateTick();
        ASSERT_TRUE(jev::pumpMainUntil([&] { return r.rt->status().consecutiveHealthFails == i + 1; }));
    }
}

// The notice a Docker-mode runtime's outage posts names the Docker engine.
TEST(DownNotice, ADockerModeOutageNamesTheDockerEngine) {
    ResidentApp r;
    r.deployWithDeadPort();
    // Opened for appending, so the line is added to the deployment's settings and does not replace
    // them.
    std::ofstream(r.fx.deploy() / ".env", std::ios::app) << "JEV_DOMO_RUNTIME=docker\n";
    failThreeTicks(r);
    // An ASSERT and not an EXPECT, because front() on an empty list of posts is undefined.
    ASSERT_EQ(r.downNotices(), 1u);
    EXPECT_EQ(r.notifier().posts().front().body, jev::downNotice("Jev", true).body);
}

TEST(DownNotice, RefusedNotificationsStillSpaceTheNextOne) {
    ResidentApp r;
    r.deployWithDeadPort();
    r.notifier().setMode(jev::FakeNotifier::Mode::refused);
    failThreeTicks(r);
    EXPECT_EQ(r.downNotices(), 0u);
    // The attempt is noted even though it was refused, so the spacing of 30 minutes runs from it
    // and the poll does not try again on every outage in between.
    EXPECT_TRUE(r.rt->status().lastNotifiedDownAt.has_value());
}

}  // namespace

namespace {

// The poll and the revival together: the first failed tick arms the notice and starts a revival, which runs
// under busy; the failed revival posts the notice itself, and the next failed tick only disarms it.
TEST(DownNotice, AFailedRevivalPostsAndThePollOnlyDisarms) {
    ResidentApp r;
    // The line passed in exits with status 1, so the revival started by the poll is bound to fail
    // and the test can follow it to its end.
    r.deployWithDeadPort("exit 1\n");
    std::ofstream(r.fx.support() / ".installed-version") << r.app->supportFiles().bundledAppVersion() << "\n";
    r.app->supportFiles().setMcpToken("a-saved-token");
    // Installed version, token, finished onboarding and accepted terms together make this an app
    // whose set-up is complete, which is the situation a revival is meant for.
    r.app->supportFiles().setOnboardingComplete(true);
    r.app->terms().recordAcceptance(r.app->terms().version());
    jev::test::presetStatus(r.app->runtime(), [&](jev::RuntimeStatus& s) { s.jevState = JevState::healthy; });
    r.app->shell().ensureStatusItem();

    // Here the poll's own timer makes the ticks, unlike the tests above, which call each tick by
    // hand. The test therefore waits for conditions and not for exact counts.
    r.rt->startEnginePoll();
    ASSERT_TRUE(r.drive([&] { return r.rt->status().startupStep.has_value(); }));
    EXPECT_TRUE(r.rt->status().downNotifyArmed);
    // Ticks while the revival runs: starting, counted, nothing posted.
    ASSERT_TRUE(r.drive([&] { return r.rt->status().consecutiveHealthFails >= 3; }, 2.0));
    jev::pumpMainPending();
    EXPECT_EQ(r.app->runtime().status().jevState, JevState::starting);
    // Three failures with an armed notice would normally post. The revival keeps the shell busy,
    // and a busy tick neither posts nor disarms.
    EXPECT_EQ(r.downNotices(), 0u);

    // Both have to be over: the next tick may report stopped only when the shell is no longer
    // busy.
    ASSERT_TRUE(r.drive([&] { return !r.rt->status().startupStep && !r.app->shell().busy(); }));
    EXPECT_EQ(r.rt->status().startupFailure, "Jev's services did not start");
    EXPECT_EQ(r.downNotices(), 1u);
    // The count is noted after the revival ended, so the wait below is satisfied only by a failed
    // tick that ran without it.
    const int fails = r.rt->status().consecutiveHealthFails;
    ASSERT_TRUE(r.drive([&] { return r.rt->status().consecutiveHealthFails > fails; }));
    jev::pumpMainPending();
    EXPECT_EQ(r.app->runtime().status().jevState, JevState::stopped);
    EXPECT_FALSE(r.rt->status().downNotifyArmed);
    EXPECT_EQ(r.downNotices(), 1u);
    // The revival was asked for once in this outage.
    EXPECT_TRUE(r.rt->status().autoReviveAttempted);
}

TEST(LoginItemNotice, AsksOnceWithoutSound) {
    ResidentApp r;
    // The blanks around the name must not reach the notice; title and body below show it trimmed.
    r.app->setup().setIdentity({.jevName = "  Nova  "});
    r.rt->notifyLoginItemNeedsApproval();
    jev::pumpMainPending();
    ASSERT_EQ(r.notifier().posts().size(), 1u);
    const auto& post = r.notifier().posts().front();
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix and leaves the rest of the id open.
    EXPECT_EQ(post.id.rfind("jev-login-item-", 0), 0u);
    EXPECT_EQ(post.title, "Nova needs one approval");
    EXPECT_EQ(post.body, "Starting Nova at login is waiting for your approval, so Nova cannot come back after a restart. "
                         "Click Nova's icon in the tray, then \"Allow start at login\".");
    EXPECT_FALSE(post.sound);
}

}  // namespace
