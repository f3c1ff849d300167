#pragma once
// What happens when the application is asked to end. The decision order: a log-out or shut-down records a
// clean stop and ends at once (never refused); an update in progress asks first; the first dream keeps the
// application; an operator quit stops the runtime's services before the process ends (the memory-work check
// is capped at 8 s, the stop script at 60 s); anything else ends at once.
//
// Everything here runs on the main thread; completions from other threads hop there first.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/app_host.h"

namespace jev {

class JevDomoApp;

namespace QuitTexts {
inline constexpr const char* kPauseNote =
    "Quitting is not a pause: conversations while Jev is quit are read when it starts again. To keep something "
    "out, pause capture first.";
// "<name> is updating" and its informative text.
std::string updatingTitle(const std::string& name);
std::string updatingText(const std::string& name);
inline constexpr const char* kKeepUpdating = "Keep updating";
inline constexpr const char* kQuitAnyway = "Quit anyway";
// "<name> is still working" and its informative text.
std::string stillWorkingTitle(const std::string& name);
std::string stillWorkingText(const std::string& name);
std::string keepRunningButton(const std::string& name);
}  // namespace QuitTexts

// How long an operator quit waits for the memory-work answer, and for the stop script.
inline constexpr double kQuitBusyCheckCap = 8.0;
inline constexpr double kQuitStopCap = 60.0;
// The pause between hiding the window and running the stop script.
inline constexpr double kQuitStopDelay = 1.5;

// The quit action (the menu's Quit, the terms page's quit): the operator asked, so the runtime is stopped
// before the process ends.
void quit(JevDomoApp& app);

// The application's answer to a terminate request.
TerminateReply applicationShouldTerminate(JevDomoApp& app, QuitReason reason);

// Asks whether the runtime is busy with memory work (at most 8 s), then stops the services and answers the
// pending request; a busy runtime first asks the operator.
void stopServicesThenTerminate(JevDomoApp& app);
// Records the clean stop, hides the window, runs "uninstall.sh" (no arguments: the data stays) and answers
// the pending terminate request exactly once: at the script's end or 60 s after the stop began.
void stopServicesAndReply(JevDomoApp& app);
// During a first install (busy, no token, no update, set-up unfinished), records once where it was quit.
void noteSetupQuitDuringInstall(JevDomoApp& app);

// Whether the runtime extracts, links or dreams. Answers false when the runtime does not answer. The
// completion runs off the main thread.
void memoryWorkActive(JevDomoApp& app, std::function<void(bool)> completion);

// Runs "uninstall.sh" without arguments in `deployFolder` (stops the runtime, keeps its data) through the
// script runner; `done` runs on the main thread once the script has ended, whatever its exit status, unless
// the application object is gone by then.
void runStopScript(JevDomoApp& app, const std::filesystem::path& deployFolder, std::function<void()> done);

}  // namespace jev
