#pragma once
// The application itself: its main loop, the terminate protocol, the events that reach the application from
// outside (a second launch, opened links, exported actions), activation and the main menu.
//
// Threads: every call on the main thread; every callback on the main thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/menu_model.h"

namespace jev {

// Why the application is asked to end.
enum class QuitReason {
    operatorQuit,  // the Quit menu row, its accelerator, SIGINT
    sessionEnd,    // log-out, restart, shut-down; SIGTERM
    programmatic,  // the application's own request (launch refusal, end of an uninstall, terms quit)
};

// The delegate's answer to a terminate request.
enum class TerminateReply {
    now,     // end at once
    cancel,  // stay
    later,   // the delegate answers with replyToTerminate() when it has finished its work
};

// Linux has no Dock: "regular" keeps the main window in the task bar, "accessory" takes it out (tray only), but
// in the gtk backend only while a tray host shows the item; without one the task bar is the way back.
enum class ActivationPolicy { regular, accessory };

// The program's icon in the icon theme (resources/icons/hicolor, installed into <prefix>/share/icons/hicolor): the
// windows', the desktop entry's (Icon=) and the notices'.
inline constexpr const char* kAppIconName = "com.jev.domo";

// Names of the actions other programs can ask for (`gapplication action <id> ask-selection`, or
// `jevdomo --ask-selection`); delivered through onAction.
inline constexpr const char* kAskSelectionAction = "ask-selection";
inline constexpr const char* kRememberSelectionAction = "remember-selection";

class AppHost {
public:
    virtual ~AppHost() = default;

    // Runs the main loop until the application ends; `onLaunched` runs once on the loop's first turn (the
    // launch sequence). Answers the process exit status. Under an application id (the gtk backend, and the
    // headless one that `jevdomo --headless` runs) this is the single instance (app_instance.h): a second launch,
    // in either mode, reaches the first one's onReopen / onOpenURLs / onAction and ends.
    // SIGINT asks to quit with operatorQuit, SIGTERM with sessionEnd (while run() runs).
    virtual int run(std::function<void()> onLaunched) = 0;
    // Ends run() without asking anyone. For the terminate protocol's own end and for fatal start-up paths.
    virtual void quit(int exitStatus = 0) = 0;
    virtual bool hasQuit() const = 0;

    // --- Terminate protocol ---------------------------------------------------------------------------
    // requestQuit asks the delegate (onShouldTerminate) on a later turn of the main loop (never inside the
    // caller's stack); with no delegate the answer is "now". Then:
    //   now    -> quit();
    //   cancel -> nothing; a later request asks again;
    //   later  -> the host waits for exactly one replyToTerminate(): true ends, false stays.
    // A request while an answer is awaited is not asked again; a sessionEnd request then ends at once (the
    // session is going away and will not wait). A reply with nothing awaited, or a second reply, is ignored
    // and logged.
    virtual void requestQuit(QuitReason reason) = 0;
    virtual void onShouldTerminate(std::function<TerminateReply(QuitReason)> delegate) = 0;
    virtual void replyToTerminate(bool terminate) = 0;
    // True while a "later" answer is awaited.
    virtual bool terminateReplyPending() const = 0;

    // --- Events from outside --------------------------------------------------------------------------
    // A second launch or a launcher click while running (the reopen request).
    virtual void onReopen(std::function<void()> handler) = 0;
    // Links the desktop hands over (jevdomo:// links, files), in the order given.
    virtual void onOpenURLs(std::function<void(const std::vector<std::string>& uris)> handler) = 0;
    // Exported actions (kAskSelectionAction, kRememberSelectionAction).
    virtual void onAction(std::function<void(const std::string& name)> handler) = 0;

    // --- Activation -----------------------------------------------------------------------------------
    // Brings the application's main window forward. Not guaranteed on Linux: focus-stealing prevention
    // may only mark the window as wanting attention.
    virtual void activate(bool ignoringOtherApps) = 0;
    // Whether one of our windows is the active window.
    virtual bool isActive() const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    virtual ActivationPolicy activationPolicy() const = 0;
    // Marks the main window urgent until it is focused (critical changes nothing more on Linux).
    virtual void requestAttention(bool critical) = 0;

    // --- Icon and menu --------------------------------------------------------------------------------
    // The default icon of every window; none restores the program's own (kAppIconName).
    virtual void setAppIcon(const std::optional<std::filesystem::path>& image) = 0;
    // Whether the file loads as an image (PNG or SVG).
    virtual bool canLoadImage(const std::filesystem::path& image) const = 0;
    // Installs the main menu. Linux shows no menu bar: only the accelerators of its rows are bound
    // (Ctrl+Q, the zoom keys); the editing rows stay with the web view's own keys.
    virtual void setMainMenu(const MenuModel& menu) = 0;
    // A main-menu row was chosen or its accelerator pressed (never for the editing actions).
    virtual void onMenuAction(std::function<void(const MenuActivation&)> handler) = 0;
};

}  // namespace jev
