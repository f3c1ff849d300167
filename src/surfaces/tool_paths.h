#pragma once
// Where the AI tools keep the files that this application edits, on Linux: one table, every path relative to the
// operator's home, or (Codex's files) to Codex's own folder. A tool's file is named here once and found through
// this table everywhere else. (A tool of the source registry carries its own paths in its registry row.)
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jev::ToolPaths {

enum class ToolFile {
    codexFolder,          // Codex's own folder itself
    codexConfig,          // Codex: MCP server block (TOML)
    codexAgents,          // Codex: guidance
    codexHooks,           // Codex: hook settings
    claudeJson,           // Claude Code: MCP servers
    claudeGuidance,       // Claude Code: CLAUDE.md
    claudeSettings,       // Claude Code: settings with hooks and env
    claudeDesktopConfig,  // the Claude desktop app
    cursorMcp,
    cursorRetiredRules,   // a rule file that older versions wrote; only ever cleaned
    cursorHooks,
    geminiSettings,       // Gemini CLI: MCP servers and hooks
    geminiGuidance,       // GEMINI.md, also Antigravity's guidance
    antigravityMcp,
    qwenSettings,
    anythingllmMcp,
    opencodeConfig,
    opencodeGuidance,
    vscodeMcp,
    vscodePromptsFolder,  // VS Code's user instruction files
    copilotMcp,
    copilotInstructionsFolder,
    codewhaleMcp,
    codewhaleGuidance,
    codewhaleGlobal,
    codewhaleConfig,
    dshPatch,             // DeepSeek Harness: YAML patch file
    // Where the tools keep their chat history (read only, never written).
    codexSessions,                  // Codex: session transcripts, by date
    codexArchivedSessions,
    claudeProjects,                 // Claude Code: transcripts, by project
    cursorProjects,
    antigravityBrain,               // Antigravity: one folder per conversation
    codewhaleStateDB,               // CodeWhale's SQLite database, and the one of its earlier name
    deepseekStateDB,
    opencodeDB,
    vscodeWorkspaceStorage,         // VS Code: <workspace>/chatSessions/<session>.jsonl
    vscodeEmptyWindowChatSessions,  // VS Code: chat sessions of windows without a workspace
    // Obsidian's list of vaults, and the one of its Flatpak build (read only).
    obsidianVaultList,
    obsidianFlatpakVaultList,
};

// What a row's path is relative to.
enum class Base {
    home,       // the operator's home
    codexHome,  // Codex's folder (codexHome below)
};

struct Row {
    ToolFile file;
    std::string_view relative;  // empty: the base folder itself
    Base base = Base::home;
};

// The table, one row per file.
const std::vector<Row>& table();

// Codex's folder, where Codex reads config.toml, AGENTS.md and hooks.json and keeps its sessions. Codex takes it
// from CODEX_HOME when that is set to anything but the empty text (a value of blanks included): a relative value
// counts from the working folder (this application's, as it would for a Codex started where this application was),
// links are followed. CODEX_HOME wins over the operator's home (JEV_DOMO_HOME_DIR included), as it does for Codex;
// without it the folder is <home>/.codex.
std::filesystem::path codexHome(const std::filesystem::path& home);
// Codex refuses to start when CODEX_HOME names no folder: the sentence saying so, so that nothing is written where
// Codex would never look; none when CODEX_HOME is unset, empty or names a folder.
std::optional<std::string> codexHomeProblem();

// The row's path relative to its base, and the absolute path (under `home`, or under Codex's folder).
std::string_view relativePath(ToolFile file);
std::filesystem::path url(const std::filesystem::path& home, ToolFile file);
// The path as the operator reads it: "~/" and the path relative to the home; a Codex file under a CODEX_HOME
// folder is shown by its absolute path.
std::string shownPath(ToolFile file);

// The instruction files that the application owns whole, named after the server name.
std::filesystem::path vscodeInstructionFile(const std::filesystem::path& home, const std::string& serverName);
std::filesystem::path copilotInstructionFile(const std::filesystem::path& home, const std::string& serverName);

// The file holding a built-in surface's own MCP entry (Claude Code's ~/.claude.json, DeepSeek Harness's patch file
// included); none for the Claude app and for any other id.
std::optional<ToolFile> mcpConfigFile(std::string_view surface);

// The hook settings file of a tool that takes session hooks; none for any other surface.
std::optional<std::filesystem::path> surfaceHooksFile(const std::filesystem::path& home, std::string_view surface);

// ---- Where a tool shows that it is installed ----
// The places are tried in this order and the first that is there answers: the tool's application (its desktop
// entries, looked up the way the desktop finds them), its program (on the search path, then the usual program
// folders), its paths, then, only with full folder access, its other application data. A path is relative to the
// operator's home unless it begins with "/": an application installed for the whole system is looked for where its
// packages put it, never under the operator's home.
struct InstallPlaces {
    std::vector<std::string_view> desktopEntries{};
    std::vector<std::string_view> programs{};
    std::vector<std::string_view> paths{};
    std::vector<ToolFile> files{};  // further paths of the table above (Codex's folder, wherever CODEX_HOME puts it)
    std::vector<std::string_view> fullAccessPaths{};
    // The Claude desktop application's places (claudeDesktopPlaces) count too: with full access only, or (the
    // desktop application itself) always.
    enum class ClaudeDesktop { no, withFullAccess, always } claudeDesktop = ClaudeDesktop::no;
};
// The places of a built-in surface id; none for any other id (a registry tool carries its own markers).
const InstallPlaces* installPlaces(std::string_view surface);
// The Claude desktop application: its desktop entries, its system install folders, its configuration file.
const InstallPlaces& claudeDesktopPlaces();

// The history folders whose listing the application may be refused, as (label, folder) in survey order.
std::vector<std::pair<std::string, std::filesystem::path>> protectedHistoryFolders(const std::filesystem::path& home);

// Our own folders that tools' entries point at (not other programs' files): the Claude launcher script,
// "<home>/.local/share/Jev Domo/bin/<server name>-mcp.sh".
std::filesystem::path claudeCodeLauncherURL(const std::filesystem::path& home, const std::string& serverName);

}  // namespace jev::ToolPaths
