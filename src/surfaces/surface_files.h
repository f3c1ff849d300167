#pragma once
// The surfaces service's file work: the application's facts every writer uses (read afresh on every call through
// the core), the surfaces manifest, the managed guidance with this install's retired names, the writers' dispatch,
// the read-backs of the tools' files, and the Claude Code and Claude app files. The face (surfaces.h) and each
// transaction work through it; it keeps no state of its own beyond what the Claude app's reach checks remember.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "surfaces/claude_desktop_reach.h"
#include "surfaces/claude_launcher.h"
#include "surfaces/tool_config_files.h"
#include "surfaces/writers/hooks.h"
#include "surfaces/writers/managed_guidance.h"

namespace jev {

class SurfacesCore;
class SurfacesHost;
namespace SourceRegistry {
struct Tool;
}

class SurfaceFiles {
public:
    SurfaceFiles(SurfacesCore& core, SurfacesHost& host, std::shared_ptr<ClaudeDesktopReach::Memory> claudeReach)
        : core_(&core), host_(&host), claudeReach_(std::move(claudeReach)) {}
    SurfaceFiles(const SurfaceFiles&) = delete;
    SurfaceFiles& operator=(const SurfaceFiles&) = delete;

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
    std::filesystem::path home() const;
    std::filesystem::path support() const;

    // ---- The surfaces manifest (one locked store; see surfaces_manifest.h) ----
    Json readSurfacesManifest() const;
    bool updateSurfacesManifest(const std::function<bool(Json&)>& change) const;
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
    // A registry tool with an MCP description; returns its connected note with the assistant's name.
    std::string configureRegistrySurface(const SourceRegistry::Tool& tool, const std::string& token) const;
    // DeepSeek Harness's marker lines for the current server name, and the text between them in a file.
    std::pair<std::string, std::string> dshMarkers() const;
    std::optional<std::string> dshManagedBlock(const std::filesystem::path& url) const;
    // Moves the operator's tables that Codex put between our marker lines out of our block, and removes Codex
    // server tables of ours that stand outside their block (a block whose start line was lost); writes the file
    // only when that changed it. Every connect and removal of Codex runs it before it touches the block.
    void healCodexConfig() const;

    // ---- What a change of a surface touches, and the checks before it ----
    // The files a surface transaction backs up, in order, without repeats: the surface's own files, then (for a
    // tool with hooks) its hook settings file, its hook environment file and the shared hook scripts.
    std::vector<std::filesystem::path> surfaceWriteTargets(const std::string& surface) const;
    std::optional<std::filesystem::path> surfaceHooksFile(const std::string& surface) const;
    bool isHookCapableSurface(const std::string& surface) const { return surfaceHooksFile(surface).has_value(); }
    // The files whose content says whether the surface is configured.
    std::vector<std::filesystem::path> surfaceConfigFiles(const std::string& surface) const;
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
    // The text file carries the install's guidance block, or "jev-domo-<server name>", as a whole name.
    bool textHasSurfaceMarker(const std::filesystem::path& url, const std::string& surface,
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
    // The server name of a check: the given one, else the surface's (recorded, else current).
    std::string checkServerName(const std::string& surface, const std::optional<std::string>& serverName) const;
    // The Claude JSON file holds our entry under the name (the current server name when none is given).
    bool claudeRegistrationPresent(const std::filesystem::path& file,
                                   const std::optional<std::string>& serverName = std::nullopt) const;

    // ---- Claude Code and the Claude app ----
    // Connects Claude Code: guidance and hooks, then registration through its `claude` command (a stdio server
    // running the launcher; the HTTP form, which holds the key, is written into ~/.claude.json, never passed on a
    // command line) or, without the command, directly into ~/.claude.json; the Claude app's entry when it is
    // present; telepathy settings when in use. Answers "Claude Code connected" or "Claude connected"; throws
    // SetupRequestFailure with the operator's sentence, EnvironmentWrites::Failure or the file system's error.
    std::string configureClaudeCodeSurface(const std::string& token) const;
    // <home>/.local/share/Jev Domo/bin/<server name>-mcp.sh
    std::filesystem::path claudeCodeLauncherURL() const;
    std::filesystem::path writeClaudeCodeLauncher(const std::optional<std::string>& token) const;
    // The launcher, or none (logged) when it could not be written.
    std::optional<std::filesystem::path> claudeCodeLauncherOrNil(const std::string& token) const;
    ClaudeLauncher::LauncherFacts claudeLauncherFacts() const;
    void writeClaudeJSONManagedServer(const std::filesystem::path& url, const std::string& token) const;
    void writeClaudeDesktopServer(const std::filesystem::path& launcher) const;
    // The Claude app is present: its desktop entry is installed, or its configuration folder exists.
    bool claudeDesktopPresent() const;
    ClaudeDesktopReachState claudeDesktopReachState() const;
    struct ClaudeDesktopAssertion {
        ClaudeDesktopReachState state;
        std::optional<std::string> error;
    };
    // Puts the Claude app's entry back when it is missing, its launcher has gone, or (reason "fix") it was blocked.
    ClaudeDesktopAssertion assertClaudeDesktopEntry(const std::string& reason) const;
    bool claudeDesktopRestartNeeded() const;
    // User defaults jevClaudeNote; true unless it is false.
    bool claudeNoteEnabled() const;
    void refreshClaudeCodeGuidance(const std::string& token) const;
    void removeClaudeNote() const;
    // Claude Code's background settings switched (TelepathyHost) with the long timeout on our ~/.claude.json
    // entry; throws what the steps throw. Runs on the surface queue (or where a connect runs).
    void configureTelepathyHost(bool on) const;
    void configureTelepathyTimeout(bool on, const std::filesystem::path& receipt) const;

private:
    bool writeSurfacesManifest(const Json& manifest) const;
    void configureCodexSurface(const std::string& token) const;
    void configureCursorSurface(const std::string& token) const;
    void configureVSCodeSurface(const std::string& token) const;
    void configureGeminiSurface(const std::string& token) const;
    void configureQwenSurface(const std::string& token) const;
    void configureAnythingLLMSurface(const std::string& token) const;
    void configureCodeWhaleSurface(const std::string& token) const;
    void configureDSHSurface(const std::string& token) const;
    void configureAntigravitySurface(const std::string& token) const;
    void configureOpenCodeSurface(const std::string& token) const;
    // The "mcp" map entry of OpenCode's kind, then the guidance block when a guidance file is given.
    void configureOpenCodeDialect(const std::filesystem::path& config,
                                  const std::optional<std::filesystem::path>& agents, const std::string& label,
                                  const std::string& token) const;
    // CodeWhale's guidance block, and our blocks cleared out of its config.toml and global.md.
    void configureCodeWhaleColdLoad() const;
    // Our block names a Codex configuration may hold: the current server name's, the recorded one's, the retired.
    std::set<std::string> codexConfigMarkers() const;
    bool jsonHasSurfaceServer(const std::filesystem::path& url, const std::string& surface,
                              const std::optional<std::string>& serverName = std::nullopt) const;
    bool claudeDesktopConfigBlank() const;
    ClaudeDesktopReach::Read claudeDesktopRead() const;

    SurfacesCore* core_;
    SurfacesHost* host_;
    // What the Claude app's reach checks remember for the process; shared with the face's watch of the app.
    std::shared_ptr<ClaudeDesktopReach::Memory> claudeReach_;
};

}  // namespace jev
