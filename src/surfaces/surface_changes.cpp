/*
 * Lists, for each tool, the files that connecting it changes and says in plain words what goes
 * into each. A private table picks the rows for a surface, still holding placeholders; the public
 * row function fills in the assistant's name, and the view gathers the results into one group per
 * available surface. Built-in tools have their own branches, while the others are derived from the
 * source registry. Everything here only describes changes; no file is read or written.
 */
#include "surfaces/surface_changes.h"

#include "app/text.h"
#include "surfaces/source_registry.h"
#include "surfaces/tool_names.h"
#include "surfaces/tool_paths.h"

namespace jev::SurfaceChanges {

namespace {

using ToolPaths::ToolFile;

// These sentences are shared by several tools, so a change of wording shows up for each of them.
// "{jev}" is filled in later, by rows().
constexpr const char* kSection = "A short section telling new sessions where your memory is";
constexpr const char* kHooks = "Hooks that wake {jev} when a session starts and keep the conversation when it ends";
constexpr const char* kConnection = "{jev}'s connection";
// For tools whose connection and hooks live in one settings file, so that the file gets a single
// row instead of two with the same path.
constexpr const char* kBoth =
    "{jev}'s connection, and hooks that wake {jev} when a session starts and keep the conversation when it ends";

std::string shown(ToolFile file) { return ToolPaths::shownPath(file); }
std::string shownIn(ToolFile folder, const std::string& file) { return shown(folder) + "/" + file; }

// Returns fresh rows by value, which lets the caller rewrite the placeholders in place. The order
// of the rows here is the order in which they are shown.
std::vector<Row> table(const std::string& surface, bool claudeDesktop) {
    if (surface == "claude-code") {
        std::vector<Row> out{{shown(ToolFile::claudeGuidance), kSection},
                             {shown(ToolFile::claudeSettings), kHooks},
                             {shown(ToolFile::claudeJson), "{jev}'s connection, for Claude Code"}};
        // The desktop app has a configuration file of its own, listed only when the caller says
        // so; the flag changes nothing for the other surfaces.
        if (claudeDesktop) out.push_back({shown(ToolFile::claudeDesktopConfig), "{jev}'s connection, for the Claude app"});
        return out;
    }
    if (surface == "codex")
        return {{shown(ToolFile::codexAgents), kSection}, {shown(ToolFile::codexHooks), kHooks}, {shown(ToolFile::codexConfig), kConnection}};
    if (surface == "cursor") return {{shown(ToolFile::cursorHooks), kHooks}, {shown(ToolFile::cursorMcp), kConnection}};
    if (surface == "vscode")
        return {{shownIn(ToolFile::vscodePromptsFolder, "{name}-jev.instructions.md"), "A short note telling Copilot where your memory is"},
                {shown(ToolFile::vscodeMcp), "{jev}'s connection, for VS Code"},
                {shownIn(ToolFile::copilotInstructionsFolder, "{name}-jev.instructions.md"),
                 "The same note, for Copilot sessions and the Copilot CLI"},
                {shown(ToolFile::copilotMcp), "{jev}'s connection, for Copilot sessions and the Copilot CLI"}};
    if (surface == "gemini") return {{shown(ToolFile::geminiSettings), kBoth}};
    if (surface == "qwen") return {{shown(ToolFile::qwenSettings), kBoth}};
    if (surface == "anythingllm") return {{shown(ToolFile::anythingllmMcp), kConnection}};
    if (surface == "codewhale") return {{shown(ToolFile::codewhaleGuidance), kSection}, {shown(ToolFile::codewhaleMcp), kConnection}};
    if (surface == "antigravity") return {{shown(ToolFile::geminiGuidance), kSection}, {shown(ToolFile::antigravityMcp), kConnection}};
    if (surface == "opencode") return {{shown(ToolFile::opencodeGuidance), kSection}, {shown(ToolFile::opencodeConfig), kConnection}};
    if (surface == "dsh") return {{shown(ToolFile::dshPatch), kConnection}};
    // Reached only by ids without a branch above. A registry tool gets its rows from its MCP
    // description, so a new registry row needs no change here, whereas a new built-in tool needs
    // its own branch.
    const SourceRegistry::Tool* tool = SourceRegistry::tool(surface);
    // An unknown surface, or one without an MCP description, gives no rows, and view() then leaves
    // it out.
    if (!tool || !tool->mcp) return {};
    std::vector<Row> out;
    // Registry paths are relative to the home folder, hence the "~/" in front. For "kilo" this
    // gives ~/.config/kilo/AGENTS.md with the section text, then ~/.config/kilo/kilo.json with the
    // connection text.
    if (tool->mcp->guidancePath) out.push_back({"~/" + *tool->mcp->guidancePath, kSection});
    out.push_back({"~/" + tool->mcp->configPath, kConnection});
    return out;
}

}  // namespace

std::vector<Row> rows(const std::string& surface, const std::string& assistantName, bool claudeDesktop) {
    const std::string name = effectiveJevName(assistantName);
    const std::string slug = slugify(name);
    std::vector<Row> out = table(surface, claudeDesktop);
    for (auto& row : out) {
        // Paths take the slug because the mark is part of a file name, while the sentence below
        // takes the name as people read it.
        replaceAll(row.path, "{name}", slug);
        replaceAll(row.what, "{jev}", name);
    }
    return out;
}

SurfaceChangesView view(const std::vector<std::string>& availableSurfaces, const std::string& assistantName,
                        bool claudeDesktop) {
    SurfaceChangesView out{effectiveJevName(assistantName), {}};
    for (const auto& surface : availableSurfaces) {
        std::vector<Row> surfaceRows = rows(surface, assistantName, claudeDesktop);
        // A group without rows would be a heading with nothing under it.
        if (surfaceRows.empty()) continue;
        // The rows are moved, so surfaceRows must not be used after this. "claude-code" is headed
        // "Claude" because its rows can cover the desktop app as well as Claude Code.
        out.groups.push_back(
            {surface, surface == "claude-code" ? std::string("Claude") : setupToolName(surface), std::move(surfaceRows)});
    }
    return out;
}

}  // namespace jev::SurfaceChanges
