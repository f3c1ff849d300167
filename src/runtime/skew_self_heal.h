#pragma once
// The version-skew self-heal: on healthy engine polls, notices that the runtime installed or running is not the
// one this build carries, and starts the pending update again with a growing back-off (600 s, 1800 s, 5400 s,
// then 21600 s between attempts). The counters live for the process; a clean check resets them.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/life_token.h"

namespace jev {

class RuntimeCore;
class SharedHost;
class Scheduler;
class StackSkewSource;
class UpdateHandOver;

class SkewSelfHeal {
public:
    // `stack` answers the running stack's version when it differs; `host` says whether the application is busy;
    // `updates` starts the pending update (the update flow clears the chain flag when done).
    SkewSelfHeal(RuntimeCore& core, SharedHost& host, UpdateHandOver& updates, Scheduler& scheduler,
                 StackSkewSource& stack);
    ~SkewSelfHeal();
    SkewSelfHeal(const SkewSelfHeal&) = delete;
    SkewSelfHeal& operator=(const SkewSelfHeal&) = delete;

    // Main thread only; read and written by the self-heal alone.
    int skewHealAttempts = 0;
    std::optional<std::chrono::system_clock::time_point> skewHealNextAttempt;

    // Any thread: queues one self-heal check on the main thread.
    void maybeSelfHealSkew();

    // The wait after an attempt, by the number of earlier attempts (the fourth and later use the last).
    static double backOffSeconds(int earlierAttempts);

private:
    void check();
    void decide(bool pending, const std::optional<std::string>& stack);
    bool held();

    RuntimeCore& core_;
    SharedHost& host_;
    UpdateHandOver& updates_;
    Scheduler& scheduler_;
    StackSkewSource& stack_;
    LifeToken life_;
};

}  // namespace jev
