// Citation links: which links are citations and the location each gives, and the script that moves a loaded
// page there.
#include <gtest/gtest.h>

#include <string>

#include "shell/citations.h"

namespace jev {
namespace {

// A row without a location is a link that must be refused. Numbers lose leading zeros, so 0042
// gives #m/42, while zero is refused; 18 digits pass and 19 do not. A memory number is
// percent-decoded a second time: %2537 becomes %37, then 7, but %25zz is left with a bad escape
// and fails. For a source the first p alone decides the page: p=4&p=5 gives 4, and p=x&p=5 gives
// no page though the later value is good.
TEST(Citations, Route) {
    // The longest name the rows accept; the row that adds one more n is refused.
    const std::string name64(64, 'n');
    struct Row {
        std::string url;
        std::optional<std::string> location;
    } rows[] = {
        {"jevdomo://memory/0042", "#m/42"},
        {"jevdomo://memory/0", std::nullopt},
        {"jevdomo://memory/", std::nullopt},
        {"jevdomo://memory", std::nullopt},
        {"jevdomo://memory/Jev:7", "#m/Jev:7"},
        {"jevdomo://memory/a:b:7", std::nullopt},
        {"jevdomo://memory/:7", std::nullopt},
        {"jevdomo://memory/Jev:0", std::nullopt},
        {"jevdomo://memory/J%20v:7", std::nullopt},
        {"jevdomo://memory/7/8", std::nullopt},
        {"jevdomo://memory//7//", "#m/7"},
        {"jevdomo://memory/123456789012345678", "#m/123456789012345678"},
        {"jevdomo://memory/1234567890123456789", std::nullopt},
        {"jevdomo://memory/" + name64 + ":5", "#m/" + name64 + ":5"},
        {"jevdomo://memory/" + name64 + "n:5", std::nullopt},
        {"jevdomo://memory/%2537", "#m/7"},
        {"jevdomo://memory/%25zz", std::nullopt},
        {"jevdomo://memory/7%2F8", std::nullopt},
        {"jevdomo://MEMORY/5", "#m/5"},
        {"JEVDOMO://memory/5", "#m/5"},
        {"https://memory/5", std::nullopt},
        {"jevdomo://memories/5", std::nullopt},
        {"jevdomo://source/0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D", "#src/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"},
        {"jevdomo://source/0a1b2c3-4e5f-6a7b-8c9d-0e1f2a3b4c5d", std::nullopt},
        {"jevdomo://source/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5g", std::nullopt},
        {"jevdomo://source/0a1b2c3d-4e5f-6a7b-8c9d0e1f2a3b4c5d", std::nullopt},
        {"jevdomo://source/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d?p=3", "#src/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d?p=3"},
        {"jevdomo://source/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d?p=003", "#src/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d?p=3"},
        {"jevdomo://source/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d?p=0", "#src/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"},
        {"jevdomo://source/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d?p=-1", "#src/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"},
        {"jevdomo://source/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d?p=x", "#src/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"},
        {"jevdomo://source/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d?q=1&p=4&p=5", "#src/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d?p=4"},
        {"jevdomo://source/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d?p=x&p=5", "#src/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"},
    };
    for (const auto& r : rows) EXPECT_EQ(LanternCite::route(r.url), r.location) << r.url;
}

// An id is judged by its characters alone, so 000 passes here even though route() refuses a link
// to memory 0.
TEST(Citations, NamesAndIds) {
    EXPECT_FALSE(LanternCite::isId(""));
    EXPECT_TRUE(LanternCite::isId("000"));
    EXPECT_FALSE(LanternCite::isId("12a"));
    EXPECT_FALSE(LanternCite::isId("１２"));  // full-width digits are not ASCII
    EXPECT_TRUE(LanternCite::isJevName("Jev.v2_a-b"));
    EXPECT_FALSE(LanternCite::isJevName(""));
    EXPECT_FALSE(LanternCite::isJevName("Jév"));
}

// The location ends up inside a single-quoted JavaScript string, so a quote, backslash or newline
// let through would end or break that string.
TEST(Citations, OpenScriptKeepsOnlySafeCharacters) {
    EXPECT_EQ(LanternCite::openScript("#m/Jev:7"), "location.hash = '#m/Jev:7'; true");
    EXPECT_EQ(LanternCite::openScript("#src/ab-cd?p=3"), "location.hash = '#src/ab-cd?p=3'; true");
    // Quotes, semicolons, brackets, spaces, the backslash, é and the newline are dropped. What
    // remains of the input, x, alert, 1 and 7, joins up as plain text within the hash.
    EXPECT_EQ(LanternCite::openScript("#m/x'; alert(1); '\\ é\n7"), "location.hash = '#m/xalert17'; true");
}

}  // namespace
}  // namespace jev
