#pragma once
// Services of the runtime lifecycle: scripts, health waits, polling, revival, stops and the quit path.
#include <functional>
#include <string>

namespace jev {

class RuntimeApi {
public:
    virtual ~RuntimeApi() = default;

    // Set by an operator stop and by the terms hold, so that no down notice or revival starts the runtime.
    bool userInitiatedStop = false;
    // The operator chose Quit (menu, SIGINT, the terms page).
    bool operatorAskedToQuit = false;

    // Stops a running runtime for the terms hold and keeps checking until the operator decides.
    virtual void stopServicesForTerms() = 0;
    // One health check at once, then one every 2 s until healthy or maxAttempts.
    virtual void waitForHealth(int maxAttempts, std::function<void(int)> onAttempt,
                               std::function<void(bool)> completion) = 0;
};

}  // namespace jev
