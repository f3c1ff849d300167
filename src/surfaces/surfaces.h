#pragma once
// The surfaces service: the face of the surface writers that the rest of the application reaches as
// app.surfaces(). Its file work (the application's facts read afresh through its core, the manifest, the writers,
// the read-backs, the Claude files) is a part of its own (surface_files.h). The transactions are parts over the
// same hosts: connect (surfaces_connect.h), disconnect (surfaces_disconnect.h), the removal of a tool's whole
// configuration (surfaces_remove.h), drift and repair (surfaces_drift.h), the stranded-key tidy (surfaces_tidy.h)
// and the launch pass (surfaces_launch.h); each runs on the surface queue.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/features/surfaces_api.h"
#include "app/page_answer.h"
#include "app/result.h"
#include "platform/life_token.h"
#include "surfaces/claude_desktop_reach.h"
#include "surfaces/claude_launcher.h"
#include "surfaces/drift_rules.h"
#include "surfaces/writers/hooks.h"
#include "surfaces/writers/managed_guidance.h"
#include "surfaces/surface_changes.h"
#include "surfaces/surface_files.h"
#include "surfaces/reconnect_rules.h"
#include "surfaces/surface_queue.h"
#include "surfaces/surface_work.h"
#include "surfaces/surfaces_connect.h"
#include "surfaces/surfaces_disconnect.h"
#include "surfaces/surfaces_drift.h"
#include "surfaces/surfaces_host.h"
#include "surfaces/surfaces_launch.h"
#include "surfaces/surfaces_remove.h"
#include "surfaces/surfaces_tidy.h"
#include "surfaces/tool_paths.h"
#include "surfaces/tool_config_files.h"

namespace jev {

namespace SourceRegistry {
struct Tool;
}
namespace SurfaceRequests {
struct Channel;
}

class Surfaces final : public SurfacesApi {
public:
    Surfaces(std::unique_ptr<SurfacesCore> core, std::unique_ptr<SurfacesHost> host);
    Surfaces(const Surfaces&) = delete;
    Surfaces& operator=(const Surfaces&) = delete;

    // The drift checks, the repairs and the owed revocations (surfaces_drift.h).
    SurfaceRepair& repairs() { return *repair_; }
    // The stranded-key tidy (surfaces_tidy.h) and the launch pass (surfaces_launch.h).
    SurfaceTidy& tidy() { return *tidy_; }
    SurfaceLaunchPass& launchPass() { return *launch_; }

    // The serial queue that runs every surface change, read-back and `claude` run (see surface_queue.h).
    SurfaceQueue& surfaceQueue() const { return *queue_; }
    void stopBackgroundWork() override { queue_->shutdown(); }

    // The file work: facts, manifest, guidance, the writers, the read-backs, the Claude files (surface_files.h).
    SurfaceFiles& files() const { return *files_; }

    // ---- Retired names and the manifest (forwards to the file work) ----
    void recordRetiredServerName(const std::string& name) const override { files_->recordRetiredServerName(name); }
    bool updateSurfacesManifest(const std::function<bool(Json&)>& change) override {
        return files_->updateSurfacesManifest(change);
    }

    // ---- What a connection will change, shown before it is made ----
    std::vector<SurfaceChanges::Row> surfaceChanges(const std::string& surface) const;
    SurfaceChangesView surfaceChangesView(const std::vector<std::string>& availableSurfaces) override;

    // ---- Opening a tool into a first conversation ----
    // Answers the page through window.jevSurfaceLaunched; the program lookup runs off the main thread.
    void launchSurfaceSession(const std::string& surface) override;
    // ---- Drift and repair, guidance refresh after an update, stranded-key tidy (surfaces_drift.cpp,
    // surfaces_refresh.cpp, surfaces_tidy.cpp) ----
    // What a recorded surface has drifted into; each value has exactly one repair.
    using SurfaceDrift = ::jev::SurfaceDrift;  // drift_rules.h
    using SurfaceCompletion = std::function<void(const Result<std::string>&)>;
    // The guidance refresh pass has run in this process (any surfaces service).
    static bool guidancePassRan();
    std::string codexHooksStep() const;
    Json readKeyTidyReceipt() const;
    void writeKeyTidyReceipt(const Json& receipt) const;
    std::vector<std::string> tidiedSurfaces() const;
    void clearTidiedSurface(const std::string& surface);
    // Answers the page's row of the surface with a result: window.jevSurfaceResult({"surface","ok","message","on"}).
    void pushSurfaceResult(const std::string& surface, const Result<std::string>& result);
    // ---- Connect, removal and disconnect (surfaces_connect.h, surfaces_remove.h, surfaces_disconnect.h) ----
    using ConnectCompletion = SurfaceTransaction::Completion;
    // SurfaceConnect::connect and SurfaceDisconnect::disconnect: one transaction each on the surface queue, the
    // completion called exactly once, on the surface queue.
    void connect(const std::string& surface, ConnectCompletion completion) {
        connect_->connect(surface, std::move(completion));
    }
    void disconnect(const std::string& surface, ConnectCompletion completion) {
        disconnect_->disconnect(surface, std::move(completion));
    }
    // The removal of a tool's whole configuration (surfaces_remove.h).
    SurfaceRemoval& removal() { return *removal_; }

