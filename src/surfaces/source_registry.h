#pragma once
// The tool registry: tools described by data, one row each, naming everything needed to detect a tool, import its
// history, connect it to the MCP endpoint and open it. Adding a tool of a known kind is adding a row. The tools
// that are written one by one (the built-in surface ids) are not rows here.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jev::SourceRegistry {

enum class HistoryFormat { opencodeSqlite };
// The shape of the tool's MCP entry: `opencode` is the "mcp" map entry of OpenCode.
enum class McpDialect { opencode };

struct McpSpec {
    McpDialect dialect = McpDialect::opencode;
    std::string configPath;                   // relative to the operator's home
    std::optional<std::string> guidancePath;  // relative to the operator's home
    std::string detail;
    std::string amends;         // "{jev}" stands for the assistant's name
    std::string connectedNote;  // "{jev}" stands for the assistant's name
};

struct Launch {
    enum class Kind { terminal, app };
    Kind kind = Kind::app;
    std::string value;  // the command to run in a terminal, or the application's name
};

struct Tool {
    std::string surface;
    std::string sourceID;
    std::string label;
    std::string homepage;
    HistoryFormat historyFormat = HistoryFormat::opencodeSqlite;
    std::string historyPath;  // relative to the operator's home
    std::string historyDetail;
    std::string importsFrom;
    std::vector<std::string> executables;
    std::vector<std::string> installMarkers;  // relative to the operator's home
    std::string cacheName;
    std::optional<McpSpec> mcp;
    std::optional<Launch> launch;
};

// The surface ids whose writers are built in, in the order they are matched (before any registry row).
const std::vector<std::string>& builtInSurfaceIDs();

// The table, built once (safe when several threads ask at once), read-only afterwards.
const std::vector<Tool>& tools();
const Tool* tool(std::string_view surface);
const Tool* toolForSource(std::string_view sourceID);
// The MCP description of the registry tool with this surface id; none when there is no such tool or it has none.
const McpSpec* mcpSpec(std::string_view surface);
// From every tool's source id to its surface id, computed from the table on every call.
std::map<std::string, std::string> historySourceToSurface();
// Surface ids of the tools that have an MCP description, in table order.
std::vector<std::string> surfacesWithMcp();

// The tool's display name: the built-in names, a registry tool's label, else the id itself.
std::string displayName(std::string_view surface);

}  // namespace jev::SourceRegistry
