#pragma once
// What the watch over a running runtime asks of the services around it: the start-up page and the engine's state
// in the shell, set-up's busy line and hosted-key page, and the periodic work of other services that a healthy
// engine-state poll starts.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/features/page_models.h"
#include "app/jev_state.h"
#include "runtime/runtime_host.h"

namespace jev {

using Json = nlohmann::json;

class WatchHost : public virtual SharedHost {
public:
    // ---- The shell ----
    virtual void showPage(const Page& page) = 0;
    // The status line and icon for an engine state.
    virtual void showEngineState(JevState state) = 0;
    // Tells the start-up page shown in the main window its new state (StartupProgress::stateJSON, parsed); nothing
    // without a window.
    virtual void tellStartupPage(const Json& state) = 0;
    virtual bool mainWindowExists() = 0;
    // The main window is on screen (neither hidden nor minimised).
    virtual bool mainWindowShown() = 0;

    // ---- Set-up ----
    // The set-up wizard has a busy line (its work counts as importing).
    virtual bool setupBusy() = 0;
    // The hosted-key page's state ("starting", "started").
    virtual void pushJevKeyState(const std::string& state, const std::string& message) = 0;

    // ---- Other services ----
    virtual void verifyRecordedSurfaces() = 0;
    // A healthy tick: the health summary and the model state are read again.
    virtual void runtimeAnswered() = 0;
    // A dream has just finished (the beta report goes out).
    virtual void dreamFinished() = 0;
    // The local-only flag configured in the reports' settings (none: not set).
    virtual std::optional<std::string> localOnlyConfiguredFlag() = 0;
    virtual void syncTelepathyPreference() = 0;
    // A night's dreaming ended.
    virtual void noteNightEnded() = 0;
};

}  // namespace jev
