/*
 * Turns a tool's name into a table of session events, the table into JSON hook groups with quoted
 * shell commands, and merges those groups into the tool's settings or takes them out again. A
 * group counts as ours when a command in it names the hooks folder, so that folder's path is the
 * link between installing, removing and the check for stale entries. Installing goes in a fixed
 * order: scripts, then the environment file with the key, then the settings that point to both.
 * The launch pass reads the key back from that environment file to repeat an install without
 * asking for it.
 */
#include "surfaces/writers/hooks.h"

#include <nlohmann/json.hpp>

#include <system_error>
#include <vector>

#include "app/files.h"
#include "app/log.h"
#include "app/pretty_json.h"
#include "app/result.h"
#include "app/settings.h"
#include "app/text.h"
#include "fileguard/environment_writes.h"
#include "fileguard/guidance_dedup.h"
#include "surfaces/shell_quote.h"
#include "surfaces/tool_config_files.h"
#include "surfaces/tool_paths.h"

namespace jev::SurfaceHooks {

namespace fs = std::filesystem;
namespace EW = EnvironmentWrites;

namespace {

// These names must also stand in bundledHookFiles, since the commands built from them run the
// copies that installSharedHookScripts makes.
constexpr std::string_view kStart = "jev-onboard-inject.sh";
constexpr std::string_view kCapture = "jev-capture.sh";
constexpr std::string_view kWakeGate = "jev-wake-gate.sh";
constexpr std::string_view kHardRules = "jev-hard-rules.sh";
constexpr std::string_view kRecall = "jev-recall-first.sh";
constexpr std::string_view kUrlPrefix = "JEV_API_URL=http://127.0.0.1:";
// hookEnvText writes this prefix and hookEnvKey looks for it, so a change here makes keys in
// existing environment files unreadable.
constexpr std::string_view kKeyPrefix = "JEV_API_KEY=";

// The events of one tool: the start command's, the capture command's, and the other groups in their order.
struct EventTable {
    // An empty list means that the tool gets no command of that kind, because the loop that adds
    // groups then has nothing to run over.
    std::vector<std::string_view> start;
    std::vector<std::string_view> capture;
    std::vector<std::string_view> wakeGate;   // each gets the wake gate, then (same events) the hard rules
    std::vector<std::string_view> recall;
    bool flatGroups = false;                  // Cursor: {"command": ...} in place of {"hooks": [...]}
};

// The braces fill the fields in declaration order, so an empty pair holds the place of a kind the
// tool lacks: "codex" has no wake gate events but does have a recall event. The event names are
// spelled per tool, as in "SessionStart" and "sessionStart", and end up as keys in its settings.
std::optional<EventTable> eventTable(std::string_view surface) {
    if (surface == "claude-code") return EventTable{{"SessionStart"}, {"PreCompact", "Stop"}, {"PreToolUse"},
                                                    {"UserPromptSubmit"}};
    if (surface == "codex") return EventTable{{"SessionStart"}, {"PreCompact", "Stop"}, {}, {"UserPromptSubmit"}};
    if (surface == "gemini")
        return EventTable{{"SessionStart"}, {"AfterAgent", "SessionEnd", "PreCompress"}, {}, {"BeforeAgent"}};
    if (surface == "qwen")
        return EventTable{{"SessionStart"}, {"Stop", "PreCompact", "SessionEnd"}, {}, {"UserPromptSubmit"}};
    if (surface == "cursor") return EventTable{{"sessionStart"}, {"stop", "preCompact"}, {}, {}, true};
    return std::nullopt;
}

// A path as it stands inside one of our quoted command words: a single quote in it is written '\''. Our groups
// are recognised by this text, so a support folder whose name holds a quote is still recognised as ours.
std::string quotedText(const Path& path) {
    const std::string quoted = shellQuoted(path.string());
    // Only the enclosing quotes are cut off. In a command the folder is followed by "/" and a
    // script name before the closing quote, so a search for the folder with its own closing quote
    // would find nothing.
    return quoted.substr(1, quoted.size() - 2);
}

[[noreturn]] void refuse(std::string message) { throw SetupRequestError{std::move(message), false}; }

// The key and "hooks" object rules are the configuration files' own, which refuse with a SetupRequestFailure;
// a refusal of this file is a SetupRequestError, so the shared rule's sentence passes on as one.
template <class Rule>
auto underSharedRule(Rule rule) {
    // Only SetupRequestFailure is translated; other exceptions pass through as they are. The
    // rule's result is returned by value, and a rule without a result works too.
    try {
        return rule();
    } catch (const SetupRequestFailure& refusal) {
        throw refusal.error();
    }
}

// The nested form is {"hooks": [{"type": "command", "command": ...}]}, the flat one {"command":
// ...}. Json::array is spelled out so that "hooks" is a list even with a single command in it.
Json group(const std::string& command, bool flat) {
    if (flat) return Json{{"command", command}};
    return Json{{"hooks", Json::array({Json{{"type", "command"}, {"command", command}}})}};
}

// An empty array passes, so an event without groups is accepted as a valid place to add ours.
bool isArrayOfObjects(const Json& value) {
    if (!value.is_array()) return false;
    for (const Json& item : value)
        if (!item.is_object()) return false;
    return true;
}

}  // namespace

JsonFileAccess toolConfigFileAccess() { return {ToolConfig::readJSONConfig, ToolConfig::writeJSONConfig}; }

std::optional<Path> surfaceHooksFile(std::string_view surface, const Path& home) {
    return ToolPaths::surfaceHooksFile(home, surface);
}

Path hookEnvFile(const Path& hooksDir, std::string_view surface) { return hooksDir / (std::string(surface) + ".env"); }

std::string hookEnvText(const std::optional<std::string>& apiPort, std::string_view key) {
    const std::string port = apiPort && isUsablePort(*apiPort) ? *apiPort : std::string(kDefaultApiPort);
    return std::string(kUrlPrefix) + port + "\n" + std::string(kKeyPrefix) + std::string(key);
}

std::optional<std::string> hookEnvKey(std::string_view envText) {
    std::size_t start = 0;
    // The bound includes the size itself, where substr still gives an empty line; the step to end
    // + 1 then ends the loop. A last line without a line feed is read like the others.
    while (start <= envText.size()) {
        std::size_t end = envText.find('\n', start);
        if (end == std::string_view::npos) end = envText.size();
        std::string_view line = envText.substr(start, end - start);
        // A file saved with CRLF line ends would otherwise leave a carriage return at the end of
        // the key.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(kKeyPrefix)) {
            std::string value = trimSpacesAndTabs(line.substr(kKeyPrefix.size()));
            // The first key line decides. When it is empty the search stops with none, even if a
            // later line holds a key.
            if (value.empty()) return std::nullopt;
            return value;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Each command passes the tool's environment file as its last argument, and hookEntriesStale
// relies on finding that path. For "claude-code" the result has five event names: SessionStart,
// PreCompact, Stop and UserPromptSubmit with one group each, and PreToolUse with two.
Json buildHookEntries(std::string_view surface, const HookContext& context) {
    Json entries = Json::object();
    auto table = eventTable(surface);
    if (!table) return entries;
    const std::string env = hookEnvFile(context.hooksDir, surface).string();
    auto script = [&](std::string_view name) { return (context.hooksDir / name).string(); };
    const std::string start = shellCommand({script(kStart), context.serverName, context.assistantName, env});
    const std::string capture = shellCommand({script(kCapture), std::string(surface), env});
    const std::string wakeGate = shellCommand({script(kWakeGate), env});
    const std::string hardRules = shellCommand({script(kHardRules), env});
    const std::string recall = shellCommand({script(kRecall), context.serverName, context.assistantName, env});
    auto add = [&](const std::vector<std::string_view>& events, const std::string& command) {
        for (std::string_view event : events) {
            // Looking up a new event creates a null member, which becomes an array here. A second
            // command for the same event finds that array and is appended.
            Json& groups = entries[std::string(event)];
            if (groups.is_null()) groups = Json::array();
            groups.push_back(group(command, table->flatGroups));
        }
    };
    add(table->start, start);
    add(table->capture, capture);
    // The order of these two calls is the order of the groups under the shared event: the wake
    // gate first, the hard rules after it.
    add(table->wakeGate, wakeGate);
    add(table->wakeGate, hardRules);
    add(table->recall, recall);
    return entries;
}

Json settingsWithHooks(const Json& settings, std::string_view surface, const Json& entries, const Path& hooksDir,
                       const Path& fileForMessages) {
    // The work is done on a copy, and settings that are not an object start again as an empty one.
    // The caller's value is never changed, even when a refusal is thrown halfway.
    Json out = settings.is_object() ? settings : Json::object();
    Json hooks = underSharedRule([&] { return ToolConfig::jsonConfigMap(out, "hooks", fileForMessages); });
    // Every event is checked before any is changed, so a refusal leaves nothing half merged.
    for (const auto& [event, ours] : entries.items()) {
        auto existing = hooks.find(event);
        if (existing != hooks.end() && !isArrayOfObjects(*existing))
            refuse("Cannot safely update " + fileForMessages.string() + " because hooks." + event +
                   " is not an array of hook groups. Jev left it unchanged.");
    }
    for (const auto& [event, ours] : entries.items()) {
        auto existing = hooks.find(event);
        // An event the operator does not have yet counts as an empty list. The old groups are
        // copied before the assignment below replaces them.
        const Json before = existing == hooks.end() ? Json::array() : *existing;
        hooks[event] = GuidanceDedup::mergedGroups(before, ours, quotedText(hooksDir));
    }
    out["hooks"] = std::move(hooks);
    // A version that is already there is kept, whatever its value.
    if (surface == "cursor" && !out.contains("version")) out["version"] = 1;
    return out;
}

// This removal is lenient: where the shape is not the expected one, the value is handed back as it
// was and nothing is refused. "hooks" itself stays, as an empty object if all its events go.
Json settingsWithoutHooks(const Json& settings, const Path& hooksDir) {
    if (!settings.is_object()) return settings;
    auto it = settings.find("hooks");
    if (it == settings.end() || !it->is_object()) return settings;
    Json out = settings;
    Json& hooks = out["hooks"];
    // Names are collected first and erased after the loop, because erasing a member while
    // iterating over the object would invalidate the iterator in use.
    std::vector<std::string> emptied;
    for (auto& [event, groups] : hooks.items()) {
        if (!isArrayOfObjects(groups)) continue;
        Json kept = Json::array();
        for (const Json& g : groups)
            if (!GuidanceDedup::isOurs(g, quotedText(hooksDir))) kept.push_back(g);
        // Only an event that this call emptied is dropped. One that the operator already had as an
        // empty list, such as "Stop": [], stays.
        if (kept.empty() && !groups.empty()) emptied.push_back(event);
        groups = std::move(kept);
    }
    for (const auto& event : emptied) hooks.erase(event);
    return out;
}

// One command is enough to make the whole tool stale. For "codex", a quoted command that runs
// jev-capture.sh from the hooks folder but does not name codex.env answers true; a command that
// does not begin with a single quote is never counted.
bool hookEntriesStale(const Json& settings, std::string_view surface, const Path& hooksDir) {
    if (!settings.is_object()) return false;
    auto hooks = settings.find("hooks");
    if (hooks == settings.end() || !hooks->is_object()) return false;
    const std::string dir = quotedText(hooksDir);
    const std::string env = quotedText(hookEnvFile(hooksDir, surface));
    for (const auto& [event, groups] : hooks->items()) {
        if (!groups.is_array()) continue;
        for (const Json& g : groups) {
            for (const std::string& command : GuidanceDedup::commands(g)) {
                const bool current = command.starts_with("'") && command.find(dir) != std::string::npos &&
                                     command.find(kHardRules) == std::string::npos;
                if (current && command.find(env) == std::string::npos) return true;
            }
        }
    }
    return false;
}

// Nothing is written here. Parsing and merging both finish before any bytes exist, so a refusal at
// either step leaves the caller with no partial text to save.
std::string settingsBytesWithHooks(std::string_view bytes, std::string_view surface, const HookContext& context,
                                   const Path& file) {
    const Json settings = ToolConfig::parseJSONConfig(bytes, file);
    return prettyJson(settingsWithHooks(settings, surface, buildHookEntries(surface, context), context.hooksDir, file));
}

HooksTakenOut settingsBytesWithoutHooks(std::string_view bytes, std::string_view surface, const Path& hooksDir,
                                        const Path& file) {
    Json root = ToolConfig::parseJSONConfig(bytes, file);
    if (!root.contains("hooks")) return {};
    const Json hooks = ToolConfig::jsonConfigMap(root, "hooks", file);
    // This flag is kept apart from the remaining groups because an event may have been empty
    // before. With {"Stop": []} nothing is ours, so the answer is unchanged although no group is
    // left over.
    bool removed = false;
    Json kept = Json::object();
    for (const auto& [event, groups] : hooks.items()) {
        if (!isArrayOfObjects(groups))
            throw SetupRequestFailure("Cannot safely update " + file.string() + " because hooks." + event +
                                      " is not an array of hook groups. Jev left it unchanged.");
        Json left = Json::array();
        for (const Json& g : groups) {
            // Our commands carry the folder quoted (a quote in its name written '\''); a group that names it as
            // it stands is ours too.
            if (GuidanceDedup::isOurs(g, quotedText(hooksDir)) || GuidanceDedup::isOurs(g, hooksDir.string()))
                removed = true;
            else
                left.push_back(g);
        }
        // Events without a group are not carried over, including those that were empty already;
        // this takes effect only when something of ours was removed.
        if (!left.empty()) kept[event] = std::move(left);
    }
    if (!removed) return {};
    if (kept.empty())
        root.erase("hooks");
    else
        root["hooks"] = std::move(kept);
    // Cursor's file gains its "version" with our hooks, so a file left with only that is one we made.
    const bool empty =
        root.empty() || (surface == "cursor" && kept.empty() && root.size() == 1 && root.contains("version"));
    // The bytes are empty in this case and in the unchanged one, so a caller must look at the kind
    // before it writes anything.
    if (empty) return {HooksTakenOut::Kind::emptied, {}};
    return {HooksTakenOut::Kind::rewritten, prettyJson(root)};
}

Path installSharedHookScripts(const HookContext& context) {
    std::error_code ec;
    if (context.resourcesDir.empty() || !fs::is_directory(context.resourcesDir, ec))
        refuse("Jev's bundled hook resources could not be found");
    const Path source = context.resourcesDir / kBundleHooksFolder;
    // This has to be asked before the folder is created, since afterwards the answer would be yes
    // every time. Owner-only access is set just on a folder made here; an existing one keeps the
    // mode it has.
    const bool existed = fs::exists(context.hooksDir, ec);
    fs::create_directories(context.hooksDir);
    // It holds every tool's key.
    if (!existed) fs::permissions(context.hooksDir, fs::perms::owner_all, fs::perm_options::replace);
    for (std::string_view name : bundledHookFiles) {
        const Path from = source / name;
        if (!fs::exists(from, ec)) refuse("Jev's bundled hook " + std::string(name) + " is missing");
        std::string error;
        auto bytes = readFile(from, &error);
        if (!bytes) refuse("Jev's bundled hook " + std::string(name) + " could not be read: " + error);
        // The mode is given for the write and then set again on the path that the write returned,
        // so that the script ends up executable there.
        const Path written = EW::guardedWrite(context.hooksDir / name, *bytes, 0755);
        EW::setMode(0755, written);
    }
    // The old files go only after each script has been copied, because a refusal in the loop
    // leaves the method earlier.
    removeRetiredOptOutFiles(context);
    return context.hooksDir;
}

void removeRetiredOptOutFiles(const HookContext& context) {
    for (const Path& path : {context.hooksDir / "_kept_out.py", context.home / ".claude" / "jev-kept-out"}) {
        std::error_code ec;
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // present and is deleted.
        if (!fs::exists(fs::symlink_status(path, ec))) continue;
        // remove also answers false without an error when the path has vanished in the meantime;
        // that is the wanted state and is not logged.
        if (!fs::remove(path, ec) && ec)
            logLine("[surfaces] could not remove retired opt-out file " + path.string() + ": " + ec.message());
    }
}

void writeHookEnv(std::string_view surface, std::string_view key, const HookContext& context) {
    // Any other character could leave the key's line of the file, which shell scripts read.
    underSharedRule([&] { ToolConfig::validateSurfaceToken(key); });
    // The file holds the key in plain text, hence a mode that lets only the owner read and write
    // it, unlike the scripts with 0755.
    const Path written = EW::guardedWrite(hookEnvFile(context.hooksDir, surface), hookEnvText(context.apiPort, key), 0600);
    EW::setMode(0600, written);
}

std::optional<std::string> hookEnvToken(std::string_view surface, const HookContext& context) {
    auto text = readFile(hookEnvFile(context.hooksDir, surface));
    // A file that cannot be read and one that is not valid UTF-8 both give none, which makes the
    // launch pass skip the tool.
    if (!text || !isValidUtf8(*text)) return std::nullopt;
    return hookEnvKey(*text);
}

namespace {

// The settings file's bytes as every writer of tools' files reads them ("" for a missing file).
std::string settingsBytes(const Path& file) { return ToolConfig::readConfigBytes(file).value_or(""); }

}  // namespace

// The settings file comes last so that the tool is not pointed at scripts or a key file that are
// not there yet. If an earlier step throws, the settings are untouched; if the settings are
// refused, the scripts and the environment file have already been written and stay.
void installSurfaceHooks(std::string_view surface, std::string_view key, const HookContext& context) {
    if (context.captureStopped.count(std::string(surface))) return;
    auto file = surfaceHooksFile(surface, context.home);
    if (!file) return;
    installSharedHookScripts(context);
    writeHookEnv(surface, key, context);
    ToolConfig::writeJSONConfigBytes(settingsBytesWithHooks(settingsBytes(*file), surface, context, *file), *file);
}

// Only the settings file is changed; the scripts, which other tools share, and the environment
// file remain. A stopped capture is not checked here, so the groups can be taken out for such a
// tool too.
void removeSurfaceHooks(std::string_view surface, const HookContext& context) {
    auto file = surfaceHooksFile(surface, context.home);
    std::error_code ec;
    if (!file || !fs::exists(*file, ec)) return;
    const Json settings = ToolConfig::parseJSONConfig(settingsBytes(*file), *file);
    const Json without = settingsWithoutHooks(settings, context.hooksDir);
    // Comparing the values first keeps a file without our groups byte for byte as it was, where a
    // rewrite would change its layout.
    if (without != settings) ToolConfig::writeJSONConfigBytes(prettyJson(without), *file);
}

void rewriteStaleHookEntries(const HookContext& context) {
    std::error_code ec;
    // The folder must already exist, so a launch does not create it where hooks were never
    // installed. A failure to refresh is logged and the tools are still looked at.
    if (fs::is_directory(context.hooksDir, ec)) {
        try {
            installSharedHookScripts(context);
        } catch (const SetupRequestError& e) {
            // This type is caught separately because its sentence is in its message member.
            logLine("[hooks] could not refresh the hook scripts: " + e.message);
        } catch (const std::exception& e) {
            logLine("[hooks] could not refresh the hook scripts: " + std::string(e.what()));
        }
    }
    for (std::string_view surface : hookSurfaces) {
        const std::string id(surface);
        if (context.captureStopped.count(id)) continue;
        auto file = surfaceHooksFile(surface, context.home);
        if (!file) continue;
        Json settings;
        try {
            settings = ToolConfig::parseJSONConfig(settingsBytes(*file), *file);
        } catch (...) {
            continue;  // a file that cannot be read as a JSON object is the operator's to mend
        }
        // Current entries end the work for this tool here, so a launch does not rewrite its
        // settings or its environment file.
        if (!hookEntriesStale(settings, surface, context.hooksDir)) continue;
        // The stale entries do not carry the key, and the install below writes the environment
        // file anew from it. Without a readable key the old entries are left alone.
        auto key = hookEnvToken(surface, context);
        if (!key) continue;
        try {
            // The install copies the shared scripts again as well. What it throws is caught inside
            // the loop, so trouble with one tool does not keep the next from its turn.
            installSurfaceHooks(surface, *key, context);
            logLine("[hooks] " + id + ": rewrote hook entries written without the env file");
        } catch (const SetupRequestError& e) {
            logLine("[hooks] " + id + ": could not rewrite stale hook entries: " + e.message);
        } catch (const std::exception& e) {
            logLine("[hooks] " + id + ": could not rewrite stale hook entries: " + std::string(e.what()));
        }
    }
}

}  // namespace jev::SurfaceHooks
