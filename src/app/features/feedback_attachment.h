#pragma once
// One file that goes with a feedback message: its name and its text.
#include <string>

namespace jev {

struct FeedbackAttachment {
    std::string name;
    std::string data;

    bool operator==(const FeedbackAttachment&) const = default;
};

}  // namespace jev
