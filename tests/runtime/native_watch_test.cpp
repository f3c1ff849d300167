// The watch over the runtime's own processes: reading the health answer's process list, died versus not
// started, the context words, the repair at most once every 300 s on the manual clock, the crash summary of a
// process's log, and the names that are refused as file names.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "runtime_status_seam.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/main_loop.h"
#include "runtime/native_watch.h"
#include "wiring/app_runtime_host.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"

namespace fs = std::filesystem;
using jev::Json;
using jev::NativeProcesses;
using jev::NativeWatch;
using jev::test::AppFixture;

namespace {

// Holds one recordRuntimeFailure call. The members stand in a different order from that method's
// parameters (marker comes before at and the tail), and push_back fills them by position, so a
// reordered member would silently swap strings.
struct Recorded {
    std::string kind, detail, marker;
    std::optional<std::string> at, logTail;
    Json fields;
};

// The watch on the application's own core and host; what it hands on is recorded here.
class NativeWatchTest : public ::testing::Test, public NativeWatch::Outlet {
protected:
    // The deploy folder is staged and set before the watch is built, so each test starts in a
    // state where a repair can run. A test that wants no repair has to take the folder away again.
    void SetUp() override {
        app = &fixture.make();
        fixture.stageDeploy();
        app->supportFiles().setDeployDir(fixture.deploy());
        core = std::make_unique<jev::AppRuntimeCore>(*app);
        host = std::make_unique<jev::AppRuntimeHost>(*app);
        // The test object passes itself as the outlet, so failures and repairs come back to the
        // overrides below. The fixture's scheduler is the watch's clock, and time moves only when
        // a test advances it.
        watch = std::make_unique<NativeWatch>(*core, *host, host->updateHandOver(), fixture.scheduler, *this);
    }

    // Reads the live status at each call, so a test that presets userInitiatedStop changes what
    // the watch sees on its next tick.
    bool operatorStopped() override { return app->runtime().status().userInitiatedStop; }
    void recordRuntimeFailure(const std::string& kind, const std::string& detail,
                              const std::optional<std::string>& at, const std::optional<std::string>& tail,
                              const std::string& marker, const Json& fields) override {
        records.push_back({kind, detail, marker, at, tail, fields});
    }
    // Nothing is installed. Each call keeps its environment, so repairs.size() is the number of
    // repairs the watch has asked for.
    void runInstall(const fs::path& deploy, const std::map<std::string, std::string>& env) override {
        EXPECT_EQ(deploy, fixture.deploy());
        repairs.push_back(env);
    }

    // One assessment of a health answer's process list, `seconds` after the previous one.
    void tick(const Json& processes, double seconds = 0) {
        // The clock moves before the assessment, so tick(answer, 12) is judged at the later time;
        // with 0 the clock stays where it is.
        if (seconds > 0) fixture.scheduler.advance(seconds);
        auto read = jev::readNativeProcesses(Json{{"native_processes", processes}});
        // A fatal assertion in a helper leaves only the helper. On an unreadable list the watch is
        // not called, but the calling test carries on with its own checks.
        ASSERT_TRUE(read);
        watch->assess(*read);
    }

    void writeLog(const std::string& name, const std::string& text) {
        fs::create_directories(fixture.support() / "native" / "logs");
        // The stream is a temporary, so the file is closed and its text written out by the end of
        // this statement, before a following tick reads it. An earlier log of the same name is
        // overwritten.
        std::ofstream(fixture.support() / "native" / "logs" / (name + ".log")) << text;
    }

    // A pid or restart count that is not given is left out of the object, not set to null. The
    // missing pid matters: a dead process with a pid counts as died, one without a pid as not
    // started.
    static Json proc(const std::string& name, bool alive, std::optional<int> pid = std::nullopt,
                     std::optional<int> restarts = std::nullopt) {
        Json p = {{"name", name}, {"alive", alive}};
        if (pid) p["pid"] = *pid;
        if (restarts) p["restarts"] = *restarts;
        return p;
    }

    // Members are destroyed in reverse order: the watch goes before the host and core it was built
    // on, and the fixture that made the application goes last. Keep this order when adding
    // members.
    AppFixture fixture;
    jev::JevDomoApp* app = nullptr;
    std::unique_ptr<jev::AppRuntimeCore> core;
    std::unique_ptr<jev::AppRuntimeHost> host;
    std::unique_ptr<NativeWatch> watch;
    std::vector<Recorded> records;
    std::vector<std::map<std::string, std::string>> repairs;
};

}  // namespace

