// The real workspace's running applications, read from a /proc of the test's own making.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/main_loop.h"
#include "platform/real/workspace_desktop.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

namespace fs = std::filesystem;

// A folder laid out like /proc, with a boot time in the top-level stat and comm, cmdline and stat
// for each process. A launch time comes out as btime plus the start ticks divided by the clock
// rate.
struct FakeProc {
    test::TempDir root{"proc"};
    // btime is the boot time in seconds since the epoch, the base of the launch times expected
    // below.
    FakeProc() { root.write("stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 9\n"); }
    // A process with its name, arguments and start time in clock ticks since boot.
    void add(int pid, const std::string& comm, const std::vector<std::string>& args, long long startTicks) {
        const fs::path dir = fs::path(std::to_string(pid));
        root.write(dir / "comm", comm + "\n");
        std::string cmdline;
        // Each argument ends in a zero byte, as in the real cmdline. Appending the literal "\0"
        // would add nothing, because it reads as an empty C string.
        for (const auto& a : args) cmdline += a + std::string(1, '\0');
        root.write(dir / "cmdline", cmdline);
        // The name may hold blanks and parentheses; the fields count from the last ")".
        root.write(dir / "stat", std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
                                     std::to_string(startTicks) + " 0 0\n");
    }
};

TEST(RunningApps, TheClaudeAppsMainProcessesEarliestFirst) {
    FakeProc proc;
    // Start times are given as seconds multiplied by this rate, so the expected results hold
    // whatever the machine's tick rate is.
    const long ticks = ::sysconf(_SC_CLK_TCK);
    proc.add(200, "claude-desktop", {"/usr/lib/claude-desktop/claude-desktop"}, 50 * ticks);
    // Same name and same program as process 200; only the --type argument marks it as a helper
    // that must be left out.
    proc.add(201, "claude-desktop", {"/usr/lib/claude-desktop/claude-desktop", "--type=renderer"}, 51 * ticks);
    // The process name says only electron, so this one has to be recognised by the path in its
    // arguments. It is added after 200 but started earlier, and so comes first.
    proc.add(150, "electron", {"/opt/Claude/Claude", "--no-sandbox"}, 10 * ticks);
    proc.add(300, "claude", {"/home/me/.local/bin/claude"}, 5 * ticks);  // Claude Code's command line
    proc.add(301, "node", {"node", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"}, 6 * ticks);
    // A folder whose name is not a number must be passed over rather than read as a process.
    proc.root.write("self/comm", "x\n");

    const auto found = WorkspaceDesktop::runningApps("com.anthropic.claudefordesktop", proc.root.path());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].pid, 150);
    EXPECT_EQ(found[1].pid, 200);
    using namespace std::chrono;
    // 10 * ticks after boot is 10 seconds, so 1700000000 + 10 gives 1700000010.
    EXPECT_EQ(found[0].launchedAt, system_clock::time_point(seconds(1700000010)));
    EXPECT_EQ(found[1].launchedAt, system_clock::time_point(seconds(1700000050)));

    // An identifier without a known application gives an empty list, not every process.
    EXPECT_TRUE(WorkspaceDesktop::runningApps("com.example.unknown", proc.root.path()).empty());
}

}  // namespace
}  // namespace jev

namespace jev {
namespace {

TEST(RunningApps, ATerminationWatchHearsTheQuitOnceAfterTheAppWasSeen) {
    markMainThread();
    FakeProc proc;
    int heard = 0;
    // The watch begins while the app is absent. That absence must not be taken for a quit, so the
    // watch has to see the process once before its disappearance counts.
    WorkspaceDesktop::watchTermination("com.anthropic.claudefordesktop", [&] { ++heard; }, proc.root.path(), 1);
    // Not running yet: no quit to hear.
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(heard, 0);
    proc.add(200, "claude-desktop", {"/usr/bin/claude-desktop"}, 5);
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(heard, 0);
    // A process that ends loses its folder in /proc, so removing the folder is what a quit looks
    // like to the watch.
    fs::remove_all(proc.root / "200");
    EXPECT_TRUE(pumpMainUntil([&] { return heard == 1; }));
    proc.add(201, "claude-desktop", {"/usr/bin/claude-desktop"}, 6);
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(1200));
    // A second start and quit, each with time for the watch to notice, must leave the count at 1:
    // the watch is spent after the first quit.
    fs::remove_all(proc.root / "201");
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(1200));
    EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace jev
