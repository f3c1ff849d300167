#pragma once
// Waiting for work that another thread or process does, on a machine whose load no test controls: a wait goes on
// for as long as the work shows progress, and gives up only once nothing it shows has moved for a long, named
// limit. A slow machine makes such a wait longer; only work that has stopped makes it fail.
#include <chrono>
#include <functional>
#include <string>

namespace jev::test {

// How long a wait goes on while nothing it watches moves: far longer than a busy machine keeps moving work
// from one step to its next.
inline constexpr std::chrono::seconds kNoProgressLimit{120};

// One look at the work: whether it has come where the test waits for it, and what it shows of its progress
// (counts, a phase, a size). Any change in `seen` from one look to the next counts as progress.
struct ProgressLook {
    bool done = false;
    std::string seen;
};

struct ProgressWait {
    bool done = false;
    std::string seen;  // what the last look saw
    std::chrono::milliseconds waited{0};
    // For a failure message: how long the wait took and what it saw last.
    std::string says() const;
};

// Looks every `every` until a look is done, or until what the looks show has not changed for `quiet`.
ProgressWait waitOnProgress(const std::function<ProgressLook()>& look,
                            std::chrono::milliseconds every = std::chrono::milliseconds(25),
                            std::chrono::milliseconds quiet = kNoProgressLimit);

}  // namespace jev::test
