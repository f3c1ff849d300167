#pragma once
// What taking the runtime down asks of the services around it: the main window and the tray item as a quit or an
// uninstall leaves them, the welcome page after a reset, whether the first dream keeps the application, and the
// tools' records an uninstall clears.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/runtime_host.h"

namespace jev {

class StopHost : public virtual SharedHost {
public:
    // ---- The shell ----
    virtual void hideMainWindow() = 0;
    // Brings the main window forward when there is one.
    virtual void comeForward() = 0;
    // Opens the view that owns the window again (after a refused quit).
    virtual void routeToWindowOwner() = 0;
    virtual void removeStatusItem() = 0;

    // ---- Set-up ----
    // The welcome page, with a notice (empty: none).
    virtual void loadWelcomePage(const std::string& notice) = 0;
    // The first dream runs (the application stays).
    virtual bool firstDreamRunning() = 0;

    // ---- The tools (an uninstall disconnects them) ----
    // Revokes the keys of, and removes the configuration of, every recorded tool and every one of `known` that
    // still holds our entry, off the main thread; `done` runs on the main thread once all of it ended.
    virtual void disconnectForUninstall(const std::vector<std::string>& known, std::function<void()> done) = 0;
    virtual std::optional<std::string> recordedServerName(const std::string& surface) = 0;
    virtual void sweepOwnedGuidanceFiles(const std::set<std::string>& names) = 0;
};

}  // namespace jev
