#pragma once
// Services of the surface configuration writers and of the surface connections and upkeep.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/feedback_attachment.h"
#include "app/features/owned_state.h"
#include "app/features/surface_changes_view.h"
#include "app/result.h"

namespace jev {

struct SourceOption;  // set-up's detected tool (app/features/setup_api.h)

// What the surface upkeep has done in this process, owned by the surfaces service.
struct SurfacesState {
    // The launch-time surface verification ran (once per process).
    bool didVerifySurfaces = false;
    // The Telepathy choice drafted during set-up.
    std::optional<bool> telepathySelectionDraft;
    // ---- Telepathy preference: the sync with the runtime and the save ----
    // When the last preference read started (the distant past at first).
    std::chrono::system_clock::time_point telepathyLastSync{};
    // The value last applied to Claude Code's settings; none when no applied value is on record.
    std::optional<bool> telepathyApplied;
    // A preference read, and a save, are in flight.
    bool telepathySyncBusy = false;
    bool telepathySettingBusy = false;
    // Raised by each save; a read that started before it is ignored when its answer comes.
    int telepathyPreferenceGeneration = 0;

    bool operator==(const SurfacesState&) const = default;
};

// How one surface's connect went when several chosen tools are connected one after another.
struct SurfaceApplyOutcome {
    std::string surface;
    bool succeeded = false;
    // On success the connect's success sentence; on failure the display name, " failed: ", then the error.
    std::string message;

    bool operator==(const SurfaceApplyOutcome&) const = default;
};

class SurfacesApi {
public:
    virtual ~SurfacesApi() = default;

    // ---- The upkeep's state (main thread) ----
    const SurfacesState& state() const { return state_.value(); }
    using StateObserver = OwnedState<SurfacesState>::Observer;
    std::size_t onStateChanged(StateObserver fn) { return state_.observe(std::move(fn)); }
    void removeStateObserver(std::size_t id) { state_.remove(id); }
    // The Telepathy choice the tools page drafted.
    void draftTelepathySelection(bool on) {
        state_.change([on](SurfacesState& s) { s.telepathySelectionDraft = on; });
    }

    // Stops the surface work still queued (finishing the job that runs): the application calls it before it takes
    // down the services that work reads.
    virtual void stopBackgroundWork() {}

    // Surface ids of the tool registry's entries that have an MCP description, in registry order.
    virtual std::vector<std::string> registrySurfacesWithMcp() const = 0;
    virtual void verifyRecordedSurfaces() = 0;
    virtual void rewriteStaleHookEntries() = 0;
    virtual void repairLauncherForRuntime() = 0;
    virtual std::vector<std::string> recordedSurfaces() = 0;
    // One locked read-modify-write of the surfaces manifest (also for set-up's tool outcome): `change` edits the
    // whole object and answers whether to write it; answers whether the write (if any) succeeded. The stand-in
    // keeps no manifest and answers false.
    virtual bool updateSurfacesManifest(const std::function<bool(nlohmann::json&)>& change) {
        (void)change;
        return false;
    }
    // The persona became memory (or unchosen): Telepathy is switched off. Stand-in: nothing.
    virtual void switchTelepathyOffForMemory() {}
    // The engine-state poll's tick: reads the runtime's Telepathy preference (at most every 60 s) and applies it.
    virtual void syncTelepathyPreference() {}
    // Rewrites the guidance of the given tools from the current persona choice; `allowProtected` when the
    // operator acted in a page. Stand-in: nothing.
    virtual void refreshSurfaceGuidanceAfterUpdate(const std::vector<std::string>& surfaces, bool allowProtected) {
        (void)surfaces, (void)allowProtected;
    }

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
    // Whether the surface takes session hooks, and its hook settings file under the operator's home. The defaults
    // know of no hooks.
    virtual bool isHookCapableSurface(const std::string& surface) { return surfaceHooksFile(surface).has_value(); }
    virtual std::optional<std::filesystem::path> surfaceHooksFile(const std::string& surface) {
        (void)surface;
        return std::nullopt;
    }
    // Removes everything written for the surface, inside a backup transaction. Answers the error sentence
    // when the removal was refused or failed, else none.
    virtual std::optional<std::string> removeSurfaceConfig(const std::string& surface) {
        (void)surface;
        return std::nullopt;
    }
    // Removes the guidance files that this application wrote under any of these server names.
    virtual void sweepOwnedGuidanceFiles(const std::set<std::string>& names) { (void)names; }
    // ---- The uninstall's disconnect of every tool (connect work) ----
    // Asks the runtime to revoke every key of the surface; a failure is only logged. The stand-in asks nothing.
    virtual void revokeSurfaceKeyBestEffort(const std::string& surface) { (void)surface; }
    // Every tool recorded, and every one of `known` whose configuration still holds our entry: its key revoked
    // (best effort) and its configuration removed, failures logged as
    // "uninstall: removeSurfaceConfig(<id>) failed: <sentence>". `done` runs once, on the main thread, after every
    // removal ended. This default does it all at once on the calling thread (surfaces_api.cpp).
    virtual void disconnectForUninstall(const std::vector<std::string>& known, std::function<void()> done);
    // The uninstall's list: the recorded tools, then those of `known` whose configuration holds our entry.
    std::set<std::string> surfacesToDisconnect(const std::vector<std::string>& known);

