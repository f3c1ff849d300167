#pragma once
// The surfaces service: the face of the surface writers that the rest of the application reaches as
// app.surfaces(). It reads the application's facts (the assistant's name, the persona choice, the .env ports,
// the operator's home and the support folder) afresh on every call and hands them to the stateless writers
// (tool_config_files.h, managed_guidance.h, retired_names.h). Connect, disconnect and the removal of a surface's
// whole configuration run as transactions on the surface queue; verify and repair answer as the stand-in did.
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
#include "surfaces/hooks.h"
#include "surfaces/managed_guidance.h"
#include "surfaces/surface_changes.h"
#include "surfaces/reconnect_rules.h"
#include "surfaces/surface_queue.h"
#include "surfaces/tool_paths.h"
#include "surfaces/tool_config_files.h"

namespace jev {

class JevDomoApp;
namespace SourceRegistry {
struct Tool;
}
namespace SurfaceRequests {
struct Channel;
}

class Surfaces final : public SurfacesApi {
public:
    explicit Surfaces(JevDomoApp& app);

    // The serial queue that runs every surface change, read-back and `claude` run (see surface_queue.h).
    SurfaceQueue& surfaceQueue() const { return *queue_; }
    void stopBackgroundWork() override { queue_->shutdown(); }

    // ---- Facts every writer uses ----
    // The assistant's name as texts use it, and the server name (its slug).
    std::string assistantName() const;
    std::string serverName() const;
    // User defaults "personaEnabled": true, false, or absent when never made.
    std::optional<bool> personaChoice() const;
    // "http://127.0.0.1:" + the .env JEV_DOMO_MCP_PORT ("8211" when absent or blank) + "/mcp".
    std::string mcpURL() const;
    OwnServerFacts ownServerFacts() const;
    // The manifest's install identity, created and stored on first use.
    std::string installId() const;
    // The assistant's name trimmed ("Jev" when blank) and its slug; the server name of one surface (the recorded
    // one, an empty one included, else the current one).
    std::string effectiveJevName() const { return assistantName(); }
    std::string mcpServerName() const { return serverName(); }
    std::string surfaceServerName(const std::string& surface) const;

    // ---- The surfaces manifest (one locked store; see surfaces_manifest.h) ----
    Json readSurfacesManifest() const;
    bool writeSurfacesManifest(const Json& manifest) const;
    bool updateSurfacesManifest(const std::function<bool(Json&)>& change) override;
    // Records the surface with its server name, URL and a complete guidance receipt; throws SetupRequestFailure.
    void recordSurfaceWritten(const std::string& surface) const;
    void forgetSurfaceWritten(const std::string& surface) const;
    bool recordRevokeOwed(const std::string& surface) const;
    bool clearRevokeOwed(const std::string& surface) const;
    bool revokeIsOwed(const std::string& surface) const;
    // The tools whose revocation is owed now.
    std::set<std::string> owedRevokeSurfaces() const;
    ManagedGuidance::GuidanceFacts guidanceFacts() const;
    // Where this launch's hooks live and the operator's choices about them: the home, <support>/hooks, the
    // bundle's resources, the .env JEV_DOMO_API_PORT, the assistant and server names, and jevCaptureStopped.
    SurfaceHooks::HookContext hookContext() const;

    // ---- Managed guidance with this install's retired names ----
    std::set<std::string> retiredGuidanceMarkers() const;
    void writeManagedText(const std::filesystem::path& url, const std::string& start, const std::string& end,
                          const std::string& block,
                          ManagedGuidance::TextFileMode mode = ManagedGuidance::kNewTextFileMode) const;
    void writeOwnedGuidanceFile(const std::filesystem::path& url, const std::string& frontMatter,
                                const std::string& block) const;
    void removeAllManagedBlocks(const std::filesystem::path& url, const std::string& serverName,
                                const std::set<std::string>& alsoNames) const;
    void removeJSONManagedServer(const std::filesystem::path& url, const std::string& mapKey,
                                 const std::string& name) const;

    // ---- Retired names ----
    // Called by the rename of the assistant with the slug of the old name, after the new name is stored.
    void recordRetiredServerName(const std::string& name) const;

