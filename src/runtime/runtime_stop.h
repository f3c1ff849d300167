#pragma once
// Taking the runtime down: the quit path (quit_path.cpp), the operator's stop, reset, uninstall and start fresh
// (stop_reset_uninstall.cpp), the terms hold that keeps a runtime stopped until the operator accepts this build's
// terms (terms_hold.cpp), and the Docker-to-native offer (migration_offer.cpp). Everything here runs on the main
// thread; script completions hop there first.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/running_program.h"
#include "platform/app_host.h"
#include "platform/life_token.h"
#include "runtime/runtime_parts.h"
#include "runtime/stop_host.h"

namespace jev {

class StackProbes;

class RuntimeStop : private RuntimePart<StopHost> {
public:
    // `probes` answers whether the memory engine is busy before an operator quit stops it.
    RuntimeStop(const RuntimeContext& context, StopHost& host, StackProbes& probes);
    ~RuntimeStop();
    RuntimeStop(const RuntimeStop&) = delete;
    RuntimeStop& operator=(const RuntimeStop&) = delete;

    // ---- The quit path ----
    // The quit action (the menu's Quit, the terms page's quit): the operator asked, so the runtime is stopped
    // before the process ends.
    void quit();
    // The application's answer to a terminate request.
    TerminateReply applicationShouldTerminate(QuitReason reason);
    // Asks whether the runtime is busy with memory work (at most 8 s), then stops the services and answers the
    // pending request; a busy runtime first asks the operator.
    void stopServicesThenTerminate();
    // Records the clean stop, hides the window, runs "uninstall.sh" (no arguments: the data stays) and answers
    // the pending terminate request exactly once: at the script's end or 60 s after the stop began.
    void stopServicesAndReply();
    // During a first install (busy, no token, no update, set-up unfinished), records once where it was quit.
    void noteSetupQuitDuringInstall();
    // Whether the runtime extracts, links or dreams; false when it does not answer. The completion runs off the
    // main thread.
    void memoryWorkActive(std::function<void(bool)> completion);
    // Runs "uninstall.sh" without arguments in `deployFolder` (stops the runtime, keeps its data); `done` runs on
    // the main thread once the script has ended, whatever its exit status, unless this object is gone by then.
    void runStopScript(const std::filesystem::path& deployFolder, std::function<void()> done);

    // ---- Stop, reset, uninstall, start fresh ----
    void stopJev();
    // Creates the support folder when needed and writes the marker (plain write); errors are ignored.
    void writeOperatorStopMarker();
    void confirmReset();
    void resetJev();
    void confirmUninstall();
    void uninstallJev();
    void startFreshFromLeftover();
    // The uninstall after every tool was disconnected: the guidance sweep, the wipe, the support folder, the quit.
    void wipeAfterDisconnect(const std::filesystem::path& deployFolder);
    // Moves the running bundle to the Trash through the desktop's trash service; when that fails, removes it
    // once this process has ended. Does nothing for anything that is not a bundle of ours.
    void moveBundleToTrash();
    void moveBundleToTrash(const BundleFacts& facts);

    // ---- The terms hold ----
    // One pass of the hold: ends silently unless a token is saved, set-up is complete, the terms are not
    // accepted and a deploy folder is known; otherwise stops a runtime that answers and looks again 60 s later.
    void stopServicesForTerms();
    // After acceptance: waits (1 s steps) for a terms stop still running, clears the stop flags and continues the
    // launch, through the start-up hold when the installed runtime is this build's.
    void carryOnAfterTerms();

    // ---- The Docker-to-native offer ----
    // Shows the offer (the set-up page becomes "installing"). The status line is not changed.
    void loadMigrationOfferPage();

private:
    using ScriptDone = std::function<void(std::int32_t status, const std::string& output)>;
    // Runs "uninstall.sh" in `folder`; `done` runs on the main thread while this object lives, whatever the exit
    // status (a script that cannot start arrives as a failed run).
    void runUninstallScript(const std::filesystem::path& folder, const std::vector<std::string>& args,
                            ScriptDone done);
    // The warning before a wipe: its first button runs `wipe`, Cancel is the safe one.
    void confirmWipe(std::string text, void (RuntimeStop::*wipe)());
    void afterUninstallWipe();
    void removeWipedDefaults();
    // A saved token means a finished set-up, which start fresh must never wipe.
    bool tokenSaved();
    void reply(bool terminate);
    TerminateReply keepForFirstDream();
    TerminateReply decideAfterUpdate(QuitReason reason);
    // Runs `fn` on the main thread while this object lives.
    std::function<void(std::function<void()>)> mainWhileAlive();

    StackProbes& probes_;
    LifeToken life_;
};

}  // namespace jev
