/*
 * Searches a text with a fixed table of named patterns and reports each match with some of its
 * surroundings. The patterns are compiled once, on first use, and shared by later calls. Results
 * follow the table's order first and the position in the text second.
 */
#include "support/foreign_words.h"

#include <regex>

namespace jev::test {

namespace {

struct ForeignWord {
    const char* name;
    std::regex pattern;
};

// Names that are also ordinary words or parts of them keep their case, so "dock" and "finder"
// pass, while phrases match in any case. The word boundaries keep "Mac" from matching inside
// "macOS" or "Machine"; "Mac OS" with a space matches both of the first two entries.
const std::vector<ForeignWord>& foreignWords() {
    const auto icase = std::regex::ECMAScript | std::regex::icase;
    static const std::vector<ForeignWord> words = {
        {"Mac", std::regex(R"(\bMacs?\b)")},
        {"macOS", std::regex(R"(\bmac ?os\b)", icase)},
        {"Finder", std::regex(R"(\bFinder\b)")},
        {"Dock", std::regex(R"(\bDock\b)")},
        {"menu bar", std::regex(R"(\bmenu[ -]bar\b)", icase)},
        {"System Settings", std::regex(R"(\bSystem (Settings|Preferences)\b)", icase)},
        {"/Applications", std::regex(R"(/Applications\b)")},
        {"Full Disk Access", std::regex(R"(\bFull Disk Access\b)", icase)},
        {"Privacy & Security", std::regex(R"(\bPrivacy (&|&amp;|and) Security\b)", icase)},
    };
    return words;
}

}  // namespace

std::vector<std::string> foreignWordsIn(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& word : foreignWords()) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), word.pattern); it != std::sregex_iterator();
             ++it) {
            const auto at = static_cast<std::size_t>(it->position(0));
            // Up to 60 characters before the match and 80 from its start on. A match at 100 gives
            // substr(40, 140); one at 10 gives substr(0, 90), and substr() stops at the end of the
            // text by itself.
            const std::size_t from = at > 60 ? at - 60 : 0;
            found.push_back(std::string(word.name) + " in \"..." + text.substr(from, at - from + 80) + "...\"");
        }
    }
    return found;
}

}  // namespace jev::test
