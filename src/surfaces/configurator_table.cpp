/*
 * Holds the fixed tables that lead from a surface id to its writer, its success sentence and, for
 * tools configured through a JSON map, the file, key and entry shape to write. Both lookups scan
 * their rows in order and return a pointer into a static table, or null for an id that is not
 * listed. The tables are const and live until the program ends, so callers may keep those
 * pointers.
 */
#include "surfaces/configurator_table.h"

namespace jev::Configurator {

using ToolPaths::ToolFile;
using JsonMapWriter::EntryShape;

const std::vector<BuiltIn>& builtIns() {
    // Values are matched to BuiltIn's fields by position. The string views point to literals; a
    // row given a temporary string would be left dangling.
    static const std::vector<BuiltIn> rows = {
        {"codex", Writer::codex,
         "Codex connected. In Codex, run /hooks once and trust Jev's hooks so session capture can run."},
        {"claude-code", Writer::claudeCode, ""},
        {"cursor", Writer::cursor, "Cursor connected"},
        {"vscode", Writer::vscode, "VS Code connected"},
        {"gemini", Writer::gemini, "Gemini CLI connected"},
        {"qwen", Writer::qwen, "Qwen Code connected"},
        {"anythingllm", Writer::anythingllm, "AnythingLLM connected"},
        {"codewhale", Writer::codewhale, "CodeWhale connected"},
        {"dsh", Writer::dsh,
         "DeepSeek Harness connected. Restart dsh to load the tools (it reads its config at startup)."},
        {"antigravity", Writer::antigravity,
         "Antigravity connected. Quit and reopen AntiGravity to load it (it reads its MCP config at startup)."},
        {"opencode", Writer::opencode,
         "OpenCode connected. Restart opencode to load the tools (it reads its config at startup)."},
    };
    return rows;
}

const BuiltIn* builtIn(std::string_view surface) {
    for (const BuiltIn& row : builtIns())
        if (row.surface == surface) return &row;
    return nullptr;
}

std::string unknownSurfaceSentence(std::string_view surface) { return "Unknown surface " + std::string(surface); }

std::string noMcpConfigSentence(std::string_view label) { return std::string(label) + " has no MCP config to write"; }

// The search moves on in `note` past each placeholder and does not look at inserted text, so a
// name that itself holds "{jev}" cannot cause a loop. "{jev} is on" with "Ann" gives "Ann is on".
std::string connectedNote(std::string_view note, std::string_view assistantName) {
    static constexpr std::string_view placeholder = "{jev}";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = note.find(placeholder, from)) != std::string_view::npos; from = at + placeholder.size())
        out.append(note.substr(from, at - from)).append(assistantName);
    // Without a placeholder `from` is still 0 and the whole note is copied; when the note ends in
    // one, this adds an empty piece.
    return out.append(note.substr(from));
}

const JsonMapTool* jsonMapTool(std::string_view surface) {
    // Antigravity's further file is the Gemini guidance file, although the gemini row itself names
    // no further file.
    static const std::vector<JsonMapTool> rows = {
        {"cursor", ToolFile::cursorMcp, "mcpServers", EntryShape::httpTyped, ToolFile::cursorRetiredRules,
         FollowUp::retiredRulesHooks},
        {"gemini", ToolFile::geminiSettings, "mcpServers", EntryShape::httpUrl, std::nullopt, FollowUp::hooks},
        {"qwen", ToolFile::qwenSettings, "mcpServers", EntryShape::httpUrl, std::nullopt, FollowUp::hooks},
        {"anythingllm", ToolFile::anythingllmMcp, "mcpServers", EntryShape::streamable, std::nullopt, FollowUp::none},
        {"antigravity", ToolFile::antigravityMcp, "mcpServers", EntryShape::serverUrl, ToolFile::geminiGuidance,
         FollowUp::antigravityGuidance},
    };
    for (const JsonMapTool& row : rows)
        if (row.surface == surface) return &row;
    return nullptr;
}

}  // namespace jev::Configurator