TEST(NativeProcessList, ShapesOfTheAnswer) {
    // An answer without a usable list gives no value at all, which differs from a list in which
    // nothing is dead.
    EXPECT_FALSE(jev::readNativeProcesses(Json::array()));
    EXPECT_FALSE(jev::readNativeProcesses(Json{{"status", "ok"}}));
    EXPECT_FALSE(jev::readNativeProcesses(Json{{"native_processes", Json::object()}}));
    // One entry that is not an object spoils the list.
    EXPECT_FALSE(jev::readNativeProcesses(Json{{"native_processes", Json{Json{{"name", "a"}}, "b"}}}));

    auto read = jev::readNativeProcesses(Json{
        {"native_processes",
         Json{Json{{"name", "worker"}, {"alive", false}, {"pid", 7}, {"restarts", 2}},
              Json{{"alive", false}, {"pid", 8}},                              // no name: skipped
              Json{{"name", 5}, {"alive", false}},                             // a name of another type
              Json{{"name", "api"}, {"alive", "no"}, {"pid", "9"}, {"restarts", 1.5}},  // wrong types count as absent
              Json{{"name", "mcp"}, {"alive", true}, {"pid", 10}},
              Json{{"name", "beta"}, {"alive", false}}}}});
    ASSERT_TRUE(read);
    // The dead keep the order of the answer, and beta counts although it has no pid. The api entry
    // lands in neither list, because its alive value is a string and so tells nothing.
    EXPECT_EQ(read->dead, (std::vector<std::string>{"worker", "beta"}));
    EXPECT_EQ(read->alive, std::vector<std::string>{"mcp"});
    // Pids are kept for living processes too, such as mcp with 10. The 8 is lost with its nameless
    // entry, and api's "9" is a string, not a number.
    EXPECT_EQ(read->pids, (std::map<std::string, std::int64_t>{{"worker", 7}, {"mcp", 10}}));
    EXPECT_EQ(read->restarts, (std::map<std::string, std::int64_t>{{"worker", 2}}));
}

// The last name is built with an explicit length of 3. Without it the string would end at the zero
// byte and become "a", which is a plain name.
TEST(NativeProcessNames, OnlyPlainNamesBecomeFileNames) {
    struct Case {
        std::string name;
        bool plain;
    } cases[] = {
        {"worker", true},      {"api-2", true},   {"mcp_stdio", true}, {"jev.worker", true}, {"W0rk3r", true},
        {"", false},           {".", false},      {"..", false},       {"../secrets", false}, {"a/b", false},
        {"/etc/passwd", false}, {"a b", false},   {"x\n", false},      {"w\xC3\xB6rker", false}, {"a\\b", false},
        {std::string("a\0b", 3), false},
    };
    // The name is printed as JSON so that a newline or zero byte shows up as an escape in the
    // failure message.
    for (const auto& c : cases) EXPECT_EQ(jev::isPlainProcessName(c.name), c.plain) << Json(c.name).dump();
}

TEST_F(NativeWatchTest, AllAliveClearsAbsentTimesAndDoesNothingElse) {
    tick(Json{proc("api", true, 1), proc("worker", false)});
    ASSERT_EQ(watch->nativeAbsentSince.count("worker"), 1u);
    // The first tick has already asked for a repair, since worker was down and no attempt had been
    // made. Clearing it lets the last check speak for the second tick alone.
    repairs.clear();
    tick(Json{proc("api", true, 1), proc("worker", true)}, 12);
    EXPECT_TRUE(watch->nativeAbsentSince.empty());
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(repairs.empty());
}