    // ---- Tool configuration writers ----
    // The one door through which a tool's configuration is written: checks the key (a malformed one stops before
    // any file is read), runs the surface's writer and returns the sentence for the operator. Built-in ids are
    // matched exactly, then the tool registry; any other id throws "Unknown surface <id>". Every writer backs up
    // the files it will touch (label: the surface id) before it reads one; a failure is passed on unchanged and
    // leaves the files written before it for the caller's rollback. Errors: SetupRequestFailure,
    // SetupRequestError (the hooks' refusals), EnvironmentWrites::Failure, the file system's errors.
    std::string applySurfaceConfigurator(const std::string& surface, const std::string& token) const;
    void configureCodexSurface(const std::string& token) const;
    // configureClaudeCodeSurface: with the Claude writers below.
    void configureCursorSurface(const std::string& token) const;
    void configureVSCodeSurface(const std::string& token) const;
    void configureGeminiSurface(const std::string& token) const;
    void configureQwenSurface(const std::string& token) const;
    void configureAnythingLLMSurface(const std::string& token) const;
    void configureCodeWhaleSurface(const std::string& token) const;
    void configureDSHSurface(const std::string& token) const;
    void configureAntigravitySurface(const std::string& token) const;
    void configureOpenCodeSurface(const std::string& token) const;
    // A registry tool with an MCP description; returns its connected note with the assistant's name.
    std::string configureRegistrySurface(const SourceRegistry::Tool& tool, const std::string& token) const;
    // The "mcp" map entry of OpenCode's kind, then the guidance block when a guidance file is given.
    void configureOpenCodeDialect(const std::filesystem::path& config,
                                  const std::optional<std::filesystem::path>& agents, const std::string& label,
                                  const std::string& token) const;
    // CodeWhale's guidance block, and our blocks cleared out of its config.toml and global.md.
    void configureCodeWhaleColdLoad() const;
    // Moves the operator's tables that Codex put between our marker lines out of our block, and removes Codex
    // server tables of ours that stand outside their block (a block whose start line was lost); writes the file
    // only when that changed it. Every connect and removal of Codex runs it before it touches the block.
    void healCodexConfig() const;
    // DeepSeek Harness's marker lines for the current server name, and the text between them in a file.
    std::pair<std::string, std::string> dshMarkers() const;
    std::optional<std::string> dshManagedBlock(const std::filesystem::path& url) const;

    // ---- What a change of a surface touches, and the checks before it ----
    // The files a surface transaction backs up, in order, without repeats: the surface's own files, then (for a
    // tool with hooks) its hook settings file, its hook environment file and the shared hook scripts.
    std::vector<std::filesystem::path> surfaceWriteTargets(const std::string& surface) const;
    std::optional<std::filesystem::path> surfaceHooksFile(const std::string& surface) const;
    bool isHookCapableSurface(const std::string& surface) const { return surfaceHooksFile(surface).has_value(); }
    // The files whose content says whether the surface is configured.
    std::vector<std::filesystem::path> surfaceConfigFiles(const std::string& surface) const;
    // Our block names a Codex configuration may hold: the current server name's, the recorded one's, the retired.
    std::set<std::string> codexConfigMarkers() const;
    // Read-only checks of every file the surface's writer will touch; throws SetupRequestFailure with the first
    // refusal ("Unknown surface <id>" before any file is read) and changes nothing on disk.
    void preflightSurfaceConfiguration(const std::string& surface) const;

    // ---- The key a surface already holds ----
    // The key in the surface's own configuration (its MCP entry's Authorization, its Codex table, its DeepSeek
    // Harness block), read under the surface's server name; none for a surface without one.
    std::optional<std::string> bakedSurfaceToken(const std::string& surface) const;
    // The key in the surface's hook environment file (<support>/hooks/<surface>.env).
    std::optional<std::string> hookEnvToken(const std::string& surface) const;

