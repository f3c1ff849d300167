#pragma once
// The decisions of the end of set-up, as functions over values.
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace jev::finish_setup {

using Json = nlohmann::json;

// The surfaces manifest's member that holds the outcome of connecting the chosen tools.
inline constexpr const char* kOutcomeManifestKey = "onboardingSurfaceOutcome";

// True when the outcome's "succeeded" is a non-empty list of texts.
bool outcomeListsSucceededTool(const Json& record);
// The stored outcome: the manifest's member when it is an object, else the defaults' fallback (an object, or a
// text holding one), else an empty object.
Json storedSurfaceOutcome(const Json& manifest, const std::optional<Json>& fallback);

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
