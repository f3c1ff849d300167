// scripts/check-includes, the test command's check of the source tree's direction, over small trees of its own:
// an include or a link that runs up a floor fails with the file, the line and the rule; one that runs down or
// stays in its folder passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace jev::test {
namespace {

// Runs the source tree's own script as a real process, with the small tree's root as its only
// argument. The caller gets the exit code and the output together; the time limit keeps a hanging
// script from blocking the test run.
ProcResult check(const TempDir& tree) {
    ProcSpec spec;
    spec.exe = std::string(JEV_TEST_SOURCE_DIR) + "/scripts/check-includes";
    spec.args = {tree.path().string()};
    spec.timeoutSeconds = 60;
    return systemProcessRunner().runSync(spec);
}

TEST(IncludeCheck, OnlyArrowsRunningUpFail) {
    const struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        int status;
        // Fragments that must each appear somewhere in the output. Their order is not checked, and
        // further output does not fail the case.
        std::vector<std::string> said;
    } cases[] = {
        {"down and within",
         {{"src/history/a.cpp", "#include \"history/a.h\"\n#include \"surfaces/b.h\"\n#include \"app/c.h\"\n#include <vector>\n"},
          {"src/pages/p.cpp", "#include \"history/a.h\"\n#include \"runtime/r.h\"\n"},
          {"src/main.cpp", "#include \"wiring/wire_product.h\"\n"},
          {"src/history/CMakeLists.txt", "target_link_libraries(jev_history PUBLIC jev_app jev_surfaces)\n"}},
         0,
         {"none running back up"}},
        {"a service including a page",
         {{"src/surfaces/s.cpp", "#include \"app/x.h\"\n\n#include \"pages/page_assembly.h\"\n"}},
         1,
         {"src/surfaces/s.cpp:3: includes pages/page_assembly.h: surfaces may not depend on pages, a floor above it",
          "1 crossing(s)"}},
        {"the runtime including set-up from a header of a subfolder",
         {{"src/runtime/deep/r.h", "#  include \"setup/words.h\"\n"}},
         1,
         {"src/runtime/deep/r.h:1: includes setup/words.h: runtime may not depend on setup"}},
        {"a link running up",
         {{"src/runtime/CMakeLists.txt", "add_library(jev_runtime STATIC x.cpp)\ntarget_link_libraries(jev_runtime PUBLIC jev_app jev_setup)\n"}},
         1,
         {"src/runtime/CMakeLists.txt:2: links jev_setup: runtime may not depend on setup"}},
        {"a folder with no floor",
         {{"src/mystery/m.cpp", "#include \"app/x.h\"\n"}},
         1,
         {"src/mystery/m.cpp: the folder mystery has no floor"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so files written for one case cannot add crossings to the next.
        TempDir tree("jevincludes");
        for (const auto& [path, text] : c.files) tree.write(path, text);
        const ProcResult result = check(tree);
        // EXPECT rather than ASSERT, so a wrong status still lets the wording and the remaining
        // cases be checked.
        EXPECT_EQ(result.exitCode, c.status) << result.output;
        for (const auto& words : c.said) EXPECT_NE(result.output.find(words), std::string::npos) << result.output;
    }
}

}  // namespace
}  // namespace jev::test
