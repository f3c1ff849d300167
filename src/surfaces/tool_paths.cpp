/*
 * Resolves a tool's file to its place on disk: a ToolFile is looked up in one static table, and
 * its relative path is joined to the operator's home or to Codex's own folder. The functions that
 * name instruction files, hook files and history folders go through url, so a changed row reaches
 * them too. CODEX_HOME is the one outside input, and it moves the Codex rows only. A second set of
 * static tables tells where an installed tool can be recognised. Nothing here creates or writes a
 * file; only the Codex folder functions look at the disk.
 */
#include "surfaces/tool_paths.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace jev::ToolPaths {

namespace fs = std::filesystem;

// A row without a third value is relative to the home, the default of Row::base. Relative paths
// must not begin with "/", because joining an absolute path to a base drops the base. Each
// ToolFile needs a row here, since rowOf throws for one that has none.
const std::vector<Row>& table() {
    static const std::vector<Row> rows = {
        {ToolFile::codexFolder, "", Base::codexHome},
        {ToolFile::codexConfig, "config.toml", Base::codexHome},
        {ToolFile::codexAgents, "AGENTS.md", Base::codexHome},
        {ToolFile::codexHooks, "hooks.json", Base::codexHome},
        {ToolFile::claudeJson, ".claude.json"},
        {ToolFile::claudeGuidance, ".claude/CLAUDE.md"},
        {ToolFile::claudeSettings, ".claude/settings.json"},
        {ToolFile::claudeDesktopConfig, ".config/Claude/claude_desktop_config.json"},
        {ToolFile::cursorMcp, ".cursor/mcp.json"},
        {ToolFile::cursorRetiredRules, ".cursor/rules/jev-domo.mdc"},
        {ToolFile::cursorHooks, ".cursor/hooks.json"},
        {ToolFile::geminiSettings, ".gemini/settings.json"},
        {ToolFile::geminiGuidance, ".gemini/GEMINI.md"},
        {ToolFile::antigravityMcp, ".gemini/config/mcp_config.json"},
        {ToolFile::qwenSettings, ".qwen/settings.json"},
        {ToolFile::anythingllmMcp, ".config/anythingllm-desktop/storage/plugins/anythingllm_mcp_servers.json"},
        {ToolFile::opencodeConfig, ".config/opencode/opencode.json"},
        {ToolFile::opencodeGuidance, ".config/opencode/AGENTS.md"},
        {ToolFile::vscodeMcp, ".config/Code/User/mcp.json"},
        {ToolFile::vscodePromptsFolder, ".config/Code/User/prompts"},
        {ToolFile::copilotMcp, ".copilot/mcp-config.json"},
        {ToolFile::copilotInstructionsFolder, ".copilot/instructions"},
        {ToolFile::codewhaleMcp, ".codewhale/mcp.json"},
        {ToolFile::codewhaleGuidance, ".codewhale/AGENTS.md"},
        {ToolFile::codewhaleGlobal, ".codewhale/global.md"},
        {ToolFile::codewhaleConfig, ".codewhale/config.toml"},
        {ToolFile::dshPatch, ".dsh/cordis.patch.yml"},
        {ToolFile::codexSessions, "sessions", Base::codexHome},
        {ToolFile::codexArchivedSessions, "archived_sessions", Base::codexHome},
        {ToolFile::claudeProjects, ".claude/projects"},
        {ToolFile::cursorProjects, ".cursor/projects"},
        {ToolFile::antigravityBrain, ".gemini/antigravity/brain"},
        {ToolFile::codewhaleStateDB, ".codewhale/state.db"},
        {ToolFile::deepseekStateDB, ".deepseek/state.db"},
        {ToolFile::opencodeDB, ".local/share/opencode/opencode.db"},
        {ToolFile::vscodeWorkspaceStorage, ".config/Code/User/workspaceStorage"},
        {ToolFile::vscodeEmptyWindowChatSessions, ".config/Code/User/globalStorage/emptyWindowChatSessions"},
        {ToolFile::obsidianVaultList, ".config/obsidian/obsidian.json"},
        {ToolFile::obsidianFlatpakVaultList, ".var/app/md.obsidian.Obsidian/config/obsidian/obsidian.json"},
    };
    return rows;
}

