// ./test, the command that builds and runs every suite: whatever the tests answer, the scratch folder it made
// (the tests' home and temporary folder) is gone when it ends, and its status is the tests' own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;

TEST(TestCommand, RemovesItsScratchFolderAndEndsWithTheTestsStatus) {
    TempDir dir("jevtestcmd");
    // Stand-ins on PATH: the build does nothing; the test run notes the temporary folder it was given and ends
    // with the status asked of it.
    dir.write("bin/cmake", "#!/bin/sh\nexit 0\n", 0755);
    dir.write("bin/ninja", "#!/bin/sh\nexit 0\n", 0755);
    dir.write("bin/xvfb-run", "#!/bin/sh\nprintf '%s' \"$TMPDIR\" > \"$JEV_STUB_NOTE\"\nexit \"$JEV_STUB_STATUS\"\n", 0755);
    for (const char* status : {"0", "3"}) {
        SCOPED_TRACE(std::string("tests ending with ") + status);
        const fs::path note = dir / (std::string("scratch-") + status);
        ProcSpec spec;
        spec.exe = "/bin/bash";
        spec.args = {std::string(JEV_TEST_SOURCE_DIR) + "/test", "-R", "nothing"};
        spec.env = {{"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")},
                    {"JEV_BUILD_DIR", (dir / "build").string()},
                    {"JEV_STUB_NOTE", note.string()},
                    {"JEV_STUB_STATUS", status}};
        spec.timeoutSeconds = 120;
        const ProcResult result = systemProcessRunner().runSync(spec);
        EXPECT_EQ(result.exitCode, std::atoi(status)) << result.output;
        const std::string scratch = readText(note);
        ASSERT_EQ(scratch.rfind("/tmp/jevdomo-test.", 0), 0u) << scratch << "\n" << result.output;
        EXPECT_FALSE(fs::exists(scratch)) << scratch;
    }
}

}  // namespace
}  // namespace jev::test
