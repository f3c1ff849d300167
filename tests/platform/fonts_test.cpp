// The installed font families against fontconfig's own command-line lister, read apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "platform/fonts.h"

namespace jev {
namespace {

// Every family name `fc-list` prints (a line may carry several, separated by commas).
std::set<std::string> listedFamilies() {
    std::set<std::string> families;
    // popen starts a shell, so a missing fc-list normally still gives a pipe, one that yields no
    // text. The set is then empty and the callers' checks fail.
    FILE* pipe = popen("fc-list : family 2>/dev/null", "r");
    if (!pipe) return families;
    std::string text;
    char chunk[4096];
    // Chunks are joined before splitting, because a 4096-byte read can end in the middle of a
    // name.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    pclose(pipe);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream names(line);
        std::string name;
        while (std::getline(names, name, ','))
            if (!name.empty()) families.insert(name);
    }
    return families;
}

// Changes only ASCII letters; the bytes of other UTF-8 characters pass through unchanged.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

TEST(Fonts, KnowsTheFamiliesFontconfigListsInAnyCaseAndNoOthers) {
    const auto families = listedFamilies();
    // Without this check an empty list would let the loop below pass having tested nothing.
    ASSERT_FALSE(families.empty()) << "fc-list lists no fonts on this computer";
    for (const std::string& family : families) {
        EXPECT_TRUE(Fonts::familyInstalled(family)) << family;
        EXPECT_TRUE(Fonts::familyInstalled(upper(family))) << family;
    }
    EXPECT_FALSE(Fonts::familyInstalled("No Such Family Jev 7f3a"));
    EXPECT_FALSE(Fonts::familyInstalled(""));
}

TEST(Fonts, TheGenericFamiliesComeToInstalledOnes) {
    for (const char* generic : {"sans-serif", "monospace"}) {
        SCOPED_TRACE(generic);
        const std::string family = Fonts::familyFor(generic);
        ASSERT_FALSE(family.empty());
        // The lookup in the set is exact, so familyFor() must return a name spelled as fc-list
        // prints it.
        EXPECT_TRUE(listedFamilies().count(family)) << family;
        EXPECT_EQ(Fonts::familyFor(generic), family) << "the same answer the second time";
    }
}

}  // namespace
}  // namespace jev