    // ---- What pages reach through the bridge. Each operation answers the page itself; the defaults do
    // nothing until the connections work replaces them. ----
    // Saves the Telepathy preference on the runtime; the completion gets no error on success. The default saves
    // nothing and reports success, so that set-up moves on.
    virtual void setTelepathy(bool on, std::function<void(const std::optional<SetupRequestError>&)> completion) {
        (void)on;
        if (completion) completion(std::nullopt);
    }
    virtual void handleSurfaceToggle(const std::string& surface, bool on) { (void)surface, (void)on; }
    virtual void handleSurfaceRepair(const std::string& surface) { (void)surface; }
    // Sends the rows of every surface to "window.jevSurfaces".
    virtual void pushSurfaceDetect() {}
    // ---- Reconnect after an update (main thread) ----
    // The menu row that names the connected tools whose guidance an update left unfinished; none when there are
    // none. The tooltip is kept for the model (Linux trays show none).
    struct UnfinishedGuidanceRow {
        std::string title;
        std::string tooltip;
    };
    virtual std::optional<UnfinishedGuidanceRow> unfinishedGuidanceRow() { return std::nullopt; }
    // The row's action: opens the connected tools and reconnects those tools 0.5 s later.
    virtual void finishUnfinishedGuidance() {}
    // Tells the page, per connected tool, whether a reconnect is needed, failed or done.
    virtual void pushReconnectCallouts() {}
    virtual void handleSurfaceReconnect(const std::vector<std::string>& surfaces) { (void)surfaces; }
    virtual void pushSurfaceState() {}
    virtual void handleClaudeDesktopFix() {}
    virtual void restoreTidiedSurfaces() {}
    // Records the operator's answer to the key-tidy notice ("dismissed") with the time.
    virtual void answerKeyTidy(const std::string& answer) { (void)answer; }
    virtual void pushSurfaceTidyNotice() {}
    virtual void stopSurfaceCapture(const std::optional<std::string>& surface) { (void)surface; }
    virtual void removeSurface(const std::string& surface, bool forget) { (void)surface, (void)forget; }
    // Opens the tool with a wake-up prompt and answers "window.jevSurfaceLaunched" with how it went.
    virtual void launchSurfaceSession(const std::string& surface) { (void)surface; }
    // Shows the folder of configuration backups.
    virtual void revealConnectCopies() {}
    // What connecting changes, tool by tool, for the ids of the available tools in order; no groups when none
    // has any.
    virtual SurfaceChangesView surfaceChangesView(const std::vector<std::string>& availableSurfaces) {
        (void)availableSurfaces;
        return {};
    }
    // ---- Applying several chosen tools, one connect at a time; each moves its row on the connecting page
    // through SetupApi::pushSurfaceApplyProgress ----
    // Blocking form: connects the surfaces in ascending id order and answers the outcomes in that order. Never
    // on the main thread or the surface queue. The default connects nothing.
    virtual std::vector<SurfaceApplyOutcome> applySurfaceSelections(const std::set<std::string>& surfaces) {
        (void)surfaces;
        return {};
    }
    // Chained form, on the main thread: connects the surfaces in ascending id order, each from the previous
    // one's completion, and calls `completion` once, on the main thread, with every outcome.
    using ApplyCompletion = std::function<void(std::vector<SurfaceApplyOutcome>)>;
    virtual void applySurfaceSelectionsAsync(const std::vector<std::string>& surfaces, ApplyCompletion completion) {
        (void)surfaces;
        if (completion) completion({});
    }
    // The Claude guidance note switch; answers the page.
    virtual void answerClaudeNote(std::optional<bool> on) { (void)on; }

    // ---- The surfaces page's feedback record ----
    // The connected-tools attachment for a feedback message, or none. The default has none.
    virtual std::optional<FeedbackAttachment> connectedToolsRecordForFeedback() { return std::nullopt; }

protected:
    // The Telepathy preference's fields (main thread).
    void changeState(const std::function<void(SurfacesState&)>& change) { state_.change(change); }
    // The Telepathy choice applied to Claude Code (none: unknown). Main thread.
    void noteTelepathyApplied(std::optional<bool> applied) {
        state_.change([applied](SurfacesState& s) { s.telepathyApplied = applied; });
    }
    // The launch-time verification has run.
    void noteSurfacesVerified() {
        state_.change([](SurfacesState& s) { s.didVerifySurfaces = true; });
    }

private:
    OwnedState<SurfacesState> state_;
};

}  // namespace jev