TEST_F(NativeWatchTest, ADeadProcessWithAPidIsRecordedAndRepairedOnceIn300Seconds) {
    jev::LogCapture log;
    fs::create_directories(fixture.support());
    // The file ends in a newline, while the environment checked below must carry the bare version.
    std::ofstream(fixture.support() / ".installed-version") << "4.5.6\n";
    writeLog("worker", "[runtime] worker is up (pid 41)\nProcessExit: the worker process (pid 41) was ended by "
                       "signal 9 (SIGKILL)\n");
    const Json answer = Json{proc("api", true, 1, 0), proc("worker", false, 41, 0)};
    tick(answer);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, "native_process_died");
    EXPECT_EQ(records[0].detail, "native process down: worker restarts=0");
    EXPECT_EQ(records[0].marker, "native:worker");
    EXPECT_FALSE(records[0].at);
    // Only the type in front of the colon is kept from the log's last line; the pid and signal in
    // the message are dropped.
    EXPECT_EQ(records[0].logTail, std::optional<std::string>("ProcessExit"));
    // The context is empty although this same tick starts the repair. The word heal_running first
    // appears on the next tick.
    EXPECT_EQ(records[0].fields,
              (Json{{"process", "worker"}, {"cause_types", {"exited"}}, {"context", Json::array()}}));
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0], (std::map<std::string, std::string>{{"JEV_APP_VERSION", "4.5.6"}}));
    EXPECT_TRUE(log.contains("[native] worker down; repairing via install.sh"));
    EXPECT_EQ(watch->nativeHealLastAttempt, fixture.scheduler.now());

    // The next ticks hand the same record on again (the records know the marker), but the repair waits.
    double elapsed = 0;
    // The steps add up to 12, 24 and 299 s after the first repair, so the last one is just inside
    // the wait.
    for (double step : {12.0, 12.0, 275.0}) {
        tick(answer, step);
        elapsed += step;
        EXPECT_EQ(records.back().marker, "native:worker");
        EXPECT_EQ(records.back().fields["context"], Json{"heal_running"});
        EXPECT_EQ(repairs.size(), 1u) << elapsed << " s after the first repair";
    }
    // This moves the clock by 300 - 299 = 1 s, to exactly 300 s: the limit itself already allows
    // the next repair. The records are then 1 + 3 + 1 = 5.
    tick(answer, 300 - elapsed);
    EXPECT_EQ(repairs.size(), 2u);
    EXPECT_EQ(records.size(), 5u);
}

TEST_F(NativeWatchTest, TwoDownProcessesAreOneRecordInNameOrder) {
    writeLog("api", "Traceback (most recent call last):\n  File \"/opt/jev/api/server.py\", line 12, in serve\n"
                    "ConnectionError: lost the database at 10.0.0.1 with password hunter2\n");
    writeLog("worker", "ProcessExit: the worker process ended\n");
    // The answer names worker first and gives api no restart count. The record sorts by name and
    // shows the missing count as 0.
    tick(Json{proc("worker", false, 7, 2), proc("api", false)});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, "native_process_died");
    EXPECT_EQ(records[0].detail, "native process down: api restarts=0, worker restarts=2");
    EXPECT_EQ(records[0].marker, "native:api,worker");
    EXPECT_EQ(records[0].fields["process"], "api");
    // The causes follow the order of the names, not their own alphabet: api has no pid, worker has
    // one. One process with a pid is enough to make the whole record a death.
    EXPECT_EQ(records[0].fields["cause_types"], (Json{"pidfile_absent", "exited"}));
    // The log tail is api's, without the message.
    EXPECT_EQ(records[0].logTail, std::optional<std::string>("server.py:12 serve\nConnectionError"));
    // api has no pid, so its absence is timed; worker has one, so it is not.
    EXPECT_EQ(watch->nativeAbsentSince.count("api"), 1u);
    EXPECT_EQ(watch->nativeAbsentSince.count("worker"), 0u);
}

TEST_F(NativeWatchTest, AProcessThatNeverStartedIsRecordedFrom300SecondsOn) {
    const Json answer = Json{proc("api", true, 1), proc("scheduler", false, std::nullopt, 3)};
    tick(answer);
    const auto firstSeen = fixture.scheduler.now();
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(repairs.size(), 1u);  // the repair does not wait for the record
    // At 299 s the record is still held back, and the start time stays that of the first sighting;
    // if each tick renewed it, the limit would never be reached.
    tick(answer, 299);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(watch->nativeAbsentSince.at("scheduler"), firstSeen);
    // 299 + 1 = 300 s, and the limit is inclusive. The same second also ends the wait after the
    // first repair, hence two repairs below.
    tick(answer, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, "native_process_not_started");
    EXPECT_EQ(records[0].detail, "native process not started: scheduler restarts=3");
    EXPECT_EQ(records[0].marker, "native_not_started:scheduler");
    EXPECT_FALSE(records[0].logTail);
    EXPECT_EQ(records[0].fields,
              (Json{{"process", "scheduler"}, {"cause_types", {"pidfile_absent"}}, {"context", Json::array()}}));
    EXPECT_EQ(repairs.size(), 2u);

    // While another process in the same answer died with a pid, only the death is recorded.
    records.clear();
    // The scheduler is long past its 300 s here, yet it gets no record of its own and joins
    // worker's instead.
    tick(Json{proc("scheduler", false), proc("worker", false, 9)}, 12);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].marker, "native:scheduler,worker");
    // Reported alive, the process loses its start time; a later absence starts afresh.
    tick(Json{proc("scheduler", true)}, 12);
    EXPECT_EQ(watch->nativeAbsentSince.count("scheduler"), 0u);
}

