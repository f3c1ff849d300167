/*
 * Builds the marked TOML block that registers one MCP server, and the set of marker names such
 * blocks can have. Both take their names from blockName, so a block written under a server name
 * can be found again by that name.
 */
#include "surfaces/codex_toml.h"

#include "surfaces/managed_guidance.h"

namespace jev::CodexToml {

std::string blockName(const std::string& serverName) { return "jev-domo-" + serverName; }

// Each character is escaped in a single pass, so a backslash added for a quote is not doubled in
// turn.
std::string quoted(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string block(const std::string& serverName, const std::string& endpoint, const std::string& key) {
    const std::string name = blockName(serverName);
    return ManagedGuidance::hashStart(name) + "\n" +                                   //
           "[mcp_servers.\"" + CodexToml::quoted(serverName) + "\"]\n" +                          //
           "url = \"" + CodexToml::quoted(endpoint) + "\"\n" +                                    //
           "http_headers = { \"Authorization\" = \"Bearer " + CodexToml::quoted(key) + "\" }\n" +  //
           ManagedGuidance::hashEnd(name);
}

std::set<std::string> configMarkers(const std::string& serverName, const std::string* recordedName,
                                    const std::set<std::string>& retiredMarkers) {
    // A set, so a recorded name equal to the current one adds nothing. An empty recorded name is
    // skipped below, since it would give the bare prefix as a marker.
    std::set<std::string> markers = retiredMarkers;
    markers.insert(blockName(serverName));
    if (recordedName && !recordedName->empty()) markers.insert(blockName(*recordedName));
    return markers;
}

}  // namespace jev::CodexToml