    // ---- Reading the tools' files back (never throws; anything unreadable is "not there") ----
    // The server name of a check: the given one, else the surface's (recorded, else current).
    std::string checkServerName(const std::string& surface, const std::optional<std::string>& serverName) const;
    // The text file carries the install's guidance block, or "jev-domo-<server name>", as a whole name.
    bool textHasSurfaceMarker(const std::filesystem::path& url, const std::string& surface,
                              const std::optional<std::string>& serverName = std::nullopt) const;
    bool jsonHasSurfaceServer(const std::filesystem::path& url, const std::string& surface,
                              const std::optional<std::string>& serverName = std::nullopt) const;
    // Our MCP entry is in the surface's own configuration. For "claude-code" this may ask `claude mcp get`, which
    // blocks up to 20 s: never call it on the main thread.
    bool surfaceEntryPresent(const std::string& surface, const std::optional<std::string>& serverName) const;
    // The entry, the guidance and the capture hooks all read back (same blocking note as above).
    bool surfaceContractComplete(const std::string& surface,
                                 const std::optional<std::string>& serverName = std::nullopt) const;
    // The first missing piece, in words, under the current server name.
    std::string contractGap(const std::string& surface) const;
    // The capture hooks read back, or are not required (capture stopped, or a tool without hooks).
    bool surfaceHooksPresent(const std::string& surface) const;
    // Where Claude Code still holds our server ("user", "project <path>", or "cli"); none when nowhere.
    std::optional<std::vector<std::string>> claudeCodeLeft(const std::string& serverName) const;
    // `claude mcp get <name>` (20 s limit) exits 0 and shows our server. Its output is searched, never logged.
    bool claudeCLIListsOwn(const std::filesystem::path& claude, const std::string& serverName) const;
    std::optional<std::string> claudeOffGap(const std::string& serverName) const;
    bool claudeCodeGuidanceReadsBack() const;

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
    // Classifies the surface from its files and the runtime's answers. Runs on the surface queue (posted there
    // when called elsewhere); the completion is called exactly once, on the surface queue. A config file that is
    // there but cannot be read gives unreadableConfig at once, without asking the runtime.
    void driftStatus(const std::string& surface, std::function<void(SurfaceDrift)> completion);
    // The runtime's check of one key; true (valid) for every outcome but an answered {"valid": false}. The
    // completion runs on the surface queue.
    void verifyToken(const std::string& key, std::function<void(bool)> completion);
    // The repair of the surface's drift; the completion is called once, on the surface queue. `owedBefore`: a
    // revocation of the surface was owed when the caller began (it may have landed since); a tool missing locally is
    // then never reconnected.
    void repairSurface(const std::string& surface, SurfaceCompletion completion, bool owedBefore = false);
    // Asks the runtime again to revoke the surface's keys; on success the owed record goes.
    void retryOwedRevoke(const std::string& surface, SurfaceCompletion completion);
    // Starts a retry for every owed revocation; each outcome is only logged.
    void drainOwedRevokes();
    // The guidance refresh pass has run in this process (any surfaces service).
    static bool guidancePassRan();
    std::string codexHooksStep() const;
    // Runs the tidy once per tidy version, after set-up: asks the runtime for its key list, then tidies.
    void reconcileStrandedSurfaces();
    // The tidy over the key list's reply (on the surface queue); tools whose revocation was owed when the list was
    // asked are left to that revocation.
    void applyStrandedSurfaceTidy(const Json& reply, const std::set<std::string>& owedWhenAsked);
    Json readKeyTidyReceipt() const;
    void writeKeyTidyReceipt(const Json& receipt) const;
    void notifySurfacesTidied(const std::vector<std::string>& labels);
    std::vector<std::string> tidiedSurfaces() const;
    void clearTidiedSurface(const std::string& surface);
    // Answers the page's row of the surface with a result: window.jevSurfaceResult({"surface","ok","message","on"}).
    void pushSurfaceResult(const std::string& surface, const Result<std::string>& result);
    // ---- Connect, removal and disconnect (surfaces_connect.cpp, surfaces_remove.cpp, surfaces_disconnect.cpp) ----
    using ConnectCompletion = std::function<void(const Result<std::string>&)>;   // app/result.h
    // Runs `body` as one transaction of the surface queue (surface_queue.h): it opens when no other is open, and the
    // completion it hands the body ends the transaction and passes the outcome on. `completion` is called exactly
    // once: with the body's outcome, or with "<display name> was not changed: ..." when the queue shuts down (then on
    // the thread that shuts it down) or a step fails unexpectedly before the body completed.
    using TransactionBody = std::function<void(ConnectCompletion)>;
    void runTransaction(const std::string& surface, ConnectCompletion completion, TransactionBody body);
    // One transaction on the surface queue; the completion is called exactly once, on the surface queue (see
    // runTransaction for a queue that shuts down first).
    void connect(const std::string& surface, ConnectCompletion completion);
    // A failure after the runtime issued a key: rolls the files back, revokes the key (or records the revocation
    // as owed) and completes with the failure. On the surface queue.
    void failProvisionedSurface(const std::string& surface, const std::string& reason,
                                const std::optional<std::filesystem::path>& backup, ConnectCompletion completion);
    // Switching a surface off: the key revoked, our entries removed and read back. Same threads as connect.
    void disconnect(const std::string& surface, ConnectCompletion completion);
    // Takes out of the tool everything we wrote into it, then forgets its record. Throws the first failure's
    // sentence (SetupRequestFailure, EnvironmentWrites::Failure, the file system's error). On the surface queue:
    // for "claude-code" it may run `claude` twice for up to 20 s each.
    void removeSurfaceConfigOrThrow(const std::string& surface);
    void removeClaudeDesktopServer(const std::string& name) const;
    void removeClaudeJSONManagedServer(const std::filesystem::path& url, const std::string& name) const;
    void removeClaudeCodeLauncher(const std::string& name) const;
    void removeRegistrySurfaceConfig(const SourceRegistry::Tool& tool, const std::string& serverName) const;
    void removeSurfaceHooks(const std::string& surface) const;
    // Any of the surface's configuration files mentions this installation (the MCP URL, the Docker MCP container,
    // the launcher folder). A plain text search.
    bool surfaceConfigPointsHere(const std::string& surface) const;