TEST_F(NativeWatchTest, AStopABusyAppOrAnUpdateRecordsAndRepairsNothing) {
    struct Case {
        const char* name;
        std::function<void(bool)> set;
    } cases[] = {
        {"operator stop", [this](bool on) { jev::test::presetStatus(app->runtime(), [&](jev::RuntimeStatus& s) { s.userInitiatedStop = on; }); }},
        {"busy", [this](bool on) {
             app->shell().setBusy(on);
             jev::pumpMainPending();
         }},
        {"update", [this](bool on) { on ? app->updates().noteUpdateStarted() : app->updates().noteUpdateFinished(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so the scheduler entry checked below must come from this case's
        // own tick.
        watch->nativeAbsentSince.clear();
        c.set(true);
        // The worker has a pid, so without the condition being tested this tick would record and
        // repair at once. The 400 s also rule out the repair wait as the reason for the silence.
        tick(Json{proc("worker", false, 3), proc("scheduler", false)}, 400);
        EXPECT_TRUE(records.empty());
        EXPECT_TRUE(repairs.empty());
        EXPECT_EQ(watch->nativeAbsentSince.count("scheduler"), 1u);  // still timed
        // Each condition is lifted again, so the next case is held back by its own condition only.
        c.set(false);
    }
}

TEST_F(NativeWatchTest, ContextWordsAreSorted) {
    app->launch().noteLaunchedAt(fixture.scheduler.now());
    fixture.scheduler.advance(100);
    app->launch().noteWokeAt(fixture.scheduler.now());
    tick(Json{proc("worker", false, 3)});  // repairs, so the next one is within the repair's 300 s
    // Launch is at 0 s and the wake at 100 s, so this tick falls at 179 s, the last second that
    // still counts as starting. One second later app_starting is gone, while the wake, 80 s old,
    // still counts.
    tick(Json{proc("worker", false, 3)}, 79);
    EXPECT_EQ(records.back().fields["context"], (Json{"after_wake", "app_starting", "heal_running"}));
    tick(Json{proc("worker", false, 3)}, 1);  // 180 s after launch
    EXPECT_EQ(records.back().fields["context"], (Json{"after_wake", "heal_running"}));
}

TEST_F(NativeWatchTest, WithoutADeployFolderTheRecordIsWrittenButNothingRuns) {
    app->supportFiles().setDeployDir(std::nullopt);
    tick(Json{proc("worker", false, 3)});
    EXPECT_EQ(records.size(), 1u);
    EXPECT_TRUE(repairs.empty());
    // A repair that could not run is not noted as an attempt.
    EXPECT_FALSE(watch->nativeHealLastAttempt);
}

TEST_F(NativeWatchTest, LogTailsOfSkippedMissingAndRefusedNames) {
    jev::LogCapture log;
    // This log has the same form as worker's, which does give a tail elsewhere, so it is the name
    // walker itself that is passed over. The quiet log is read but holds no error to report.
    writeLog("walker", "ProcessExit: the walker process ended\n");
    writeLog("quiet", "all is well\n");
    EXPECT_FALSE(watch->nativeLogTail("walker"));
    EXPECT_FALSE(watch->nativeLogTail("missing"));
    EXPECT_FALSE(watch->nativeLogTail("quiet"));
    // An empty name gives no tail and, unlike the crafted names below, writes no refusal to the
    // log.
    EXPECT_FALSE(watch->nativeLogTail(""));
    EXPECT_EQ(log.count("[native] refused"), 0u);

    // A log outside the logs folder that a crafted name would reach.
    std::ofstream(fixture.support() / "native" / "secret.log") << "SecretError: the key is 42\n";
    // Seen from the logs folder, "../secret" and "a/../../secret" both lead to the file just
    // written, so a tail here would show that the name had been used as a path.
    for (const std::string name : {"../secret", "..", "a/../../secret", "/tmp/x"}) {
        EXPECT_FALSE(watch->nativeLogTail(name)) << name;
    }
    EXPECT_EQ(log.count("[native] refused process name"), 4u);
    // A record for such a name is still written, without a tail.
    tick(Json{proc("../secret", false, 3)});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].logTail);
    EXPECT_EQ(records[0].marker, "native:../secret");
}

TEST_F(NativeWatchTest, TheProbeAsksOnlyANativeRuntime) {
    jev::test::RuntimeServer::Options options;
    options.extraEnvLines = {};
    jev::test::RuntimeServer server(options);
    std::vector<NativeProcesses> seen;
    struct Case {
        std::string env;
        bool asks;
    } cases[] = {
        {"JEV_DOMO_RUNTIME=docker\nJEV_DOMO_API_PORT=" + std::to_string(server.apiPort()) + "\n", false},
        {"JEV_DOMO_API_PORT=not-a-port\n", false},
        {"JEV_DOMO_RUNTIME=native\nJEV_DOMO_API_PORT=" + std::to_string(server.apiPort()) + "\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        // The file is rewritten between probes on the same watch, so the settings have to be read
        // anew at each probe.
        std::ofstream(fixture.deploy() / ".env", std::ios::trunc) << c.env;
        // Requests add up over the cases; counting from here on leaves only those of the current
        // probe.
        const std::size_t before = server.requests().size();
        watch->checkNativeProcesses();
        if (c.asks) {
            // The answer's processes are assessed on the main thread: all alive, nothing happens.
            watch->nativeAbsentSince["worker"] = fixture.scheduler.now();
            // The entry planted above is the signal: an answer with everything alive clears it, so
            // an empty map shows that the answer has come back and been assessed.
            ASSERT_TRUE(jev::pumpMainUntil([&] { return watch->nativeAbsentSince.empty(); },
                                           std::chrono::seconds(10)));
        } else {
            jev::pumpMainPending();
        }
        auto requests = server.requests();
        std::size_t healthAsked = 0;
        for (std::size_t i = before; i < requests.size(); ++i) {
            if (requests[i].value("path", "") == "/health") ++healthAsked;
        }
        EXPECT_EQ(healthAsked, c.asks ? 1u : 0u);
    }
    EXPECT_TRUE(records.empty());
    watch.reset();  // its kept-alive connection would hold the server's stop
}

TEST_F(NativeWatchTest, AHelperOfTheRealRuntimeThatNeverStartsIsRecordedAfter300Seconds) {
    // Both variables are set before the server is built. With no restarts allowed, the scheduler
    // stays down for the whole test.
    jev::test::ScopedEnv fail("JEV_RUNTIME_CHILD_FAIL", std::string("scheduler"));
    jev::test::ScopedEnv noRestarts("JEV_RUNTIME_MAX_RESTARTS", std::string("0"));
    jev::test::RuntimeServer server;
    // No runtime kind is named here and the probe still asks, so a missing JEV_DOMO_RUNTIME counts
    // as native.
    std::ofstream(fixture.deploy() / ".env", std::ios::trunc)
        << "JEV_DOMO_API_PORT=" << std::to_string(server.apiPort()) << "\n";
    // Each probe's answer is assessed on the main thread, where the scheduler shows as down without a pid.
    ASSERT_TRUE(jev::pumpMainUntil(
        [&] {
            // The probe is repeated because an early answer may not show the scheduler as down
            // yet. The inner pump's condition is never true, so it simply runs the main loop for
            // 100 ms to let the answer arrive.
            watch->checkNativeProcesses();
            jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(100));
            return watch->nativeAbsentSince.count("scheduler") == 1;
        },
        std::chrono::seconds(15)));
    EXPECT_TRUE(records.empty());
    // However many probes the loop needed, the manual clock stood still, so they all fall within
    // the wait after the first repair.
    EXPECT_EQ(repairs.size(), 1u);

    // The absence was first timed at this same standing clock value, so one step reaches the 300 s
    // for both the record and the second repair.
    fixture.scheduler.advance(300);
    watch->checkNativeProcesses();
    ASSERT_TRUE(jev::pumpMainUntil([&] { return !records.empty(); }));
    EXPECT_EQ(records[0].kind, "native_process_not_started");
    EXPECT_EQ(records[0].detail, "native process not started: scheduler restarts=0");
    EXPECT_EQ(records[0].fields["cause_types"], Json{"pidfile_absent"});
    EXPECT_EQ(repairs.size(), 2u);
    watch.reset();  // its kept-alive connection would hold the server's stop
}
