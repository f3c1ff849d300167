#pragma once
// Services of the surface configuration writers and of the surface connections and upkeep.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/features/owned_state.h"

namespace jev {

// What the surface upkeep has done in this process, owned by the surfaces service.
struct SurfacesState {
    // The launch-time surface verification ran (once per process).
    bool didVerifySurfaces = false;

    bool operator==(const SurfacesState&) const = default;
};

class SurfacesApi {
public:
    virtual ~SurfacesApi() = default;

    // ---- The upkeep's state (main thread) ----
    const SurfacesState& state() const { return state_.value(); }
    using StateObserver = OwnedState<SurfacesState>::Observer;
    std::size_t onStateChanged(StateObserver fn) { return state_.observe(std::move(fn)); }
    void removeStateObserver(std::size_t id) { state_.remove(id); }

    // Surface ids of the tool registry's entries that have an MCP description, in registry order.
    virtual std::vector<std::string> registrySurfacesWithMcp() const = 0;
    virtual void verifyRecordedSurfaces() = 0;
    virtual void rewriteStaleHookEntries() = 0;
    virtual void repairLauncherForRuntime() = 0;
    virtual std::vector<std::string> recordedSurfaces() = 0;

    // ---- What uninstall asks of the connections. The stand-ins report nothing written and remove nothing;
    // the connections work replaces them. ----
    // The server name recorded in the manifest for a surface, if any.
    virtual std::optional<std::string> recordedServerName(const std::string& surface) {
        (void)surface;
        return std::nullopt;
    }
    // Whether the tool's own configuration holds this application's MCP entry (under `serverName` when given).
    virtual bool surfaceConfigPresent(const std::string& surface, const std::optional<std::string>& serverName) {
        (void)surface;
        (void)serverName;
        return false;
    }
    // Removes everything written for the surface, inside a backup transaction. Answers the error sentence
    // when the removal was refused or failed, else none.
    virtual std::optional<std::string> removeSurfaceConfig(const std::string& surface) {
        (void)surface;
        return std::nullopt;
    }
    // Removes the guidance files that this application wrote under any of these server names.
    virtual void sweepOwnedGuidanceFiles(const std::set<std::string>& names) { (void)names; }

protected:
    // The launch-time verification has run.
    void noteSurfacesVerified() {
        state_.change([](SurfacesState& s) { s.didVerifySurfaces = true; });
    }

private:
    OwnedState<SurfacesState> state_;
};

}  // namespace jev
