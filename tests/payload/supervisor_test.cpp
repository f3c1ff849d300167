// The runtime server's own processes: its helpers come up with pidfiles and logs in the native folders, a
// helper that dies keeps its pid in the health answer (and is restarted while restarts are left), a helper
// that fails before it is up has no pid, and the helpers end with their server.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/runtime_server.h"
#include "support/temp_dir.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Takes the state letter from /proc/<pid>/stat, two characters after the last ')'. The search runs
// from the end because the process name in parentheses may itself hold spaces or a ')': in "42 (a)
// b) S 1" it still finds S. Zombies (Z) and dead processes (X) count as ended, since an entry
// stays until the parent has collected it. Text without a ')' counts as not running.
bool processRuns(pid_t pid) {
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

// Uses the same cut after the name: what follows is the state and then the parent, so ") S 42"
// gives 42. The process must still have its stat entry.
pid_t parentOf(pid_t pid) {
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// The entry of one process in the health answer (null when it is not listed).
Json entry(const RuntimeServer& server, const std::string& name) {
    Json body = server.request("GET", "/health").json();
    // The order matters: operator[] throws on a value that is neither an object nor null. On an
    // object without the key it adds a null, which is_array() then turns down.
    if (!body.is_object() || !body["native_processes"].is_array()) return nullptr;
    for (const auto& p : body["native_processes"]) {
        if (p.value("name", "") == name) return p;
    }
    return nullptr;
}

// Limits are generous: a wait ends as soon as its condition holds, and a loaded machine starts helpers slowly.
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last look, as the condition may have come true during the final sleep.
    return pred();
}

// is_object() comes first because entry() gives null for a process that is not listed. The pid is
// asked for as well, since a helper that failed before it was up is listed without one.
bool upWithPid(const RuntimeServer& server, const std::string& name) {
    Json e = entry(server, name);
    return e.is_object() && e["alive"] == true && e.contains("pid");
}

TEST(RuntimeProcesses, TheServerListsItselfAndItsHelpersWithTheirFiles) {
    RuntimeServer server;
    const fs::path native = server.rootDir() / "native";
    // The pids, pidfiles and logs below are read only after both helpers report a pid; read sooner
    // they might not be there yet.
    ASSERT_TRUE(waitFor([&] { return upWithPid(server, "worker") && upWithPid(server, "scheduler"); }))
        << server.request("GET", "/health").body;

    Json body = server.request("GET", "/health").json();
    // An ASSERT, because the next check indexes the array. The three are the server itself and its
    // two helpers.
    ASSERT_GE(body["native_processes"].size(), 3u);
    // Compared as a whole object, so an additional field would fail as well as a wrong value.
    EXPECT_EQ(body["native_processes"][0],
              (Json{{"name", "api"}, {"alive", true}, {"pid", server.pid()}, {"restarts", 0}}));
    for (const char* name : {"worker", "scheduler"}) {
        SCOPED_TRACE(name);
        Json e = entry(server, name);
        const pid_t pid = e["pid"].get<pid_t>();
        EXPECT_EQ(e["restarts"], 0);
        // A pidfile holds the decimal pid and a line feed, such as "4321\n", and nothing else.
        EXPECT_EQ(readText(native / "run" / (std::string(name) + ".pid")), std::to_string(pid) + "\n");
        EXPECT_TRUE(processRuns(pid));
        // The helpers are direct children of the server, with no shell or other process in
        // between.
        EXPECT_EQ(parentOf(pid), server.pid());
        EXPECT_NE(readText(native / "logs" / (std::string(name) + ".log")).find(std::string(name) + " is up"),
                  std::string::npos);
    }
}

TEST(RuntimeProcesses, AHelperThatDiesKeepsItsPidAndIsRestartedWhileRestartsAreLeft) {
    struct Case {
        const char* maxRestarts;
        bool comesBack;
    } cases[] = {{"0", false}, {"3", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("restarts allowed: ") + c.maxRestarts);
        // Set before the server is built, so that the server process starts with it. Declared
        // first, it is also destroyed after the server.
        ScopedEnv max("JEV_RUNTIME_MAX_RESTARTS", std::string(c.maxRestarts));
        RuntimeServer server;
        ASSERT_TRUE(waitFor([&] { return upWithPid(server, "worker"); }));
        // Kept from before the kill: the later checks need it to tell the dead worker from its
        // successor.
        const pid_t first = entry(server, "worker")["pid"].get<pid_t>();
        ASSERT_EQ(::kill(first, SIGKILL), 0);

        if (!c.comesBack) {
            ASSERT_TRUE(waitFor([&] { return entry(server, "worker")["alive"] == false; }));
            // Still down a while later, with the pid it had: it died, it did not fail to start.
            std::this_thread::sleep_for(1500ms);
            EXPECT_EQ(entry(server, "worker"),
                      (Json{{"name", "worker"}, {"alive", false}, {"pid", first}, {"restarts", 0}}));
            // The loss of one helper leaves the other running.
            EXPECT_TRUE(upWithPid(server, "scheduler"));
        } else {
            ASSERT_TRUE(waitFor([&] {
                Json e = entry(server, "worker");
                // Without the comparison with first the wait could end too early, on an answer
                // given before the server noticed the death and still showing the old pid as
                // alive.
                return e["alive"] == true && e.contains("pid") && e["pid"] != first;
            }));
            EXPECT_EQ(entry(server, "worker")["restarts"], 1);
        }
        const std::string log = readText(server.rootDir() / "native" / "logs" / "worker.log");
        // Expected in both cases: the log keeps the note of the first worker's death even after a
        // new one has started. 9 is the number of SIGKILL.
        EXPECT_NE(log.find("ProcessExit: the worker process (pid " + std::to_string(first) +
                           ") was ended by signal 9"),
                  std::string::npos)
            << log;
    }
}

TEST(RuntimeProcesses, AHelperThatFailsBeforeItIsUpHasNoPidAndStopsBeingRestarted) {
    ScopedEnv fail("JEV_RUNTIME_CHILD_FAIL", std::string("scheduler"));
    ScopedEnv max("JEV_RUNTIME_MAX_RESTARTS", std::string("1"));
    RuntimeServer server;
    // One start and one restart (1 s later), then it stays down.
    ASSERT_TRUE(waitFor([&] {
        // alive is false before the restart too, so the count must be checked with it.
        Json e = entry(server, "scheduler");
        return e["alive"] == false && e["restarts"] == 1;
    }));
    // Leaves a moment in which a further, unwanted restart could show in the count.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(entry(server, "scheduler"), (Json{{"name", "scheduler"}, {"alive", false}, {"restarts", 1}}));
    EXPECT_FALSE(fs::exists(server.rootDir() / "native" / "run" / "scheduler.pid"));
    // The failure stays with the helper named in the variable.
    EXPECT_TRUE(upWithPid(server, "worker"));
    const std::string log = readText(server.rootDir() / "native" / "logs" / "scheduler.log");
    EXPECT_NE(log.find("StartupError: "), std::string::npos) << log;
}

TEST(RuntimeProcesses, TheSwitchesNeedTheTestControl) {
    // The same variable that makes a helper fail in the test above. With the test control off it
    // is ignored, so the worker is expected to come up.
    ScopedEnv fail("JEV_RUNTIME_CHILD_FAIL", std::string("worker"));
    RuntimeServer::Options options;
    options.testControl = false;
    RuntimeServer server(options);
    EXPECT_TRUE(waitFor([&] { return upWithPid(server, "worker"); }));
}

TEST(RuntimeProcesses, HelpersEndWithTheirServer) {
    // A stopped server can end its helpers itself. One ended by SIGKILL runs no more code of its
    // own, so the helpers must go without its help.
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "server killed" : "server stopped");
        RuntimeServer server;
        ASSERT_TRUE(waitFor([&] { return upWithPid(server, "worker") && upWithPid(server, "scheduler"); }));
        // The pids are taken now, because there is no health answer to ask once the server is
        // gone.
        const pid_t worker = entry(server, "worker")["pid"].get<pid_t>();
        const pid_t scheduler = entry(server, "scheduler")["pid"].get<pid_t>();
        const fs::path run = server.rootDir() / "native" / "run";
        if (killed) ::kill(server.pid(), SIGKILL);
        server.stop();
        EXPECT_TRUE(waitFor([&] { return !processRuns(worker) && !processRuns(scheduler); }, 30s));
        // Pidfiles are checked only after an ordinary stop; a killed server has no chance to
        // remove them.
        if (!killed) {
            EXPECT_FALSE(fs::exists(run / "worker.pid"));
            EXPECT_FALSE(fs::exists(run / "scheduler.pid"));
        }
    }
}

}  // namespace
}  // namespace jev::test
