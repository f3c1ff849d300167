#pragma once
// Start-up progress: while a start or a revival is under way the application shows its step (Docker, services,
// answering) with the elapsed time in the menu, refreshed every second, and the same state as JSON on the
// start-up page ("starting-page.html", redrawn through window.jevStartup).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/features/runtime_api.h"

namespace jev {

namespace StartupProgress {

// "Waiting for Docker to start", "Starting <name>'s services", "Waiting for <name> to answer".
std::string sentence(StartupStep step, const std::string& name);
// The steps that apply: native: services, answering; Docker: docker, services, answering.
std::vector<StartupStep> steps(bool native);
// Elapsed words for whole seconds: "0s" ... "59s", "1 min 5s" below 300 s, else "<m> min".
std::string elapsed(std::int64_t seconds);

// What the page state is made of.
struct PageInput {
    std::string name;
    bool updatingInFlight = false;
    bool native = true;
    std::optional<StartupStep> step;
    std::optional<std::chrono::system_clock::time_point> startedAt;
    std::optional<std::string> detail;
    std::optional<std::string> failure;
    bool failedOnDocker = false;
};
// The page state: the update shape, the step shape, the failure shape or the stopped shape; compact JSON,
// "{}" when it cannot be serialised.
std::string stateJSON(const PageInput& input);

}  // namespace StartupProgress

}  // namespace jev
