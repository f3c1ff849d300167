/*
 * Runs small shell scripts through runProcessSync and checks the exit code, the output and the log
 * for normal exits, failed launches, time-outs and left-over children. The fixture writes each
 * script into a temporary folder, and the script's file name comes back in the time-out messages.
 * The log is captured from the start of each test, so a test can also require that nothing was
 * logged. Time limits run in real time, so the tests check elapsed seconds against bounds.
 */
#include "app/process_sync.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/log.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace jev {
namespace {

class ProcessSync : public ::testing::Test {
protected:
    // A shell script in the test's folder, so that the program's name is the script's file name.
    fs::path script(const std::string& name, const std::string& body) {
        // Mode 0755 and the `#!/bin/sh` line let the file be started directly as a program.
        return dir.write(name, "#!/bin/sh\n" + body + "\n", 0755);
    }
    static double secondsSince(steady_clock::time_point start) {
        return duration<double>(steady_clock::now() - start).count();
    }

    test::TempDir dir;
    LogCapture log;
};

TEST_F(ProcessSync, ReturnsExitStatusAndAllOfALargeOutput) {
    // 1 MiB is more than a pipe holds by default, so the output must be read while the program
    // runs; waiting for its exit first would leave both sides blocked.
    const auto exe = script("big", "head -c 1048576 /dev/zero | tr '\\000' 'a'");
    const ProcessOutcome out = runProcessSync(exe, {}, 20);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.output, std::string(1048576, 'a'));

    // `x y` must arrive as one `$1`, so arguments are not split at spaces. A failing exit status
    // alone writes no log line.
    const ProcessOutcome failed = runProcessSync(script("failing", "echo \"got $1\"; exit 7"), {"x y"}, 20);
    EXPECT_EQ(failed.exitCode, 7);
    EXPECT_EQ(failed.output, "got x y\n");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ProcessSync, StandardErrorIsPartOfTheOutput) {
    const ProcessOutcome out = runProcessSync(script("errs", "echo 'only on stderr' >&2; exit 2"), {}, 20);
    EXPECT_EQ(out.exitCode, 2);
    EXPECT_EQ(out.output, "only on stderr\n");
}

TEST_F(ProcessSync, InvalidUtf8OutputReadsAsEmpty) {
    // The bytes 0xFF and 0xFE never occur in UTF-8. They empty the whole output, the readable `ok`
    // included, but leave the exit code alone.
    const ProcessOutcome out = runProcessSync(script("binary", "printf 'ok\\377\\376'"), {}, 20);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.output, "");
}

TEST_F(ProcessSync, LaunchFailureIsExitOneWithTheReasonAndNoLogLine) {
    const ProcessOutcome missing = runProcessSync(dir / "no-such-program", {}, 20);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.output, "No such file or directory");

    const ProcessOutcome notExecutable = runProcessSync(dir.write("plain", "echo hi\n", 0644), {}, 20);
    EXPECT_EQ(notExecutable.exitCode, 1);
    EXPECT_EQ(notExecutable.output, "Permission denied");
    EXPECT_FALSE(log.contains("[proc]"));
}

TEST_F(ProcessSync, SilentProgramPastItsTimeLimit) {
    // A fractional limit is reported without its fraction.
    const auto exe = script("sleeper", "sleep 30");
    const auto start = steady_clock::now();
    const ProcessOutcome out = runProcessSync(exe, {}, 2.7);
    const double elapsed = secondsSince(start);
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.output, "sleeper did not finish within 2s.");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[proc] sleeper exceeded 2s and was terminated"});
    // The message says 2s, but the program still gets its full 2.7 s: a wait cut to 2 s would fail
    // here.
    EXPECT_GE(elapsed, 2.65);
    EXPECT_LT(elapsed, 10.0);
}

TEST_F(ProcessSync, ProgramIgnoringTermIsKilledTwoSecondsLater) {
    const auto exe = script("stubborn", "trap '' TERM\necho partial\nwhile :; do sleep 1; done");
    const auto start = steady_clock::now();
    const ProcessOutcome out = runProcessSync(exe, {}, 1);
    const double elapsed = secondsSince(start);
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.output, "partial\n");  // the output so far, not the time-out text
    EXPECT_EQ(log.count("[proc] stubborn exceeded 1s and was terminated"), 1u);
    // 1 s limit plus 2 s between TERM and KILL makes 3 s, less a small margin.
    EXPECT_GE(elapsed, 2.9);
    EXPECT_LT(elapsed, 8.0);
}

TEST_F(ProcessSync, GrandchildKeepingThePipeOpenDoesNotHangTheCall) {
    const fs::path pidFile = dir / "grandchild.pid";
    const auto exe = script("spawner", "sleep 60 &\necho $! > '" + pidFile.string() + "'\necho finished");
    const auto start = steady_clock::now();
    const ProcessOutcome out = runProcessSync(exe, {}, 20);
    // The background sleep inherits the output pipe and would hold it open for 60 s, so the call
    // cannot wait for end of file.
    EXPECT_LT(secondsSince(start), 5);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.output, "finished\n");
    // The rest of the program's process group was ended with it.
    std::ifstream in(pidFile);
    pid_t grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 0);
    bool gone = false;
    for (int i = 0; i < 250 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string line;
        // An ended process can stay listed as a zombie (state Z) until its parent collects it, so
        // that counts as gone too. The loop allows 250 × 20 ms, about 5 s.
        gone = !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone);
}

TEST_F(ProcessSync, HomeIsTheOperatorsHomeOnlyWhenOverridden) {
    const auto exe = script("home", "printf %s \"$HOME\"");
    const char* ownHome = std::getenv("HOME");
    {
        test::ScopedEnv unset("JEV_DOMO_HOME_DIR", std::nullopt);
        EXPECT_EQ(runProcessSync(exe, {}, 20).output, ownHome ? ownHome : "");
    }
    {
        // A value of white space only counts as not set, so HOME stays the test process's own.
        test::ScopedEnv blank("JEV_DOMO_HOME_DIR", " \n\t");
        EXPECT_EQ(runProcessSync(exe, {}, 20).output, ownHome ? ownHome : "");
    }
    {
        const fs::path operatorHome = dir / "operator home";
        test::ScopedEnv set("JEV_DOMO_HOME_DIR", operatorHome.string());
        EXPECT_EQ(runProcessSync(exe, {}, 20).output, operatorHome.string());
    }
}

}  // namespace
}  // namespace jev
