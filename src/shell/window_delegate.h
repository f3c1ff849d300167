#pragma once
// The main window's close and focus rules. Closing never quits: while the first dream runs the window stays;
// once the runtime is installed (a token exists) the application goes on living in the tray, also while the rest
// of set-up is unfinished, and a close on the model step schedules the reminder; before that, or after set-up
// while the current terms wait for acceptance, the window only hides. Main thread.
#include <string>

namespace jev {

class ModelStepReminder;
class ShellApi;
class WindowDelegateHost;

enum class CloseOutcome {
    refuse,    // the window stays open
    resident,  // the window closes and the application lives in the tray
    hideOnly,  // the window is ordered out (minimised without a tray host), nothing else
};

struct CloseFacts {
    bool firstDreamRunning = false;
    bool tokenExists = false;
    bool setupComplete = false;
    bool termsCurrentAccepted = false;
};

CloseOutcome decideClose(const CloseFacts& facts);

class WindowDelegate {
public:
    static constexpr const char* kRestScript = "window.jevLanternRest && window.jevLanternRest();";
    static constexpr const char* kActiveScript = "window.dispatchEvent(new Event('jev-window-active'));";

    WindowDelegate(WindowDelegateHost& host, ShellApi& shell, ModelStepReminder& reminder)
        : host_(host), shell_(shell), reminder_(reminder) {}

    // The operator asks to close the main window: true lets it close (ordered out, never destroyed).
    bool windowShouldClose();
    // The main window became the active one.
    void windowDidBecomeKey();
    // The reminder, with the facts of set-up as they are now.
    void scheduleModelStepReminder();
    void cancelModelStepReminderIfPending();
    void rearmModelStepReminder();

private:
    WindowDelegateHost& host_;
    ShellApi& shell_;
    ModelStepReminder& reminder_;
};

}  // namespace jev
