#include "surfaces/tool_paths.h"

#include <stdexcept>
#include <utility>

namespace jev::ToolPaths {

namespace fs = std::filesystem;

const std::vector<Row>& table() {
    static const std::vector<Row> rows = {
        {ToolFile::codexConfig, ".codex/config.toml"},
        {ToolFile::codexAgents, ".codex/AGENTS.md"},
        {ToolFile::codexHooks, ".codex/hooks.json"},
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
        {ToolFile::codexSessions, ".codex/sessions"},
        {ToolFile::codexArchivedSessions, ".codex/archived_sessions"},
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

std::string_view relativePath(ToolFile file) {
    for (const Row& row : table())
        if (row.file == file) return row.relative;
    throw std::logic_error("tool file without a row in the table");
}

fs::path url(const fs::path& home, ToolFile file) { return home / relativePath(file); }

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

std::optional<fs::path> surfaceHooksFile(const fs::path& home, std::string_view surface) {
    if (surface == "claude-code") return url(home, ToolFile::claudeSettings);
    if (surface == "codex") return url(home, ToolFile::codexHooks);
    if (surface == "gemini") return url(home, ToolFile::geminiSettings);
    if (surface == "qwen") return url(home, ToolFile::qwenSettings);
    if (surface == "cursor") return url(home, ToolFile::cursorHooks);
    return std::nullopt;
}

fs::path claudeCodeLauncherURL(const fs::path& home, const std::string& serverName) {
    return home / ".local" / "share" / "Jev Domo" / "bin" / (serverName + "-mcp.sh");
}

}  // namespace jev::ToolPaths
