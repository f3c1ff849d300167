#pragma once
// Services of the runtime lifecycle: scripts, health waits, polling, revival, stops and the quit path.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
    // One health check at once, then one every 2 s until healthy or maxAttempts (kNoLimit: until healthy).
    // The observer gets the number of the check about to run (2, 3, ...); the completion runs once.
    static constexpr int kNoLimit = 0;
    virtual void waitForHealth(int maxAttempts, std::function<void(int)> onAttempt,
                               std::function<void(bool)> completion) = 0;
    // Posts the notice that starting at login waits for the operator's approval. The stand-in posts nothing.
    virtual void notifyLoginItemNeedsApproval() {}

    // ---- Install and update, first set-up (main thread). The stand-in does nothing. ----
    // Removes the operator's stop marker; errors are ignored.
    virtual void clearOperatorStopMarker() {}
    // True when a pre-flight trouble page is up and the start must not go on.
    virtual bool firstSetupIsBlocked() { return false; }
    // Puts up the unpack trouble page (no error: the installer payload was not found).
    virtual void loadStagingTrouble(const std::optional<std::string>& error) { (void)error; }
    // Makes sure the deploy folder holds this build's payload, runs install.sh and waits for the runtime.
    virtual void stageAndRunInstall(const std::filesystem::path& deployFolder, bool updateAttempt) {
        (void)deployFolder;
        (void)updateAttempt;
    }
    // The set-up pages' "check again" action.
    virtual void continueAfterHealthCheck() {}
    // Finishes first set-up over the local API and saves the MCP token.
    virtual void completeNativeSetup(const std::string& installerOutput) { (void)installerOutput; }
    // Rewrites the state file whole around the token.
    virtual void saveMcpToken(const std::string& token) { (void)token; }
    // Shows the trouble page of a failed first-set-up step.
    virtual void finishNativeSetupFailure(const std::string& headline, const std::string& error,
                                          const std::string& output) {
        (void)headline;
        (void)error;
        (void)output;
    }

    // ---- Quit path and terms hold (main thread) ----
    // True from the moment a terms stop launches "uninstall.sh" until its completion is handled.
    bool termsStopRunning = false;
    // Set once automatic revival has been tried; cleared when the terms are accepted.
    bool autoReviveAttempted = false;
    // Resumes the launch after the operator accepted the terms (waits for a terms stop still running).
    virtual void carryOnAfterTerms() {}
    // Held weakly by work that may end after the application object is gone (a stop script's completion).
    std::shared_ptr<int> life = std::make_shared<int>(0);
};

}  // namespace jev