    // ---- Launch verification, reconnect after an update, Telepathy preference ----
    // The launch pass (surfaces_launch.cpp): verifyRecordedSurfaces sets the flag on the main thread and runs
    // this on the surface queue; it only logs.
    void runLaunchVerification();
    // "vscode", "anythingllm" and "claude-code" keep their configuration in protected app data: the surfaces
    // page checks them, the launch pass does not.
    static bool launchSkipsDrift(const std::string& surface);
    // Puts back, from the tidy's backup (settings.noindex first, then the backups folder), the Claude Code
    // settings that a key tidy removed although they were this installation's.
    void repairWronglyTidiedClaudeCode();
    // Strips our project-scope entries from ~/.claude.json (with a backup first) and registers at user scope.
    void migrateClaudeCodeToUserScope();
    // The update policy's receipt rules and row words.
    ReconnectRules::ReceiptRules reconnectRules() const;
    UnfinishedGuidanceRow unfinishedGuidanceWords(const std::vector<std::string>& names) const;
    // Reconnect after an update (surfaces_reconnect.cpp; main thread). The sorted ids whose guidance is unfinished
    // and their display names; the persona word of guidance receipts ("jev" or "memory").
    std::vector<std::string> unfinishedGuidanceSurfaces();
    std::vector<std::string> unfinishedGuidanceNames();
    std::string guidancePersona() const;
    // Telepathy (surfaces_telepathy.cpp); syncTelepathyPreference and the saves are with SurfacesApi below.
    // Claude Code's background settings switched (TelepathyHost) with the long timeout on our ~/.claude.json
    // entry; throws what the steps throw. Runs on the surface queue (or where a connect runs).
    void configureTelepathyHost(bool on) const;
    void configureTelepathyTimeout(bool on, const std::filesystem::path& receipt) const;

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
    // removeSurfaceConfigOrThrow with its failure as a sentence. Surface queue only.
    std::optional<std::string> removeSurfaceConfig(const std::string& surface) override;
    // Freshens the session and asks the runtime to revoke every key of the surface; a failure is only logged.
    void revokeSurfaceKeyBestEffort(const std::string& surface) override;
    // The uninstall's disconnect: checks and removals on the surface queue, then `done` on the main thread.
    void disconnectForUninstall(const std::vector<std::string>& known, std::function<void()> done) override;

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
    // Takes the surface's capture hooks out (backed up first, label "<id>-capture-off"); throws the first failure.
    // Surface queue. Stopping the reading of its chats is left to the caller, on the main thread.
    void removeCaptureHooksOrThrow(const std::string& surface) const;
    struct DetectPass;
    void runDetectPass();
    // Main thread; the Claude app's row was built on the surface queue.
    void sendDetectRows(DetectPass& pass, const Json& claudeRow);
    // How the service answers the main window's page.
    PageAnswer& toPage();

    // ---- Applying several chosen tools one connect at a time (surfaces_apply.cpp) ----
    // Blocking form: refused on the main thread and on the surface queue (every surface then fails at once).
    std::vector<SurfaceApplyOutcome> applySurfaceSelections(const std::set<std::string>& surfaces) override;
    // Chained form, main thread: each connect's completion comes back to the main thread as the next step.
    void applySurfaceSelectionsAsync(const std::vector<std::string>& surfaces, ApplyCompletion completion) override;
    struct ApplyChain;
    void applyChainStep(const std::shared_ptr<ApplyChain>& chain, std::size_t index, const Result<std::string>& result);
    void startChainedConnect(const std::shared_ptr<ApplyChain>& chain, std::size_t index);

