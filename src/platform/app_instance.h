#pragma once
// One instance per user: the GApplication that owns the application id on the session bus. The first process runs
// the launch; a later one hands its request over (activate, or open with its links) and ends. Both GUI backends run
// through it (the gtk one with its GtkApplication), under the same id, so a windowed and a headless instance keep
// each other out as well.
//
// Without an id (tests) nothing is registered and every process is on its own; without a session bus GLib runs the
// application on its own too, which is logged.
//
// Main thread only; the events arrive on the main loop.
#include <functional>
#include <string>
#include <vector>

#include "platform/app_host.h"

typedef struct _GApplication GApplication;

namespace jev {

class AppInstance {
public:
    struct Events {
        std::function<void()> launched;                               // once, in the first instance
        std::function<void()> reopen;                                 // a later launch without links
        std::function<void(const std::vector<std::string>&)> opened;  // links given to any launch
        std::function<void(const std::string&)> action;               // kAskSelectionAction, kRememberSelectionAction
        std::function<void(QuitReason)> quitRequested;                // SIGINT, SIGTERM while running
    };

    // Takes a reference on `app` (made with G_APPLICATION_HANDLES_OPEN) and exports the actions.
    AppInstance(GApplication* app, Events events);
    ~AppInstance();
    AppInstance(const AppInstance&) = delete;
    AppInstance& operator=(const AppInstance&) = delete;

    // Runs the application with `links` as this launch's request; an entry "--<name>" of an exported action
    // (kAskSelectionAction, kRememberSelectionAction) is activated in the running instance, or here once launched. In the first instance it runs until quit() (the
    // caller knows its exit status); in a later one it ends once the request is handed over, answering 0, or GLib's
    // status when the application could not register.
    int run(const std::vector<std::string>& links);
    // Ends run() (nothing when it does not run).
    void quit();
    // This process is the running instance (its start-up ran here).
    bool primary() const { return primary_; }

    // Signal bodies.
    void startedUp();
    void activated();
    void opened(const std::vector<std::string>& uris);
    void actionActivated(const std::string& name);
    void signalled(QuitReason reason);

private:
    void launchOnce();

    GApplication* app_ = nullptr;
    Events events_;
    bool primary_ = false;
    bool launched_ = false;
    bool running_ = false;
    std::vector<std::string> pendingActions_;
};

}  // namespace jev
