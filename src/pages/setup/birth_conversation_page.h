#pragma once
// The first conversation's page, shown when set-up has nothing to read: the question on screen (or the opening
// line until the first one is known), the answer field with its skips, the wait while the assistant wakes, and
// Meet once it is awake.
#include <map>
#include <string>
#include <vector>

#include "app/features/page_models.h"

namespace jev::Pages {

struct BirthConversationView {
    std::string jev;             // the display name
    std::string operatorName;    // as the operator gave it
    std::string questionText;    // the question on screen; empty: none known yet
    std::vector<std::string> launch;  // the tools to open a session with, in order
    bool emptyImports = false;   // set-up brought in no history: its note shows
    // Tools that did not connect during set-up (surface id to reason): their notice stands before the body.
    std::map<std::string, std::string> failures;
    bool operator==(const BirthConversationView&) const = default;
};

// What the page asks until the runtime's first question is known.
inline constexpr const char* kBirthOpeningQuestion = "Before I start, tell me who you are and what you do.";

SetupShellPage birthConversationPage(const BirthConversationView& view);

}  // namespace jev::Pages