    // ---- Launch verification ----
    // "vscode", "anythingllm" and "claude-code" keep their configuration in protected app data: the surfaces
    // page checks them, the launch pass does not.
    static bool launchSkipsDrift(const std::string& surface);
    // ---- SurfacesApi ----
    std::vector<std::string> registrySurfacesWithMcp() const override;
    std::vector<std::string> recordedSurfaces() override;
    std::optional<std::string> recordedServerName(const std::string& surface) override;
    void sweepOwnedGuidanceFiles(const std::set<std::string>& names) override;
    // Once per process: sets didVerifySurfaces and posts the launch pass (runLaunchVerification); returns at once.
    void verifyRecordedSurfaces() override;
    // Telepathy saves (surfaces_telepathy.cpp); main thread, completions on the main thread.
    void setTelepathy(bool on, std::function<void(const std::optional<SetupRequestError>&)> completion) override;
    void switchTelepathyOffForMemory() override;
    // Main thread: reads the runtime's preference at most every 60 s while Claude Code is connected and applies a
    // changed value on the surface queue.
    void syncTelepathyPreference() override;
    // Reconnect after an update (surfaces_reconnect.cpp).
    std::optional<UnfinishedGuidanceRow> unfinishedGuidanceRow() override;
    void finishUnfinishedGuidance() override;
    void handleSurfaceReconnect(const std::vector<std::string>& surfaces) override;
    void pushReconnectCallouts() override;
    // The launch pass over the tools' hook entries (SurfaceHooks::rewriteStaleHookEntries) with hookContext(), on
    // the surface queue.
    void rewriteStaleHookEntries() override;
    // Opens the folder of configuration backups, when a writer made it.
    void revealConnectCopies() override;
    // The tools that take session hooks and their hook settings files (ToolPaths::surfaceHooksFile).
    std::optional<std::filesystem::path> surfaceHooksFile(const std::string& surface) override {
        return ToolPaths::surfaceHooksFile(home(), surface);
    }
    // Drift, refresh and tidy: the guidance refresh pass (on the surface queue), the tidy notice and its answers.
    void refreshSurfaceGuidanceAfterUpdate(const std::vector<std::string>& surfaces, bool allowProtected) override;
    void restoreTidiedSurfaces() override;
    void answerKeyTidy(const std::string& answer) override;
    void pushSurfaceTidyNotice() override;
    // Our MCP entry in the tool's own configuration (surfaceEntryPresent). On the main thread the `claude` command
    // is not run (it may take 20 s): Claude Code then answers from its files alone.
    bool surfaceConfigPresent(const std::string& surface, const std::optional<std::string>& serverName) override;
    // SurfaceRemoval::remove: the removal with its failure as a sentence. Surface queue only.
    std::optional<std::string> removeSurfaceConfig(const std::string& surface) override {
        return removal_->remove(surface);
    }
    // Freshens the session and asks the runtime to revoke every key of the surface; a failure is only logged.
    void revokeSurfaceKeyBestEffort(const std::string& surface) override;
    // The uninstall's disconnect: checks and removals on the surface queue, then `done` on the main thread.
    void disconnectForUninstall(const std::vector<std::string>& known, std::function<void()> done) override {
        removal_->disconnectForUninstall(known, std::move(done));
    }

    // ---- The surfaces page's controls and answers (surfaces_page.cpp; page actions arrive on the main thread) ----
    // The surface ids whose state the page can ask for, in its order (registry tools are not among them).
    static const std::vector<std::string>& configurableSurfaceIds();
    // Connect (on) or disconnect (off); the result reaches the page as window.jevSurfaceResult.
    void handleSurfaceToggle(const std::string& surface, bool on) override;
    void handleSurfaceRepair(const std::string& surface) override;
    // Queues the detect pass on the main thread and returns: rescan, owed revocations, tidy notice, protected
    // guidance, reconnect callouts, then each detected tool's drift worked out on the surface queue and one
    // window.jevSurfaces answer with a row per tool and the Claude app's row.
    void pushSurfaceDetect() override;
    // The rows of every configurable tool and the Claude app's, at once and without the network.
    void pushSurfaceState() override;
    void stopSurfaceCapture(const std::optional<std::string>& surface) override;
    void removeSurface(const std::string& surface, bool forget) override;
    std::optional<FeedbackAttachment> connectedToolsRecordForFeedback() override;
    struct DetectPass;
    // How the service answers the main window's page.
    PageAnswer& toPage();

