#pragma once
// What the runtime asks of the services around it, one host per part: InstallHost (install_host.h) for the install
// run, WatchHost (watch_host.h) for the watch, StopHost (stop_host.h) for the stop, each over the few calls more
// than one part makes (SharedHost); and the update flow's side of an update, which the update subsystem owns
// (UpdateHandOver, updates/update_hand_over.h). The wiring implements them over the application's services;
// tests fake them in a few lines. What the runtime asks of the application core itself is RuntimeCore.
#include <string>

#include "runtime/runtime_page_models.h"

namespace jev {

class InstallHost;
class StopHost;
class UpdateHandOver;
class WatchHost;

// The calls more than one part makes: the shell's status line, busy flag, main window and start-up hold, the
// runtime's own pages, and the beta report.
class SharedHost {
public:
    virtual ~SharedHost() = default;

    virtual void setStatus(const std::string& text) = 0;
    virtual void setBusy(bool busy) = 0;
    virtual bool busy() = 0;
    virtual void showWindow() = 0;
    // One of the runtime's own pages (built by src/pages). A set-up page among them becomes the wizard's
    // install step.
    virtual void showRuntimePage(const RuntimePage& page) = 0;
    virtual bool hasStatusItem() = 0;
    // The start-up page holds the window; the view the operator last used opens after it.
    virtual void holdForStartup() = 0;
    // The beta report goes out (after a landed update, a failure record, a quit).
    virtual void sendBetaHeartbeat() = 0;
};

// Everything the runtime asks of its surroundings, as the one object it owns: each part gets its own host.
class RuntimeHosts {
public:
    virtual ~RuntimeHosts() = default;
    virtual InstallHost& installHost() = 0;
    virtual WatchHost& watchHost() = 0;
    virtual StopHost& stopHost() = 0;
    virtual UpdateHandOver& updateHandOver() = 0;
};

}  // namespace jev
