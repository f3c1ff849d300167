// Libraries that one feature uses are loaded when that feature is first asked for, not at every start: the program
// does not name them as libraries it needs, and a library that is missing or lacks a call leaves its feature off,
// said in one line, without a crash.
#include "platform/lazy_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/log.h"
#include "support/test_paths.h"

namespace jev {
namespace {

std::string neededLibraries(const std::filesystem::path& program) {
    std::string needed;
    const std::string command = "readelf -d '" + program.string() + "' 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe)) needed += line;
        pclose(pipe);
    }
    return needed;
}

TEST(LazyLibrary, TheProgramNeedsNoneOfTheLibrariesItLoadsOnFirstUse) {
    const std::filesystem::path program = std::filesystem::path(JEV_TEST_BIN_DIR) / "jevdomo";
    ASSERT_TRUE(std::filesystem::is_regular_file(program)) << program;
    for (const std::filesystem::path& binary : {program, std::filesystem::path("/proc/self/exe")}) {
        const std::string needed = neededLibraries(binary);
        ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << "readelf read no needed libraries of " << binary;
        // The sound theme, the tray item, calendar files and the global shortcut.
        for (const char* library : {"libcanberra", "libayatana-appindicator", "libical", "libkeybinder"})
            EXPECT_EQ(needed.find(library), std::string::npos) << binary << " needs " << library << ":\n" << needed;
    }
}

TEST(LazyLibrary, AMissingLibraryOrCallLeavesTheFeatureOffInOneLine) {
    struct Case {
        const char* soname;
        const char* call;
        const char* why;  // "" when the library and the call are there
    };
    const Case cases[] = {
        {"libjev-no-such-library.so.7", "anything", "libjev-no-such-library cannot be loaded: "},
        {"libc.so.6", "jev_no_such_call", "libc lacks jev_no_such_call, a call this program makes"},
        {"libc.so.6", "strlen", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.soname) + " " + c.call);
        LogCapture log;
        std::size_t (*call)(const char*) = nullptr;
        std::string why;
        {
            LazyLibrary library(c.soname, "[test] the feature is off");
            library.find(call, c.call);
            why = library.whyNot();
            EXPECT_TRUE(log.lines().empty()) << "said once, when the loading is over";
        }
        if (*c.why) {
            EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
            EXPECT_EQ(call, nullptr);
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0], "[test] the feature is off: " + why);
        } else {
            EXPECT_EQ(why, "");
            ASSERT_NE(call, nullptr);
            EXPECT_EQ(call("four"), 4u);
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

TEST(LazyLibrary, WithoutAnOffLineNothingIsLogged) {
    LogCapture log;
    std::string why;
    {
        LazyLibrary library("libjev-no-such-library.so.7");
        why = library.whyNot();
    }
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(log.lines().empty()) << "the feature says it in its own words";
}

}  // namespace
}  // namespace jev
