#pragma once
// The decisions of the end of set-up, as functions over values.
#include <cstddef>
#include <string>

namespace jev::finish_setup {

enum class Road { waitlist, firstReading, firstConversation };

struct RoadFacts {
    bool onboardingComplete = false;
    std::string modelChoice;        // the model page's choice
    bool waitlistRecorded = false;  // the defaults hold the waitlist's dictionary
    std::size_t candidates = 0;     // transcript files of the chosen sources
    bool webChatImportPending = false;
};

// The waitlist ends an unfinished set-up for an operator who waits for the hosted model and joined its list;
// otherwise conversations to import (or a web-chat import under way) lead to the first reading, and nothing to
// import to the first conversation.
Road chooseRoad(const RoadFacts& facts);

}  // namespace jev::finish_setup
