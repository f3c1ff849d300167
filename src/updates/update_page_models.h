#pragma once
// The view models of the update pages: the waiting page while a runtime update waits for a quiet moment, and the
// page after an update that did not take. Plain texts; the pages escape them.
#include <string>

namespace jev {

struct UpdateWaitingView {
    std::string name;        // the assistant's name, trimmed ("Jev" when empty)
    std::string appVersion;  // this build's version
    bool operator==(const UpdateWaitingView&) const = default;
};

struct StackSkewView {
    std::string name;
    std::string appVersion;
    std::string stack;        // the version the running runtime answers
    bool nativeMode = true;   // the .env's JEV_DOMO_RUNTIME is "native" or absent
    std::string logTail;      // the newest script log's last lines ("" when there is none)
    bool operator==(const StackSkewView&) const = default;
};

}  // namespace jev