    // ---- Applying several chosen tools one connect at a time (surfaces_apply.cpp) ----
    // Blocking form: refused on the main thread and on the surface queue (every surface then fails at once).
    std::vector<SurfaceApplyOutcome> applySurfaceSelections(const std::set<std::string>& surfaces) override;
    // Chained form, main thread: each connect's completion comes back to the main thread as the next step.
    void applySurfaceSelectionsAsync(const std::vector<std::string>& surfaces, ApplyCompletion completion) override;
    struct ApplyChain;

    // ---- Claude Code and the Claude app ----
    // Rewrites the launcher when the runtime's mode, container or entry point moved under it (launch, install).
    void repairLauncherForRuntime() override;
    // The Claude app is present: its desktop entry is installed, or its configuration folder exists.
    bool claudeDesktopPresent() const override { return files_->claudeDesktopPresent(); }
    Json claudeDesktopDetectRow() const;
    // Puts the entry back on the surface queue and answers the page through pushSurfaceResult for "claude-code",
    // then with fresh rows.
    void handleClaudeDesktopFix() override;
    void answerClaudeNote(std::optional<bool> on) override;

private:
    // The update policy's receipt rules and row words.
    ReconnectRules::ReceiptRules reconnectRules() const;
    UnfinishedGuidanceRow unfinishedGuidanceWords(const std::vector<std::string>& names) const;
    // Reconnect after an update (surfaces_reconnect.cpp; main thread). The sorted ids whose guidance is unfinished
    // and their display names; the persona word of guidance receipts ("jev" or "memory").
    std::vector<std::string> unfinishedGuidanceSurfaces();
    std::vector<std::string> unfinishedGuidanceNames();
    std::string guidancePersona() const;
    // Takes the surface's capture hooks out (backed up first, label "<id>-capture-off"); throws the first failure.
    // Surface queue. Stopping the reading of its chats is left to the caller, on the main thread.
    void removeCaptureHooksOrThrow(const std::string& surface) const;
    void runDetectPass();
    // Main thread; the Claude app's row was built on the surface queue.
    void sendDetectRows(DetectPass& pass, const Json& claudeRow);
    void applyChainStep(const std::shared_ptr<ApplyChain>& chain, std::size_t index, const Result<std::string>& result);
    void startChainedConnect(const std::shared_ptr<ApplyChain>& chain, std::size_t index);
    // Re-asserts the entry whenever the Claude app quits, once access to its file was confirmed (on the surface
    // queue, like the Fix).
    void watchClaudeDesktopQuit() const;
    void claudeDesktopReassertAfterQuit() const;
    std::filesystem::path home() const;
    std::filesystem::path support() const;
    void watchNextClaudeDesktopQuit() const;
    void refreshPass(const std::vector<std::string>& surfaces, bool allowProtected);
    // What the transactions work with.
    SurfaceWork work();

    std::unique_ptr<SurfacesCore> core_;
    std::unique_ptr<SurfacesHost> host_;
    // What the Claude app's reach checks remember for the process; shared so that late callbacks can tell it went.
    std::shared_ptr<ClaudeDesktopReach::Memory> claudeReach_ = std::make_shared<ClaudeDesktopReach::Memory>();
    // Replies and main-thread hops (connect, disconnect, launches) that arrive after the service went do nothing.
    LifeToken life_;
    std::unique_ptr<SurfaceFiles> files_;
    // The transactions; made once the queue is there, and gone after its thread stopped.
    std::unique_ptr<SurfaceConnect> connect_;
    std::unique_ptr<SurfaceDisconnect> disconnect_;
    std::unique_ptr<SurfaceRemoval> removal_;
    std::unique_ptr<SurfaceRepair> repair_;
    std::unique_ptr<SurfaceTidy> tidy_;
    std::unique_ptr<SurfaceLaunchPass> launch_;
    // Reconnect after an update: the tools the menu row offered and the operator chose, and those reconnected on
    // request (main thread).
    std::set<std::string> reconnectAsked_;
    std::set<std::string> reconnectTried_;
    // Last member: its thread stops before the rest of the service goes.
    std::unique_ptr<SurfaceQueue> queue_ = std::make_unique<SurfaceQueue>();
};

std::unique_ptr<SurfacesApi> makeSurfaces(std::unique_ptr<SurfacesCore> core, std::unique_ptr<SurfacesHost> host);

}  // namespace jev
