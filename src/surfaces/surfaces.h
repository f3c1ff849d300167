#pragma once
// The surfaces service: the face of the surface writers that the rest of the application reaches as
// app.surfaces(). It reads the application's facts (the assistant's name, the persona choice, the .env ports,
// the operator's home and the support folder) afresh on every call and hands them to the stateless writers
// (tool_config_files.h, managed_guidance.h, retired_names.h). The connection work (verify, repair, remove a
// surface's whole configuration) comes later; those methods answer as the stand-in did until then.
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/features/surfaces_api.h"
#include "surfaces/claude_desktop_reach.h"
#include "surfaces/claude_launcher.h"
#include "surfaces/hooks.h"
#include "surfaces/managed_guidance.h"
#include "surfaces/tool_paths.h"
#include "surfaces/tool_config_files.h"

namespace jev {

class JevDomoApp;
namespace SourceRegistry {
struct Tool;
}

class Surfaces final : public SurfacesApi {
public:
    explicit Surfaces(JevDomoApp& app);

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
    ManagedGuidance::GuidanceFacts guidanceFacts() const;
    // Where this launch's hooks live and the operator's choices about them: the home, <support>/hooks, the
    // bundle's resources, the .env JEV_DOMO_API_PORT, the assistant and server names, and jevCaptureStopped.
    SurfaceHooks::HookContext hookContext() const;

    // ---- Managed guidance with this install's retired names ----
    std::set<std::string> retiredGuidanceMarkers() const;
    void writeManagedText(const std::filesystem::path& url, const std::string& start, const std::string& end,
                          const std::string& block,
                          unsigned newFileMode = ManagedGuidance::kNewTextFileMode) const;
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
    // Removes Codex server tables of ours that stand outside their block (a block whose start line was lost);
    // writes the file only when that changed it.
    void healCodexConfig() const;
    // DeepSeek Harness's marker lines for the current server name, and the text between them in a file.
    std::pair<std::string, std::string> dshMarkers() const;
    std::optional<std::string> dshManagedBlock(const std::filesystem::path& url) const;

    // ---- SurfacesApi ----
    std::vector<std::string> registrySurfacesWithMcp() const override;
    std::vector<std::string> recordedSurfaces() override;
    std::optional<std::string> recordedServerName(const std::string& surface) override;
    void sweepOwnedGuidanceFiles(const std::set<std::string>& names) override;
    // The connection work's own; until it comes it does what the stand-in did.
    void verifyRecordedSurfaces() override;
    // The launch pass over the tools' hook entries (SurfaceHooks::rewriteStaleHookEntries) with hookContext().
    void rewriteStaleHookEntries() override;
    // Opens the folder of configuration backups, when a writer made it.
    void revealConnectCopies() override;
    // The tools that take session hooks and their hook settings files (ToolPaths::surfaceHooksFile).
    std::optional<std::filesystem::path> surfaceHooksFile(const std::string& surface) override {
        return ToolPaths::surfaceHooksFile(home(), surface);
    }
    // surfaceConfigPresent and removeSurfaceConfig keep SurfacesApi's answers (nothing present, nothing removed)
    // until the connection work replaces them.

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
    std::optional<std::filesystem::path> nativeMcpEntryPath() const;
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
    // Re-asserts the entry whenever the Claude app quits, once access to its file was confirmed.
    void watchClaudeDesktopQuit() const;
    void claudeDesktopReassertAfterQuit() const;
    void handleClaudeDesktopFix() override;
    // User defaults jevClaudeNote; true unless it is false.
    bool claudeNoteEnabled() const;
    void refreshClaudeCodeGuidance(const std::string& token) const;
    void removeClaudeNote() const;
    void answerClaudeNote(std::optional<bool> on) override;
    // The Claude JSON file holds our entry under the name (the current server name when none is given).
    bool claudeRegistrationPresent(const std::filesystem::path& file,
                                   const std::optional<std::string>& serverName = std::nullopt) const;
    // The key written in Claude Code's own configuration (our HTTP entry's header in ~/.claude.json), or none.
    std::optional<std::string> bakedClaudeCodeToken() const;

private:
    std::filesystem::path home() const;
    std::filesystem::path support() const;
    void watchNextClaudeDesktopQuit() const;

    JevDomoApp& app_;
    // What the Claude app's reach checks remember for the process; shared so that late callbacks can tell it went.
    std::shared_ptr<ClaudeDesktopReach::Memory> claudeReach_ = std::make_shared<ClaudeDesktopReach::Memory>();
};

std::unique_ptr<SurfacesApi> makeSurfaces(JevDomoApp& app);

}  // namespace jev
