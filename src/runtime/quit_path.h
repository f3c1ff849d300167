#pragma once
// What happens when the application is asked to end (RuntimeStop's quit path, runtime_stop.h). The decision order: a log-out or shut-down records a
// clean stop and ends at once (never refused); an update in progress asks first; the first dream keeps the
// application; an operator quit stops the runtime's services before the process ends (the memory-work check
// is capped at 8 s, the stop script at 60 s); anything else ends at once.
//
// Everything here runs on the main thread; completions from other threads hop there first.
#include <string>

namespace jev {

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

}  // namespace jev