namespace {

// A linear search in which the first matching row wins. A missing row is a programming error and
// not a state of the operator's machine, hence logic_error and not an empty result.
const Row& rowOf(ToolFile file) {
    for (const Row& row : table())
        if (row.file == file) return row;
    throw std::logic_error("tool file without a row in the table");
}

// CODEX_HOME as Codex reads it: unset and empty are the same, anything else is a path.
std::optional<std::string> codexHomeValue() {
    // Read again at each call and never cached, so paths worked out before and after a change of
    // the variable can differ.
    const char* value = std::getenv("CODEX_HOME");
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// The empty case is kept apart because joining an empty path would add a trailing slash:
// "/srv/codex" would become "/srv/codex/", which compares as a different path.
fs::path below(const fs::path& base, std::string_view relative) { return relative.empty() ? base : base / relative; }

}  // namespace

// With CODEX_HOME set, `home` plays no part in the result; shownPath relies on this. With the
// value "work/codex" and the working folder /srv, the result is /srv/work/codex, or the target
// when that is a link.
fs::path codexHome(const fs::path& home) {
    const auto value = codexHomeValue();
    if (!value) return home / ".codex";
    std::error_code ec;
    // canonical succeeds only for a path that exists, and it follows links. It also accepts a
    // plain file, so a caller that needs a folder has to ask codexHomeProblem as well.
    if (fs::path resolved = fs::canonical(*value, ec); !ec) return resolved;
    // Not there: the path Codex would have looked at, which holds nothing to read.
    fs::path absolute = fs::absolute(*value, ec);
    // Resolves "." and ".." by text alone, as there is nothing on disk to follow. If even the
    // absolute path cannot be formed, the value is passed on as it was set.
    return ec ? fs::path(*value) : absolute.lexically_normal();
}

std::optional<std::string> codexHomeProblem() {
    const auto value = codexHomeValue();
    if (!value) return std::nullopt;
    std::error_code ec;
    // The error code keeps this from throwing: a path that cannot be examined gives false and is
    // reported like a missing one. A link to a folder counts as a folder.
    if (fs::is_directory(*value, ec)) return std::nullopt;
    return "CODEX_HOME points to \"" + *value + "\", which is not a folder, so Codex cannot use it either.";
}

std::string_view relativePath(ToolFile file) { return rowOf(file).relative; }

// Only the Codex rows ask for Codex's folder, so an odd CODEX_HOME cannot disturb the path of
// another tool. The result is not checked for existence.
fs::path url(const fs::path& home, ToolFile file) {
    const Row& row = rowOf(file);
    return below(row.base == Base::codexHome ? codexHome(home) : home, row.relative);
}

// For codexConfig this gives "~/.codex/config.toml" without CODEX_HOME, and
// "/srv/codex/config.toml" when it names the existing folder /srv/codex.
std::string shownPath(ToolFile file) {
    const Row& row = rowOf(file);
    if (row.base == Base::home) return "~/" + std::string(row.relative);
    // An empty home is enough here, because codexHome does not use it once CODEX_HOME has a value.
    if (codexHomeValue()) return below(codexHome(fs::path()), row.relative).string();
    return below("~/.codex", row.relative).string();
}

// The server name becomes part of the file name, so two server names never share a file: "work"
// gives "work-jev.instructions.md" in the prompts folder.
fs::path vscodeInstructionFile(const fs::path& home, const std::string& serverName) {
    return url(home, ToolFile::vscodePromptsFolder) / (serverName + "-jev.instructions.md");
}

fs::path copilotInstructionFile(const fs::path& home, const std::string& serverName) {
    return url(home, ToolFile::copilotInstructionsFolder) / (serverName + "-jev.instructions.md");
}

std::optional<ToolFile> mcpConfigFile(std::string_view surface) {
    static const std::vector<std::pair<std::string_view, ToolFile>> files = {
        {"codex", ToolFile::codexConfig},         {"claude-code", ToolFile::claudeJson},
        {"cursor", ToolFile::cursorMcp},          {"vscode", ToolFile::vscodeMcp},
        {"gemini", ToolFile::geminiSettings},     {"qwen", ToolFile::qwenSettings},
        {"anythingllm", ToolFile::anythingllmMcp}, {"codewhale", ToolFile::codewhaleMcp},
        {"dsh", ToolFile::dshPatch},              {"antigravity", ToolFile::antigravityMcp},
        {"opencode", ToolFile::opencodeConfig},
    };
    for (const auto& [id, file] : files)
        if (id == surface) return file;
    return std::nullopt;
}

// For gemini and qwen this is the same file that mcpConfigFile names, so a change to the hooks
// must keep the MCP entries in it, and the other way round. Claude Code, Codex and Cursor keep the
// two in separate files.
std::optional<fs::path> surfaceHooksFile(const fs::path& home, std::string_view surface) {
    if (surface == "claude-code") return url(home, ToolFile::claudeSettings);
    if (surface == "codex") return url(home, ToolFile::codexHooks);
    if (surface == "gemini") return url(home, ToolFile::geminiSettings);
    if (surface == "qwen") return url(home, ToolFile::qwenSettings);
    if (surface == "cursor") return url(home, ToolFile::cursorHooks);
    return std::nullopt;
}

// The rows are filled by position in the order of InstallPlaces, so an empty pair of braces holds
// the place of a skipped list; leaving one out would shift the later lists into the wrong fields.
// Gemini is recognised by its settings file and not by the .gemini folder, which also holds
// Antigravity's files. The pointer leads into a static table that never changes, so it stays valid
// and the caller must not free it.
const InstallPlaces* installPlaces(std::string_view surface) {
    using CD = InstallPlaces::ClaudeDesktop;
    // Desktop entry ids are those of the tools' Linux packages (deb and rpm, then Flatpak, then Snap, whose exported
    // entries are named "<snap>_<app>.desktop"); the absolute folders are where those packages install.
    static const std::vector<std::pair<std::string_view, InstallPlaces>> rows = {
        {"claude-code", {{"claude-desktop.desktop", "com.anthropic.claudefordesktop.desktop"}, {"claude"}, {".claude"}, {}, {},
                         CD::withFullAccess}},
        {"claude-desktop", {{}, {}, {}, {}, {}, CD::always}},
        {"codex", {{"codex.desktop", "com.openai.codex.desktop"}, {"codex"}, {}, {ToolFile::codexFolder}}},
        {"cursor", {{"cursor.desktop", "co.anysphere.cursor.desktop", "cursor_cursor.desktop"}, {"cursor"}, {".cursor"}}},
        {"vscode", {{"code.desktop", "com.visualstudio.code.desktop", "code_code.desktop"}, {}, {"/usr/share/code", "/snap/code/current"},
                    {}, {".config/Code"}}},
        {"gemini", {{}, {"gemini"}, {".gemini/settings.json"}}},
        {"qwen", {{}, {"qwen"}, {".qwen/settings.json"}}},
        {"ollama", {{}, {"ollama"}, {"/usr/bin/ollama", "/usr/local/bin/ollama", "/usr/share/ollama"}}},
        {"codewhale", {{}, {"codewhale"}, {".codewhale"}}},
        {"dsh", {{}, {"dsh"}, {".dsh"}}},
        {"antigravity", {{"antigravity.desktop", "com.google.antigravity.desktop"}, {"antigravity"}, {".gemini/antigravity"}}},
        {"anythingllm", {{"anythingllm-desktop.desktop", "anythingllm.desktop"}, {}, {"/opt/AnythingLLM", "/opt/anythingllm-desktop"},
                         {}, {".config/anythingllm-desktop"}}},
        {"opencode", {{"opencode-desktop.desktop", "ai.opencode.desktop.desktop"}, {"opencode"},
                      {".config/opencode", ".local/share/opencode"}}},
    };
    for (const auto& [id, places] : rows)
        if (id == surface) return &places;
    return nullptr;
}

// Kept apart from the rows above because two of them refer to it through their claudeDesktop
// value: "claude-desktop" always, "claude-code" with full access only.
const InstallPlaces& claudeDesktopPlaces() {
    static const InstallPlaces places = {{"claude-desktop.desktop", "com.anthropic.claudefordesktop.desktop"},
                                         {},
                                         {"/usr/lib/claude-desktop", "/opt/Claude"},
                                         {ToolFile::claudeDesktopConfig}};
    return places;
}

std::vector<std::pair<std::string, fs::path>> protectedHistoryFolders(const fs::path& home) {
    // The VS Code entry is the parent of mcp.json, the User folder, because its chats lie in two
    // branches below it, workspaceStorage and globalStorage. The Codex entry follows CODEX_HOME
    // through url.
    return {{"Claude Code", url(home, ToolFile::claudeProjects)},
            {"Cursor", url(home, ToolFile::cursorProjects)},
            {"Codex", url(home, ToolFile::codexSessions)},
            {"Antigravity", url(home, ToolFile::antigravityBrain)},
            {"VS Code", url(home, ToolFile::vscodeMcp).parent_path()}};
}

// The folder name "Jev Domo" contains a space, so the path needs quoting wherever it becomes part
// of a shell command.
fs::path claudeCodeLauncherURL(const fs::path& home, const std::string& serverName) {
    return home / ".local" / "share" / "Jev Domo" / "bin" / (serverName + "-mcp.sh");
}

}  // namespace jev::ToolPaths
