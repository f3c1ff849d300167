#pragma once
// How long the main loop keeps work waiting: a thread posts a stamp every 5 ms, and the main loop notes how long
// each one waited when it ran it. The longest wait is the longest stall while the probe ran.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/main_loop.h"

namespace jev::test {

class MainLoopStallProbe {
public:
    MainLoopStallProbe() : ticker_([this] { tick(); }) {}
    ~MainLoopStallProbe() { stop(); }
    MainLoopStallProbe(const MainLoopStallProbe&) = delete;
    MainLoopStallProbe& operator=(const MainLoopStallProbe&) = delete;

    // Stops posting, runs what is still posted, and answers the longest stall in milliseconds.
    double stop() {
        if (ticker_.joinable()) {
            ticking_ = false;
            ticker_.join();
            pumpMainPending();
        }
        return static_cast<double>(longestMicros_.load()) / 1000.0;
    }

private:
    using Clock = std::chrono::steady_clock;

    void tick() {
        while (ticking_) {
            const auto posted = Clock::now();
            onMain([this, posted] {
                const long long waited =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - posted).count();
                long long seen = longestMicros_.load();
                while (waited > seen && !longestMicros_.compare_exchange_weak(seen, waited)) {
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::atomic<bool> ticking_{true};
    std::atomic<long long> longestMicros_{0};
    std::thread ticker_;  // last: it starts once the counters are there
};

}  // namespace jev::test
