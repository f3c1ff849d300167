#pragma once
// The set-up wait box: what the install script's download has reached and the last set-up trouble shown. The
// install's progress reader writes the download, the trouble page writes the trouble, and the getting-ready page,
// the download restart and the support letter read them, on whichever thread they run; one lock guards both, held
// for one read or write and never while calling out.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace jev {

// The download part of an install: whether it runs, bytes done and expected (0: unknown), attempt of attempts.
struct SetupWaitHeld {
    bool downloading = false;
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::int64_t attempt = 0;
    std::int64_t attempts = 0;
    bool operator==(const SetupWaitHeld&) const = default;
};

// The last trouble shown on the set-up trouble page: its kind, title and the detail shown with it.
struct SetupWaitShown {
    std::string kind;
    std::string title;
    std::string detail;
    bool operator==(const SetupWaitShown&) const = default;
};

class SetupWaitBox {
public:
    SetupWaitHeld held() const;
    SetupWaitShown trouble() const;
    // Changes the download part under the lock; `change` calls nothing outside the record and answers whether
    // it changed anything (the answer is passed on).
    bool changeHeld(const std::function<bool(SetupWaitHeld&)>& change);
    // The start of an install: not downloading, nothing done, attempt 1 of 1.
    void resetHeld();
    void setTrouble(SetupWaitShown shown);
    // Empties the box (a runtime service that starts over).
    void clear();

private:
    mutable std::mutex lock_;
    SetupWaitHeld held_;
    SetupWaitShown trouble_;
};

// The process's one box.
SetupWaitBox& setupWait();

}  // namespace jev
