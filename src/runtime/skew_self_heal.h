#pragma once
// The version-skew self-heal: on healthy engine polls, notices that the runtime installed or running is not the
// one this build carries, and starts the pending update again with a growing back-off (600 s, 1800 s, 5400 s,
// then 21600 s between attempts). The counters live for the process; a clean check resets them.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/life_token.h"

namespace jev {

class JevDomoApp;
class StackProbes;

class SkewSelfHeal {
public:
    // Services of the update subsystem that its interface does not offer yet; the integrator wires them.
    struct Neighbours {
        // Starts the pending update once the memory engine is idle (force: reinstall even when the installed
        // version matches). The caller has set updateChainActive; the update flow clears it when done. Unset:
        // nothing can start, so the chain is marked inactive again at once.
        std::function<void(bool force, std::optional<int> episode)> startPendingUpdateWhenIdle;
        // The running stack's version when it differs from this build's (completion on any thread). Unset: the
        // stack probe's own check.
        std::function<void(std::function<void(std::optional<std::string>)>)> checkStackSkew;
    };

    SkewSelfHeal(JevDomoApp& app, StackProbes& probes);
    ~SkewSelfHeal();
    SkewSelfHeal(const SkewSelfHeal&) = delete;
    SkewSelfHeal& operator=(const SkewSelfHeal&) = delete;

    Neighbours neighbours;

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

    JevDomoApp& app_;
    StackProbes& probes_;
    LifeToken life_;
};

}  // namespace jev
