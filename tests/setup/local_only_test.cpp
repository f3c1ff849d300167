// Local-only mode: the accepted values, the marker places in order, and the three sources any one of which turns
// the mode on.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/local_only.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Spaces and tabs around the value are dropped and letter case is ignored, so " TRUE\t" counts. A
// newline is not dropped, so "\non" does not, and neither does an unset value.
TEST(LocalOnly, AcceptedValues) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"1", true},     {"true", true}, {" TRUE\t", true}, {"Yes", true}, {"on", true},     {"\ton ", true},
        {"0", false},    {"off", false}, {"false", false},  {"2", false},  {"", false},      {"  ", false},
        {"yes!", false}, {"o n", false}, {"\non", false},   {std::nullopt, false},
    };
    for (const auto& [value, on] : cases) EXPECT_EQ(JevLocalOnly::accepted(value), on) << value.value_or("<none>");
}

TEST(LocalOnly, MarkerPlacesInOrder) {
    // The variables come from a map through the lookup, so the process environment plays no part
    // here.
    std::map<std::string, std::string> env = {
        {"HOME", "/home/ann"}, {"JEV_LOCAL_ONLY_MARKER", "~/flag"}, {"JEV_DOMO_SUPPORT_DIR", "/data/Jev Domo "}};
    // The map is captured by reference, so the edits further down are seen by the second call.
    const auto lookup = [&env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    using P = std::vector<std::filesystem::path>;
    // The chosen marker comes first with its ~ replaced by HOME, then the support folder, then the
    // default under the home folder. The space at the end of "/data/Jev Domo " stays part of the
    // folder's name.
    EXPECT_EQ(JevLocalOnly::markerCandidates(lookup),
              (P{"/home/ann/flag", "/data/Jev Domo /local-only", "/home/ann/.local/share/Jev Domo/local-only"}));
    // An empty marker variable gives no candidate, just like a missing one, so a single place is
    // left.
    env["JEV_LOCAL_ONLY_MARKER"] = "";
    env.erase("JEV_DOMO_SUPPORT_DIR");
    EXPECT_EQ(JevLocalOnly::markerCandidates(lookup), (P{"/home/ann/.local/share/Jev Domo/local-only"}));
}

TEST(LocalOnly, AnyOneSourceTurnsItOn) {
    TempDir dir("localonly");
    // HOME and the support folder point into the temporary folder, so a marker on the machine
    // running the test cannot turn the mode on.
    ScopedEnv home("HOME", (dir / "home").string());
    ScopedEnv support("JEV_DOMO_SUPPORT_DIR", (dir / "support").string());
    ScopedEnv marker("JEV_LOCAL_ONLY_MARKER", std::nullopt);
    ScopedEnv flag("JEV_LOCAL_ONLY", std::nullopt);
    EXPECT_FALSE(JevLocalOnly::isOn(std::nullopt));
    EXPECT_FALSE(JevLocalOnly::isOn(std::string("off")));
    EXPECT_TRUE(JevLocalOnly::isOn(std::string(" Yes ")));
    {
        ScopedEnv on("JEV_LOCAL_ONLY", "on");
        EXPECT_TRUE(JevLocalOnly::isOn(std::string("0"))) << "no source turns it off";
    }
    {
        // A folder counts as a marker as much as a file.
        std::filesystem::create_directories(dir / "support" / "local-only");
        EXPECT_TRUE(JevLocalOnly::isOn(std::nullopt));
        // Removed again so that the next block is decided by its own marker alone.
        std::filesystem::remove(dir / "support" / "local-only");
    }
    {
        // JEV_DOMO_SUPPORT_DIR is still set here, and it does not replace the home folder's place.
        dir.write("home/.local/share/Jev Domo/local-only", "");
        EXPECT_TRUE(JevLocalOnly::isOn(std::nullopt)) << "the home folder's marker is looked at too";
        std::filesystem::remove(dir / "home/.local/share/Jev Domo/local-only");
    }
    {
        // "home/mine" is none of the standard places, so it is found through the variable alone,
        // with ~ standing for the temporary HOME.
        dir.write("home/mine", "");
        ScopedEnv chosen("JEV_LOCAL_ONLY_MARKER", "~/mine");
        EXPECT_TRUE(JevLocalOnly::isOn(std::nullopt));
    }
    // The file "home/mine" still exists, but the variable naming it ended with its block, so
    // nothing points there any more.
    EXPECT_FALSE(JevLocalOnly::isOn(std::nullopt));
}

}  // namespace
}  // namespace jev
