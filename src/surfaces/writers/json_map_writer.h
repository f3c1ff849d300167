#pragma once
// The MCP entry of this application in a tool's JSON settings file: the shape each tool expects, and the one
// step that puts it under the server name in the tool's server map. Which file and which map belong to which
// tool is the configurator's table (configurator_table.h); the files' reading and writing rules are
// tool_config_files.h.
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "surfaces/tool_config_files.h"

namespace jev::JsonMapWriter {

using Json = nlohmann::json;

// The entry shapes (keys as the serialiser sorts them; every value a string unless noted):
enum class EntryShape {
    httpTyped,    // headers, type "http", url           (Cursor, VS Code, Copilot)
    httpUrl,      // headers, httpUrl                    (Gemini CLI, Qwen Code)
    streamable,   // headers, type "streamable", url     (AnythingLLM)
    serverUrl,    // headers, serverUrl                  (Antigravity)
    remote,       // enabled true, headers, type "remote", url   (OpenCode and its dialect)
    plainUrl,     // headers, url                        (CodeWhale)
};

// {"Authorization": "Bearer " + key}
Json authorisation(const std::string& key);
Json mcpEntry(EntryShape shape, const std::string& endpoint, const std::string& key);

// The file's bytes ("" for a missing file) with `entry` under `serverName` in the map `mapKey` (made when absent),
// and this application's entries under other names taken out of that map: pretty, with sorted keys and no final
// newline. A file that cannot be used is refused with the sentence that names `file` (SetupRequestFailure).
std::string withServerEntry(std::string_view bytes, const std::filesystem::path& file, const std::string& mapKey,
                            const std::string& serverName, const Json& entry, const OwnServerFacts& facts);
// Creates the file's folder, reads the root and its map under `mapKey` (a missing file or key: an empty object),
// removes this application's entries under other names than `serverName`, sets `entry` under `serverName`,
// and writes the root back (pretty, sorted, atomic, at the link's destination, 0600). A refused file is left
// byte for byte as it was (SetupRequestFailure with its sentence).
void writeServerEntry(const std::filesystem::path& file, const std::string& mapKey, const std::string& serverName,
                      const Json& entry, const OwnServerFacts& facts);

}  // namespace jev::JsonMapWriter
