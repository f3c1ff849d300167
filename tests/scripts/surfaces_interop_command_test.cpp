// scripts/surfaces-interop, the check against the tools themselves: whatever the check answers, the scratch
// folder it made is gone when it ends, a process the run left behind is stopped and fails the run, and otherwise
// its status is the check's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;

// Whether the process still runs (a zombie waiting for its parent has ended).
bool running(const std::string& pid) {
    const std::string stat = readText("/proc/" + pid + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(InteropCommand, RemovesItsScratchFolderStopsWhatTheRunLeftAndKeepsTheChecksStatus) {
    TempDir dir("jevinteropcmd");
    // Stand-ins: the build does nothing; the check notes the temporary folder it was given, may leave a process
    // running, and ends with the status asked of it.
    dir.write("bin/cmake", "#!/bin/sh\nexit 0\n", 0755);
    dir.write("bin/ninja", "#!/bin/sh\nexit 0\n", 0755);
    dir.write("build/tests/surfaces_interop",
              "#!/bin/sh\nprintf '%s' \"$TMPDIR\" > \"$JEV_STUB_NOTE\"\n"
              "if [ -n \"$JEV_STUB_LEAVE\" ]; then sleep 600 >/dev/null 2>&1 & echo $! > \"$JEV_STUB_NOTE.pid\"; fi\n"
              "exit \"$JEV_STUB_STATUS\"\n",
              0755);
    const struct {
        const char* status;
        bool leaves;
        int expected;
    } cases[] = {{"0", false, 0}, {"3", false, 3}, {"0", true, 1}, {"3", true, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("check ending with ") + c.status + (c.leaves ? ", a process left running" : ""));
        const fs::path note = dir / (std::string("scratch-") + c.status + (c.leaves ? "-left" : ""));
        ProcSpec spec;
        spec.exe = "/bin/bash";
        spec.args = {std::string(JEV_TEST_SOURCE_DIR) + "/scripts/surfaces-interop"};
        spec.env = {{"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")},
                    {"JEV_BUILD_DIR", (dir / "build").string()},
                    {"JEV_STUB_NOTE", note.string()},
                    {"JEV_STUB_STATUS", c.status},
                    {"JEV_STUB_LEAVE", c.leaves ? "1" : ""}};
        spec.timeoutSeconds = 120;
        const ProcResult result = systemProcessRunner().runSync(spec);
        EXPECT_EQ(result.exitCode, c.expected) << result.output;
        const std::string scratch = readText(note);
        ASSERT_EQ(scratch.rfind("/tmp/jevdomo-interop.", 0), 0u) << scratch << "\n" << result.output;
        EXPECT_FALSE(fs::exists(scratch)) << scratch;
        if (c.leaves) {
            const std::string pid = readText(fs::path(note.string() + ".pid"));
            ASSERT_FALSE(pid.empty());
            EXPECT_FALSE(running(pid.substr(0, pid.find('\n')))) << pid;
            EXPECT_NE(result.output.find("processes of the run still running, now stopped"), std::string::npos)
                << result.output;
        }
    }
}

}  // namespace
}  // namespace jev::test
