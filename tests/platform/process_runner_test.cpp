/*
 * Runs real child processes, mostly /bin/sh scripts, and checks what the process runner reports
 * about them: output, exit status, signals, time limits, output ceilings and launch errors. The
 * tests fill a ProcSpec, hand it to runSync, run or spawnDetached, and read the result that comes
 * back. Scripts that start a longer-lived process write its id to a file in a temporary folder,
 * and the test then looks in /proc to see whether that process survived.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/main_loop.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace jev {
namespace {

double secondsSince(steady_clock::time_point start) {
    return duration<double>(steady_clock::now() - start).count();
}

// The script is the single argument after -c. Whatever a test appends to args reaches the script
// as $0, then $1 and so on.
ProcSpec shell(const std::string& script) {
    ProcSpec spec;
    spec.exe = "/bin/sh";
    spec.args = {"-c", script};
    return spec;
}

using test::readText;

// Alive and not a zombie.
bool isRunning(pid_t pid) {
    // Once a process has been reaped its /proc entry is gone, so the read fails and it counts as
    // not running.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The command name stands in parentheses and may itself contain spaces or ')', so only the
    // last ')' is a sure mark. In "42 (a) b) S 1" the state letter S is two characters after it.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Polls for up to `seconds` until the condition holds.
template <typename Pred>
bool eventually(Pred pred, double seconds = 10) {
    const auto deadline = steady_clock::now() + duration<double>(seconds);
    while (steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look, so a condition that came true during the final sleep still counts.
    return pred();
}

TEST(ProcessRunner, CollectsMergedOrSeparateOutputAndExitStatus) {
    ProcSpec spec = shell("echo out; echo err >&2; exit 3");
    // mergeStderr is left at its default here: both streams share one output, in the order the
    // script wrote them.
    ProcResult merged = systemProcessRunner().runSync(spec);
    EXPECT_EQ(merged.exitCode, 3);
    EXPECT_EQ(merged.output, "out\nerr\n");
    EXPECT_FALSE(merged.launchError);

    spec.mergeStderr = false;
    ProcResult apart = systemProcessRunner().runSync(spec);
    EXPECT_EQ(apart.output, "out\n");
    EXPECT_EQ(apart.stderrText, "err\n");
}

TEST(ProcessRunner, LargeOutputOnBothStreamsDoesNotDeadlock) {
    // A mebibyte is far more than a pipe holds by default. A runner that read standard output to
    // its end before touching standard error would wait forever, since the script blocks on
    // standard error first. The sizes differ by one byte so that swapped streams would show.
    ProcSpec spec = shell("head -c 1048576 /dev/zero >&2; head -c 1048577 /dev/zero");
    spec.mergeStderr = false;
    std::string chunks;
    int chunkCount = 0;
    spec.onChunk = [&](std::string_view c) {
        chunks.append(c);
        ++chunkCount;
    };
    ProcResult r = systemProcessRunner().runSync(spec);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.stderrText.size(), 1048576u);
    EXPECT_EQ(r.output.size(), 1048577u);
    EXPECT_EQ(chunks, r.output);  // chunks are the standard output, in order
    EXPECT_GT(chunkCount, 1);
}

TEST(ProcessRunner, ArgumentsArePassedAsTheyAre) {
    ProcSpec spec = shell("printf '[%s]\\n' \"$@\"");
    // The first "sh" becomes $0, so "$@" starts at "a b". printf repeats its format for each
    // argument, which gives the empty one its own brackets, and $(echo x) must come out
    // unexpanded.
    spec.args.insert(spec.args.end(), {"sh", "a b", "$(echo x)", "", "'q'"});
    EXPECT_EQ(systemProcessRunner().runSync(spec).output, "[a b]\n[$(echo x)]\n[]\n['q']\n");
}

TEST(ProcessRunner, EnvironmentOverlayExactAndUnset) {
    test::ScopedEnv keep("JEV_T_KEEP", "kept");
    test::ScopedEnv over("JEV_T_OVER", "old");
    test::ScopedEnv gone("JEV_T_GONE", "secret");
    ProcSpec spec;
    spec.exe = "/usr/bin/env";
    spec.env = {{"JEV_T_OVER", "new"}, {"JEV_T_ADDED", "a=b"}};
    spec.unsetEnv = {"JEV_T_GONE"};
    const std::string inherited = systemProcessRunner().runSync(spec).output;
    EXPECT_NE(inherited.find("JEV_T_KEEP=kept\n"), std::string::npos);
    EXPECT_NE(inherited.find("JEV_T_OVER=new\n"), std::string::npos);
    EXPECT_EQ(inherited.find("JEV_T_OVER=old"), std::string::npos);
    EXPECT_NE(inherited.find("JEV_T_ADDED=a=b\n"), std::string::npos);
    EXPECT_EQ(inherited.find("JEV_T_GONE"), std::string::npos);

    // Without inheritance the child gets exactly the listed variables. The whole output is
    // compared, so a single extra one fails the test.
    spec.inheritEnv = false;
    spec.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}};
    spec.unsetEnv.clear();
    EXPECT_EQ(systemProcessRunner().runSync(spec).output, "LC_ALL=C.UTF-8\nPATH=/usr/bin:/bin\n");
}

TEST(ProcessRunner, WorkingFolderAndStandardInput) {
    test::TempDir dir;
    // pwd -P prints the path with symbolic links resolved, hence the canonical path on the
    // expected side.
    ProcSpec pwd = shell("pwd -P");
    pwd.cwd = dir.path();
    EXPECT_EQ(systemProcessRunner().runSync(pwd).output, fs::canonical(dir.path()).string() + "\n");

    // Without a given descriptor, standard input is the null device: cat ends at once.
    const auto start = steady_clock::now();
    EXPECT_EQ(systemProcessRunner().runSync(shell("cat; echo end")).output, "end\n");
    EXPECT_LT(secondsSince(start), 5);

    const fs::path archive = dir.write("input.bin", "from a descriptor");
    // Close-on-exec means cat cannot simply inherit this descriptor; it can read the file only if
    // the runner makes it the child's standard input.
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ProcSpec cat = shell("cat");
    cat.stdinFd = fd;
    EXPECT_EQ(systemProcessRunner().runSync(cat).output, "from a descriptor");
    ::close(fd);
}

TEST(ProcessRunner, ChildLeadsItsOwnSessionWithCleanSignalsAndDescriptors) {
    // This test binary ignores SIGPIPE and holds a descriptor without close-on-exec; the child must see neither.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Must lie above 0, 1 and 2, which the child has open in any case.
    ASSERT_GE(leaked, 3);
    // Fields 1, 5 and 6 of stat are the process id, group and session. Cutting at spaces works
    // because the name of this shell has none.
    const std::string script = "set -- $(cut -d' ' -f1,5,6 /proc/$$/stat); echo \"$1 $2 $3\"; "
                               "grep '^SigIgn' /proc/$$/status; "
                               "if [ -e /proc/$$/fd/" + std::to_string(leaked) + " ]; then echo leaked; fi";
    ProcResult r = systemProcessRunner().runSync(shell(script));
    ::close(leaked);
    std::istringstream lines(r.output);
    pid_t pid, group, session;
    lines >> pid >> group >> session;
    EXPECT_EQ(group, pid);
    EXPECT_EQ(session, pid);
    std::string sigIgnLabel, sigIgn;
    lines >> sigIgnLabel >> sigIgn;
    EXPECT_EQ(sigIgnLabel, "SigIgn:");
    // SigIgn is a hexadecimal mask in which signal n is bit n - 1. SIGPIPE is 13 on Linux, so bit
    // 12, or 0x1000, must be clear.
    EXPECT_EQ(std::stoull(sigIgn, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(r.output.find("leaked"), std::string::npos);
}

TEST(ProcessRunner, LaunchFailuresCarryThePlatformsDescription) {
    test::TempDir dir;
    const fs::path notExecutable = dir.write("plain.txt", "echo hi\n", 0644);
    struct Case {
        fs::path exe;
        std::optional<fs::path> cwd;
        const char* expected;
    } cases[] = {
        {dir / "absent", std::nullopt, "No such file or directory"},
        {notExecutable, std::nullopt, "Permission denied"},
        {"sh", std::nullopt, "No such file or directory"},  // relative: no search path
        {"/bin/sh", dir / "no-such-folder", "No such file or directory"},
    };
    for (const auto& c : cases) {
        ProcSpec spec;
        spec.exe = c.exe;
        spec.cwd = c.cwd;
        spec.args = {"-c", "true"};
        ProcResult r = systemProcessRunner().runSync(spec);
        ASSERT_TRUE(r.launchError) << c.exe;
        EXPECT_EQ(*r.launchError, c.expected) << c.exe;
        // A real exit status lies between 0 and 255, so -1 cannot be mistaken for one.
        EXPECT_EQ(r.exitCode, -1);
    }
}

TEST(ProcessRunner, TimeLimitEndsTheGroup) {
    test::TempDir dir;
    // The background sleep shares the shell's process group, and wait keeps the shell alive until
    // the limit strikes.
    ProcSpec spec = shell("echo started; sleep 30 & echo $! > '" + (dir / "pid").string() + "'; wait");
    spec.timeoutSeconds = 1.0;
    const auto start = steady_clock::now();
    ProcResult r = systemProcessRunner().runSync(spec);
    const double elapsed = secondsSince(start);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGTERM);
    // The shell convention for death by signal: SIGTERM is 15, so the code is 143.
    EXPECT_EQ(r.exitCode, 128 + SIGTERM);
    EXPECT_EQ(r.output, "started\n");
    // The lower bound shows that the limit was waited for, the upper one that the 30 second sleep
    // was not.
    EXPECT_GE(elapsed, 0.95);
    EXPECT_LT(elapsed, 10.0);
    const pid_t sleeper = std::stoi(readText(dir / "pid"));
    // Polled, because the sleeper may take a moment to die after the runner has returned.
    EXPECT_TRUE(eventually([&] { return !isRunning(sleeper); }));
}

TEST(ProcessRunner, StoppedChildIsContinuedSoItCanTerminate) {
    // A stopped process leaves SIGTERM pending until it is continued, so dying of SIGTERM shows
    // that it was also sent SIGCONT.
    ProcSpec spec = shell("kill -STOP $$; sleep 30");
    spec.timeoutSeconds = 0.3;
    const auto start = steady_clock::now();
    ProcResult r = systemProcessRunner().runSync(spec);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGTERM);  // it acted on the TERM; the KILL 2 s later was not needed
    EXPECT_LT(secondsSince(start), 10.0);
}

TEST(ProcessRunner, GrandchildHoldingThePipeDoesNotHangTheRead) {
    test::TempDir dir;
    const std::string pidFile = (dir / "pid").string();
    // Each sleeper inherits the output pipe, so reading to end of file would take 30 seconds
    // although the shell has exited. In the first case it dies with the group. In the second,
    // setsid has moved it out of the group, so the group kill misses it; that script waits for the
    // id file, because the new session writes it on its own time. In the third, the group kill is
    // switched off.
    struct Case {
        const char* name;
        std::string script;
        bool killGroupAfterExit;
        bool grandchildSurvives;
    } cases[] = {
        {"same group", "sleep 30 & echo $! > '" + pidFile + "'; echo done", true, false},
        {"own session",
         "setsid sh -c 'echo $$ > \"$0\"; exec sleep 30' '" + pidFile + "' & "
         "while [ ! -s '" + pidFile + "' ]; do sleep 0.05; done; echo done",
         true, true},
        {"group kept", "sleep 30 & echo $! > '" + pidFile + "'; echo done", false, true},
    };
    for (const auto& c : cases) {
        // A file left by the case before would end the second script's wait at once and give the
        // test a stale id.
        fs::remove(pidFile);
        ProcSpec spec = shell(c.script);
        spec.killGroupAfterExit = c.killGroupAfterExit;
        const auto start = steady_clock::now();
        ProcResult r = systemProcessRunner().runSync(spec);
        EXPECT_LT(secondsSince(start), 5) << c.name;
        EXPECT_EQ(r.exitCode, 0) << c.name;
        EXPECT_EQ(r.output, "done\n") << c.name;
        const pid_t grandchild = std::stoi(readText(pidFile));
        // The test ends a survivor itself, or it would sleep on after the test.
        if (c.grandchildSurvives) {
            EXPECT_TRUE(isRunning(grandchild)) << c.name;
            ::kill(grandchild, SIGKILL);
        } else {
            EXPECT_TRUE(eventually([&] { return !isRunning(grandchild); })) << c.name;
        }
    }
}

TEST(ProcessRunner, OutputCeilingStopsTheChild) {
    ProcSpec spec = shell("yes 0123456789");
    spec.outputCeiling = 100000;
    const auto start = steady_clock::now();
    ProcResult r = systemProcessRunner().runSync(spec);
    EXPECT_TRUE(r.ceilingExceeded);
    // A line of yes is 11 bytes here, and 9090 lines make 99990, so the output is cut 10 bytes
    // into a line: the ceiling is exact to the byte.
    EXPECT_EQ(r.output.size(), 100000u);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_LT(secondsSince(start), 5);
}

TEST(ProcessRunner, StreamingCollectsNothingAndTheReaderCanStopTheChild) {
    // Everything reaches the callback and nothing is kept; standard error can go to the null device.
    ProcSpec spec = shell("head -c 3000000 /dev/zero; echo err >&2");
    spec.discardStderr = true;
    spec.outputCeiling = 10;  // counts only what is collected, and nothing is
    std::size_t streamed = 0;
    spec.onStream = [&](std::string_view piece) {
        streamed += piece.size();
        return true;
    };
    ProcResult whole = systemProcessRunner().runSync(spec);
    EXPECT_EQ(whole.exitCode, 0);
    EXPECT_EQ(streamed, 3000000u);
    EXPECT_TRUE(whole.output.empty());
    EXPECT_TRUE(whole.stderrText.empty());
    EXPECT_FALSE(whole.ceilingExceeded);
    EXPECT_FALSE(whole.stoppedByReader);

    // Output without end: only the reader's "stop" ends it, and the child's whole group goes with it.
    test::TempDir dir;
    ProcSpec endless = shell("sleep 30 & echo $! > '" + (dir / "pid").string() + "'; yes 0123456789");
    std::size_t seen = 0;
    endless.onStream = [&](std::string_view piece) {
        seen += piece.size();
        // The piece that reaches the limit is counted before false is returned, so seen may end
        // above 200000.
        return seen < 200000;
    };
    const auto start = steady_clock::now();
    ProcResult stopped = systemProcessRunner().runSync(endless);
    EXPECT_TRUE(stopped.stoppedByReader);
    EXPECT_EQ(stopped.signal, SIGKILL);
    EXPECT_TRUE(stopped.output.empty());
    EXPECT_GE(seen, 200000u);
    EXPECT_LT(secondsSince(start), 5);
    const pid_t sleeper = std::stoi(readText(dir / "pid"));
    EXPECT_TRUE(eventually([&] { return !isRunning(sleeper); }));
}

TEST(ProcessRunner, RunCallsBackOnTheMainThread) {
    std::optional<ProcResult> result;
    bool onMainThread = false;
    // run returns without the result; the callback arrives through the main loop, so the locals it
    // captures must live until the pump below has delivered it.
    systemProcessRunner().run(shell("echo async"), [&](ProcResult r) {
        onMainThread = isMainThread();
        result = std::move(r);
    });
    ASSERT_TRUE(pumpMainUntil([&] { return result.has_value(); }, seconds(10)));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(result->output, "async\n");
}

TEST(ProcessRunner, SpawnDetachedDoesNotWait) {
    test::TempDir dir;
    const fs::path marker = dir / "marker";
    // Writes the session id (field 6), then the shell's own id, to the marker file. The "sh" added
    // below fills $0, which makes the marker $1.
    ProcSpec spec = shell("sleep 0.3; cut -d' ' -f6 /proc/$$/stat > \"$1\"; echo $$ >> \"$1\"");
    spec.args.push_back("sh");
    spec.args.push_back(marker.string());  // a path as a positional parameter, never in the script text
    const auto start = steady_clock::now();
    SpawnResult r = systemProcessRunner().spawnDetached(spec);
    // Less than the script's own 0.3 second sleep, so a call that waited for the child would fail.
    EXPECT_LT(secondsSince(start), 0.25);
    ASSERT_FALSE(r.launchError);
    ASSERT_GT(r.pid, 0);
    // Waits for the second newline, since the file exists before the second line is appended. With
    // no newline yet, npos + 1 wraps to 0 and the second search fails as well.
    ASSERT_TRUE(eventually([&] { return readText(marker).find('\n', readText(marker).find('\n') + 1) != std::string::npos; }));
    std::istringstream lines(readText(marker));
    pid_t session, self;
    lines >> session >> self;
    EXPECT_EQ(session, r.pid);
    EXPECT_EQ(self, r.pid);
    // Reaped in the background: no zombie is left.
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(r.pid)); }));

    spec.exe = dir / "absent";
    // A failed launch is reported at once, even though the child is not waited for.
    EXPECT_EQ(systemProcessRunner().spawnDetached(spec).launchError, "No such file or directory");
}

}  // namespace
}  // namespace jev
