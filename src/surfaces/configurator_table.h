#pragma once
// What the configurator dispatch decides without touching a file: which writer a surface id runs (the built-in
// ids, matched exactly and in this order, before the tool registry is asked), the sentence each returns, and the
// description of every tool whose MCP entry lives in a JSON map (its file, map, entry shape, the further file it
// backs up and what runs after the entry is written).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "surfaces/writers/json_map_writer.h"
#include "surfaces/tool_paths.h"

namespace jev::Configurator {

enum class Writer { codex, claudeCode, cursor, vscode, gemini, qwen, anythingllm, codewhale, dsh, antigravity, opencode };

struct BuiltIn {
    std::string_view surface;
    Writer writer;
    // The success sentence; empty for Claude Code, whose writer returns its own.
    std::string_view sentence;
};

// The built-in writers in the order the dispatch matches them.
const std::vector<BuiltIn>& builtIns();
// The row of exactly this id (case counts); none for any other.
const BuiltIn* builtIn(std::string_view surface);

// "Unknown surface " + the id.
std::string unknownSurfaceSentence(std::string_view surface);
// The tool's label + " has no MCP config to write".
std::string noMcpConfigSentence(std::string_view label);
// A registry tool's connected note with every "{jev}" replaced by the assistant's name.
std::string connectedNote(std::string_view note, std::string_view assistantName);

// What runs once the JSON entry is written.
enum class FollowUp {
    none,
    hooks,               // the tool's session hooks
    retiredRulesHooks,   // our blocks out of Cursor's retired rule file, then its hooks
    antigravityGuidance, // the guidance block in the further file
};

struct JsonMapTool {
    std::string_view surface;
    ToolPaths::ToolFile config;
    std::string_view mapKey;
    JsonMapWriter::EntryShape shape;
    // Backed up after the configuration file, and the file the follow-up changes (when it changes one).
    std::optional<ToolPaths::ToolFile> further;
    FollowUp followUp = FollowUp::none;
};

// Cursor, Gemini CLI, Qwen Code, AnythingLLM and Antigravity; none for any other id (OpenCode and the registry's
// tools go through the OpenCode dialect, the other built-ins have writers of their own).
const JsonMapTool* jsonMapTool(std::string_view surface);

}  // namespace jev::Configurator
