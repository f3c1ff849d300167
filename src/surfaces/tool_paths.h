#pragma once
// Where the AI tools keep the files that this application edits, on Linux: one table, every path relative to the
// operator's home. A tool's file is named here once and found through this table everywhere else. (A tool of the
// source registry carries its own paths in its registry row.)
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jev::ToolPaths {

enum class ToolFile {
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

struct Row {
    ToolFile file;
    std::string_view relative;
};

// The table, one row per file.
const std::vector<Row>& table();

// The row's path relative to the home, and the absolute path under `home`.
std::string_view relativePath(ToolFile file);
std::filesystem::path url(const std::filesystem::path& home, ToolFile file);

// The instruction files that the application owns whole, named after the server name.
std::filesystem::path vscodeInstructionFile(const std::filesystem::path& home, const std::string& serverName);
std::filesystem::path copilotInstructionFile(const std::filesystem::path& home, const std::string& serverName);

// The file holding a built-in surface's own MCP entry (Claude Code's ~/.claude.json, DeepSeek Harness's patch file
// included); none for the Claude app and for any other id.
std::optional<ToolFile> mcpConfigFile(std::string_view surface);

// The hook settings file of a tool that takes session hooks; none for any other surface.
std::optional<std::filesystem::path> surfaceHooksFile(const std::filesystem::path& home, std::string_view surface);

// Our own folders that tools' entries point at (not other programs' files): the Claude launcher script,
// "<home>/.local/share/Jev Domo/bin/<server name>-mcp.sh".
std::filesystem::path claudeCodeLauncherURL(const std::filesystem::path& home, const std::string& serverName);

}  // namespace jev::ToolPaths
