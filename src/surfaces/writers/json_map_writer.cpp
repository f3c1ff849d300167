/*
 * Puts the MCP server entry into a tool's JSON settings. The entry is built apart from any file,
 * then one step turns the old bytes into new text and another does the disk work around it.
 * Parsing, pruning and serialising all finish before the write starts, so a throw from any of them
 * leaves the settings file as it was.
 */
#include "surfaces/writers/json_map_writer.h"

#include <nlohmann/json.hpp>

#include "app/pretty_json.h"
#include "fileguard/environment_writes.h"

namespace jev::JsonMapWriter {

Json authorisation(const std::string& key) { return Json{{"Authorization", "Bearer " + key}}; }

Json mcpEntry(EntryShape shape, const std::string& endpoint, const std::string& key) {
    Json entry = {{"headers", authorisation(key)}};
    switch (shape) {
        case EntryShape::httpTyped: entry["type"] = "http"; break;
        case EntryShape::streamable: entry["type"] = "streamable"; break;
        case EntryShape::remote:
            entry["enabled"] = true;
            entry["type"] = "remote";
            break;
        case EntryShape::httpUrl:
        case EntryShape::serverUrl:
        case EntryShape::plainUrl: break;
    }
    // Two shapes rename the address key; the other four fall through to "url", so streamable ends
    // up with headers, type and url.
    const char* urlKey = shape == EntryShape::httpUrl ? "httpUrl" : shape == EntryShape::serverUrl ? "serverUrl" : "url";
    entry[urlKey] = endpoint;
    return entry;
}

std::string withServerEntry(std::string_view bytes, const std::filesystem::path& file, const std::string& mapKey,
                            const std::string& serverName, const Json& entry, const OwnServerFacts& facts) {
    Json root = ToolConfig::parseJSONConfig(bytes, file);
    Json map = ToolConfig::jsonConfigMap(root, mapKey, file);
    // Pruning spares serverName, and the assignment after it replaces whatever stood there.
    ToolConfig::pruneStaleOwnServers(map, serverName, facts);
    map[serverName] = entry;
    // The map is a separate value, so root changes only once it is moved back; root's other keys
    // stay.
    root[mapKey] = std::move(map);
    return prettyJson(root);
}

void writeServerEntry(const std::filesystem::path& file, const std::string& mapKey, const std::string& serverName,
                      const Json& entry, const OwnServerFacts& facts) {
    std::filesystem::create_directories(file.parent_path());
    const std::string bytes = ToolConfig::readConfigBytes(file).value_or("");
    EnvironmentWrites::guardedWriteWithMode(file, withServerEntry(bytes, file, mapKey, serverName, entry, facts),
                                            ToolConfig::kJSONConfigMode);
}

}  // namespace jev::JsonMapWriter