    // ---- Claude Code and the Claude app ----
    // Connects Claude Code: guidance and hooks, then registration through its `claude` command (a stdio server
    // running the launcher; the HTTP form, which holds the key, is written into ~/.claude.json, never passed on a
    // command line) or, without the command, directly into ~/.claude.json; the Claude app's entry when it is
    // present; telepathy settings when in use. Answers "Claude Code connected" or "Claude connected"; throws
    // SetupRequestFailure with the operator's sentence, EnvironmentWrites::Failure or the file system's error.
    std::string configureClaudeCodeSurface(const std::string& token) const;
    // <home>/.local/share/Jev Domo/bin/<server name>-mcp.sh
    std::filesystem::path claudeCodeLauncherURL() const;
    ClaudeLauncher::LauncherFacts claudeLauncherFacts() const;
    std::filesystem::path writeClaudeCodeLauncher(const std::optional<std::string>& token) const;
    // The launcher, or none (logged) when it could not be written.
    std::optional<std::filesystem::path> claudeCodeLauncherOrNil(const std::string& token) const;
    // Rewrites the launcher when the runtime's mode, container or entry point moved under it (launch, install).
    void repairLauncherForRuntime() override;
    void writeClaudeJSONManagedServer(const std::filesystem::path& url, const std::string& token) const;
    void writeClaudeDesktopServer(const std::filesystem::path& launcher) const;
    // The Claude app is present: its desktop entry is installed, or its configuration folder exists.
    bool claudeDesktopPresent() const;
    bool claudeDesktopConfigBlank() const;
    ClaudeDesktopReach::Read claudeDesktopRead() const;
    ClaudeDesktopReachState claudeDesktopReachState() const;
    bool claudeDesktopRestartNeeded() const;
    struct ClaudeDesktopAssertion {
        ClaudeDesktopReachState state;
        std::optional<std::string> error;
    };
    // Puts the Claude app's entry back when it is missing, its launcher has gone, or (reason "fix") it was blocked.
    ClaudeDesktopAssertion assertClaudeDesktopEntry(const std::string& reason) const;
    Json claudeDesktopDetectRow() const;
    // Re-asserts the entry whenever the Claude app quits, once access to its file was confirmed (on the surface
    // queue, like the Fix).
    void watchClaudeDesktopQuit() const;
    void claudeDesktopReassertAfterQuit() const;
    // Puts the entry back on the surface queue and answers the page through pushSurfaceResult for "claude-code",
    // then with fresh rows.
    void handleClaudeDesktopFix() override;
    // User defaults jevClaudeNote; true unless it is false.
    bool claudeNoteEnabled() const;
    void refreshClaudeCodeGuidance(const std::string& token) const;
    void removeClaudeNote() const;
    void answerClaudeNote(std::optional<bool> on) override;
    // The Claude JSON file holds our entry under the name (the current server name when none is given).
    bool claudeRegistrationPresent(const std::filesystem::path& file,
                                   const std::optional<std::string>& serverName = std::nullopt) const;

private:
    std::filesystem::path home() const;
    // The requests' channel; in a step of a transaction it carries that transaction.
    SurfaceRequests::Channel requestChannel() const;
    std::filesystem::path support() const;
    void watchNextClaudeDesktopQuit() const;

    JevDomoApp& app_;
    // Made on first use, once the application's window service is in place.
    std::unique_ptr<PageAnswer> toPage_;
    // What the Claude app's reach checks remember for the process; shared so that late callbacks can tell it went.
    std::shared_ptr<ClaudeDesktopReach::Memory> claudeReach_ = std::make_shared<ClaudeDesktopReach::Memory>();
    // Replies and main-thread hops (connect, disconnect, launches) that arrive after the service went do nothing.
    LifeToken life_;
    // Drift and tidy.
    void repairWithDrift(const std::string& surface, SurfaceDrift drift, SurfaceCompletion completion, bool owedBefore);
    void reapplyContract(const std::string& surface, SurfaceCompletion completion);
    void classifyWithRuntime(const std::string& surface, bool present, bool complete,
                             std::function<void(SurfaceDrift)> completion);
    // Runs `then` on the main thread once the resident session was checked (whatever it found).
    void afterFreshSession(std::function<void()> then);
    // GET of the runtime's API (session cookie, 20 s); `reply` runs on the surface queue.
    void askRuntime(const std::string& path, const std::optional<std::string>& bearer,
                    std::function<void(const Result<Json>&)> reply);
    void refreshPass(const std::vector<std::string>& surfaces, bool allowProtected);
    // Reconnect after an update: the tools the menu row offered and the operator chose, and those reconnected on
    // request (main thread).
    std::set<std::string> reconnectAsked_;
    std::set<std::string> reconnectTried_;
    // Owed revocations once per launch: the callers waiting for the one retry in flight per surface (surface queue).
    std::map<std::string, std::vector<SurfaceCompletion>> owedRevokesInFlight_;
    // Last member: its thread stops before the rest of the service goes.
    std::unique_ptr<SurfaceQueue> queue_ = std::make_unique<SurfaceQueue>();
};

std::unique_ptr<SurfacesApi> makeSurfaces(JevDomoApp& app);

}  // namespace jev
