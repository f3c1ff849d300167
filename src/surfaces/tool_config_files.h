#pragma once
// Reading and writing the AI tools' own configuration files (JSON settings, TOML, YAML and Markdown under the
// operator's home). Every writer of a tool's file goes through here, so a tool file is never half written and
// never rewritten from content that could not be parsed: a refusal happens before anything is written and says
// so in one sentence for the operator ("... Jev left it unchanged.").
//
// Errors: SetupRequestFailure (a sentence of the table below), EnvironmentWrites::Failure (link, item and folder
// checks of the guarded write), or the platform's error passed on unchanged (std::filesystem::filesystem_error,
// std::system_error) for folder creation and the atomic write.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/result.h"

namespace jev {

using Json = nlohmann::json;

// A SetupRequestError thrown (timedOut false): what() is its sentence.
class SetupRequestFailure : public std::runtime_error {
public:
    explicit SetupRequestFailure(const std::string& message) : std::runtime_error(message), error_{message, false} {}
    const SetupRequestError& error() const { return error_; }
    std::string message() const { return what(); }

private:
    SetupRequestError error_;
};

// The facts that recognise an MCP entry as this application's own.
struct OwnServerFacts {
    std::string mcpURL;         // "http://127.0.0.1:<JEV_DOMO_MCP_PORT>/mcp"
    std::string launcherPath;   // the Claude launcher script
    std::string composeProject = "jev-domo";  // .env COMPOSE_PROJECT_NAME
    std::string apiPort = "8111";             // .env JEV_DOMO_API_PORT
};

namespace ToolConfig {

inline constexpr const char* kMalformedKey =
    "Jev refused a malformed surface key; no client configuration was changed";
// JSON tool files end at this mode: they hold a surface key.
inline constexpr unsigned kJSONConfigMode = 0600;

// A surface key is well formed when it has at least one character and every one is an ASCII letter, a digit,
// "_" or "-". Throws SetupRequestFailure(kMalformedKey) otherwise.
void validateSurfaceToken(std::string_view key);

// The whole file; none when nothing exists at the path (a dangling link counts as missing) or it vanished
// between the existence test and the read. Refuses a file it cannot read.
std::optional<std::string> readConfigBytes(const std::filesystem::path& url);
// The whole text of a file, unchanged; "" when nothing exists at the path (a dangling link counts as missing).
// Refuses a file it cannot read and one that is not UTF-8.
std::string readUTF8Config(const std::filesystem::path& url);

// The root object of a JSON file; an empty object for a missing file, zero bytes, or only white space. Strict
// JSON: comments, trailing commas, single quotes and a scalar at the top are malformed; a root that is not an
// object is refused.
Json readJSONConfig(const std::filesystem::path& url);

// The same from a file's bytes ("" for a missing file); the refusals name `url`.
Json parseJSONConfig(std::string_view bytes, const std::filesystem::path& url);
// The object under `key`, an empty object when the key is absent; refuses any other value (null included).
Json jsonConfigMap(const Json& root, const std::string& key, const std::filesystem::path& url);

// Creates the folder, serialises pretty with sorted keys and no final newline, and writes it through the link
// chain to the real target (the links stay), atomically, ending at mode 0600.
void writeJSONConfig(const Json& root, const std::filesystem::path& url);
// The same step for bytes already serialised that way.
void writeJSONConfigBytes(const std::string& bytes, const std::filesystem::path& url);

// True when the value is an object pointing at this application's server: its url/httpUrl/serverUrl (the first
// of them that is a string) is the MCP endpoint; or its command is the launcher; or its args hold
// "<compose project>-mcp-1"; or its env's JEV_API_URL is plain http to this machine's loopback on the API port.
bool entryIsOwnServer(const Json* entry, const OwnServerFacts& facts);

// Removes from the server map every entry of this application's own under a name other than `keep`. Entries of
// other programs are never removed.
void pruneStaleOwnServers(Json& map, const std::string& keep, const OwnServerFacts& facts);

// Removes the one entry `name` from the map `mapKey` when it is this application's own, and writes the file back;
// the map goes when it is left empty, and a file left with nothing is deleted (a link gets "{}" written through
// it). Nothing happens when the file, the map or our entry is not there.
void removeJSONManagedServer(const std::filesystem::path& url, const std::string& mapKey, const std::string& name,
                             const OwnServerFacts& facts);

}  // namespace ToolConfig
}  // namespace jev
