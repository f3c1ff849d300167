/*
 * Holds the fixed table of tools described by data and answers lookups on it by surface id, by
 * source id or by the presence of an MCP description. The lookups scan the one static table and
 * hand out pointers into it, or build small lists and maps from it on each call. Built-in surfaces
 * are not rows, so the lookups find nothing for them; only the display name covers both kinds.
 */
#include "surfaces/source_registry.h"

namespace jev::SourceRegistry {

const std::vector<std::string>& builtInSurfaceIDs() {
    static const std::vector<std::string> ids = {"codex",       "claude-code", "cursor", "vscode",
                                                 "gemini",      "qwen",        "anythingllm", "codewhale",
                                                 "dsh",         "antigravity", "opencode"};
    return ids;
}

const std::vector<Tool>& tools() {
    // The lambda runs once, on the first call. The table is const and static, so its rows never
    // move and pointers to them stay good for later callers.
    static const std::vector<Tool> table = [] {
        Tool kilo;
        kilo.surface = "kilo";
        kilo.sourceID = "kilo-history";
        kilo.label = "Kilo Code";
        kilo.homepage = "https://kilocode.ai";
        kilo.historyFormat = HistoryFormat::opencodeSqlite;
        kilo.historyPath = ".local/share/kilo/kilo.db";
        // The "{jev}" mark is stored as it stands; the registry does not fill in the assistant's
        // name, so whoever shows the text has to.
        kilo.historyDetail = "Kilo Code sessions {jev} can preserve.";
        kilo.importsFrom = "Imports your Kilo Code sessions from ~/.local/share/kilo/kilo.db.";
        kilo.executables = {"kilo"};
        kilo.installMarkers = {".config/kilo", ".local/share/kilo"};
        kilo.cacheName = "kilo-cache";
        McpSpec mcp;
        mcp.dialect = McpDialect::opencode;
        mcp.configPath = ".config/kilo/kilo.json";
        mcp.guidancePath = ".config/kilo/AGENTS.md";
        mcp.detail = "Add this Jev as an MCP server in Kilo Code's config.";
        mcp.amends =
            "Adds {jev}'s MCP server to ~/.config/kilo/kilo.json (under the mcp map) and a guidance note to "
            "~/.config/kilo/AGENTS.md.";
        mcp.connectedNote =
            "Kilo Code connected. Restart kilo, or reload VS Code, to load the tools (it reads its config at "
            "startup).";
        // This copies the description, so every field of mcp must be set before this line; a later
        // change to mcp would not reach the row.
        kilo.mcp = mcp;
        kilo.launch = Launch{Launch::Kind::app, "Visual Studio Code"};
        // A new row belongs in this list, with a surface and a source id of its own: the lookups
        // return the first match, so a second row with the same id would not be found.
        return std::vector<Tool>{kilo};
    }();
    return table;
}

const Tool* tool(std::string_view surface) {
    for (const Tool& t : tools())
        if (t.surface == surface) return &t;
    return nullptr;
}

const Tool* toolForSource(std::string_view sourceID) {
    for (const Tool& t : tools())
        if (t.sourceID == sourceID) return &t;
    return nullptr;
}

std::map<std::string, std::string> historySourceToSurface() {
    std::map<std::string, std::string> map;
    // Assignment by key means that of two rows sharing a source id the later one would win here,
    // while toolForSource returns the earlier.
    for (const Tool& t : tools()) map[t.sourceID] = t.surface;
    return map;
}

std::vector<std::string> surfacesWithMcp() {
    std::vector<std::string> ids;
    for (const Tool& t : tools())
        if (t.mcp) ids.push_back(t.surface);
    return ids;
}

std::string displayName(std::string_view surface) {
    static const std::vector<std::pair<std::string_view, std::string_view>> names = {
        {"codex", "Codex"},         {"claude-code", "Claude"},     {"cursor", "Cursor"},
        {"vscode", "VS Code"},      {"gemini", "Gemini CLI"},      {"qwen", "Qwen Code"},
        {"anythingllm", "AnythingLLM"}, {"codewhale", "CodeWhale"}, {"antigravity", "Antigravity"},
        {"opencode", "OpenCode"},   {"dsh", "DeepSeek Harness"},
    };
    // Built-in names are tried first, then the registry label, then the id: "gemini" gives "Gemini
    // CLI", "kilo" gives "Kilo Code", and an unknown "foo" comes back as "foo".
    for (const auto& [id, name] : names)
        if (id == surface) return std::string(name);
    if (const Tool* t = tool(surface)) return t->label;
    return std::string(surface);
}

const McpSpec* mcpSpec(std::string_view surface) {
    const Tool* found = tool(surface);
    // The pointer leads to the value inside the row's optional, so it lasts as long as the table;
    // null stands for an unknown surface as well as for a row without MCP.
    return found && found->mcp ? &*found->mcp : nullptr;
}

}  // namespace jev::SourceRegistry
