/*
 * Builds our MCP entries and puts them into the JSON files of the Claude programs. Each writer
 * works on copies in memory: it reads the root, takes out the server map, changes it through
 * placeEntry, moves it back and writes the file as the last step that can fail. A refusal on the
 * way is thrown, so the file then stays as it was. registrationPresent reads the same map but
 * answers false instead of throwing.
 */
#include "surfaces/claude_json.h"

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/log.h"
#include "app/text.h"
#include "surfaces/claude_errors.h"

namespace jev::ClaudeJson {

namespace {

// Refuses an entry under the name that is not ours, and puts `entry` there.
void placeEntry(Json& map, const std::string& serverName, const Json& entry, const OwnServerFacts& facts,
                const std::string& refusal) {
    // The ownership check must come before any change to the map. An entry of ours under the same
    // name passes it and is replaced whole, not merged, so extra keys in it are lost.
    const auto existing = map.find(serverName);
    if (existing != map.end() && !ToolConfig::entryIsOwnServer(&*existing, facts)) throw SetupRequestFailure(refusal);
    ToolConfig::pruneStaleOwnServers(map, serverName, facts);
    map[serverName] = entry;
}

}  // namespace

Json stdioEntry(const fs::path& launcher) {
    // Json::array() is needed to get an empty list; empty braces in its place would make the value
    // null.
    return Json{{"command", launcher.string()}, {"args", Json::array()}};
}

Json httpEntry(const std::string& mcpURL, const std::string& token) {
    return Json{{"type", "http"}, {"url", mcpURL}, {"headers", Json{{"Authorization", "Bearer " + token}}}};
}

std::string foreignClaudeCodeEntry(const std::string& serverName) {
    return "Claude Code already has an MCP server named " + serverName + " that does not belong to this Jev";
}

std::string foreignDesktopEntry(const std::string& serverName) {
    return "Claude already has another connection named " + serverName +
           ". Choose a different name for this Jev before connecting it.";
}

void writeClaudeCodeEntry(const fs::path& url, const std::string& serverName, const Json& entry,
                          const OwnServerFacts& facts) {
    fs::create_directories(url.parent_path());
    Json root = ToolConfig::readJSONConfig(url);
    Json map = ToolConfig::jsonConfigMap(root, "mcpServers", url);
    placeEntry(map, serverName, entry, facts, foreignClaudeCodeEntry(serverName));
    root["mcpServers"] = std::move(map);
    ToolConfig::writeJSONConfig(root, url);
}

void writeClaudeJSONManagedServer(const fs::path& url, const std::string& token, const std::string& serverName,
                                  const OwnServerFacts& facts,
                                  const std::function<fs::path(const std::string& token)>& writeLauncher) {
    fs::create_directories(url.parent_path());
    Json root = ToolConfig::readJSONConfig(url);
    Json map = ToolConfig::jsonConfigMap(root, "mcpServers", url);
    // Claude Code's own command line refuses another program's server under our name; so does this direct way.
    const auto existing = map.find(serverName);
    // placeEntry makes the same check, but only after writeLauncher has run. Checking here as well
    // means a refused registration leaves no new or changed launcher behind.
    if (existing != map.end() && !ToolConfig::entryIsOwnServer(&*existing, facts))
        throw SetupRequestFailure(foreignClaudeCodeEntry(serverName));
    Json entry;
    try {
        // Any exception from the launcher step leads to the HTTP form, not only a refusal, so a
        // full disk there does not by itself stop the registration.
        entry = stdioEntry(writeLauncher(token));
    } catch (...) {
        logLine("[surfaces] claude-code: launcher not written (" + ClaudeErrors::describe(std::current_exception()) +
                "); registering over HTTP, so cards will not render");
        // The key now goes straight into the configuration file, so it is checked here. If the
        // check throws, the exception leaves the catch block and nothing is registered.
        ToolConfig::validateSurfaceToken(token);
        entry = httpEntry(facts.mcpURL, token);
    }
    placeEntry(map, serverName, entry, facts, foreignClaudeCodeEntry(serverName));
    root["mcpServers"] = std::move(map);
    ToolConfig::writeJSONConfig(root, url);
}

bool configBlank(const fs::path& file) {
    const auto text = readFile(file);
    // An absent value from readFile gives false, so a file that could not be read is left to
    // readJSONConfig and is not mistaken for an empty one.
    return text && isBlank(*text);
}

void writeClaudeDesktopServer(const fs::path& file, const fs::path& launcher, const std::string& serverName,
                              const OwnServerFacts& facts, ClaudeDesktopReach::Memory& memory) {
    // Starting blank files from an empty object agrees with ClaudeDesktopReach::classify, which
    // reports a blank file as missing, a state that putting the entry back mends.
    Json root = configBlank(file) ? Json::object() : ToolConfig::readJSONConfig(file);
    Json map = ToolConfig::jsonConfigMap(root, "mcpServers", file);
    placeEntry(map, serverName, stdioEntry(launcher), facts, foreignDesktopEntry(serverName));
    root["mcpServers"] = std::move(map);
    ToolConfig::writeJSONConfig(root, file);
    // Must stay after the write: needsRestart would otherwise ask for a restart of Claude to load
    // an entry that a failed write never stored.
    memory.noteWritten(ClaudeDesktopReach::Clock::now());
}

bool registrationPresent(const fs::path& file, const std::string& serverName, const OwnServerFacts& facts) {
    try {
        const Json root = ToolConfig::readJSONConfig(file);
        const auto servers = root.find("mcpServers");
        if (servers == root.end() || !servers->is_object()) return false;
        const auto entry = servers->find(serverName);
        return entry != servers->end() && ToolConfig::entryIsOwnServer(&*entry, facts);
    } catch (...) {
        // False therefore does not prove that the entry is gone; the file may just have been
        // unreadable.
        return false;
    }
}

}  // namespace jev::ClaudeJson
