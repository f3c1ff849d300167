#pragma once
// Session hooks of the AI tools that run shell commands at moments of their sessions (Claude Code, Codex,
// Gemini CLI, Qwen Code, Cursor): our scripts in the support folder's "hooks" folder, one environment file per
// tool with the local API address and the tool's key, and our hook groups merged into each tool's hook settings.
//
// The decisions are pure functions over decoded JSON (a tool's settings object in, the new object out), and over
// the settings file's bytes (bytes in, the bytes to write out). The file steps (the scripts, the environment files,
// the tool's settings file) go through the guarded primitives; the settings file is read and written with the
// rules every writer of tools' configuration files keeps (tool_config_files.h).
//
// Errors: a refusal of ours is thrown as a SetupRequestError (one sentence for the operator), the shared key and
// "hooks" object rules included; the reader's and writer's refusals reach the caller unchanged (a
// SetupRequestFailure from the default access); the guarded steps throw EnvironmentWrites::Failure; the file
// system's errors pass as std::filesystem::filesystem_error.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace jev::SurfaceHooks {

using Json = nlohmann::json;
using Path = std::filesystem::path;

// The scripts that the bundle's "jev-hooks" folder holds and that are copied into the hooks folder, in order.
inline constexpr std::array<std::string_view, 7> bundledHookFiles = {
    "jev-capture.sh",    "jev-onboard-inject.sh", "jev-wake-gate.sh", "jev-hard-rules.sh",
    "jev-recall-first.sh", "_receipt.py",         "_jev_state.py"};
inline constexpr std::string_view kBundleHooksFolder = "jev-hooks";
// The tools that take hooks, in the order of the launch pass.
inline constexpr std::array<std::string_view, 5> hookSurfaces = {"claude-code", "codex", "gemini", "qwen", "cursor"};
// The API port written when the runtime's .env has no usable one.
inline constexpr std::string_view kDefaultApiPort = "8111";

// Where the hooks of one launch of the application live, and what it knows of the operator's choices.
struct HookContext {
    Path home;          // the operator home; the tools' settings files are under it
    Path hooksDir;      // <support folder>/hooks
    Path resourcesDir;  // the bundle's resources (holding "jev-hooks"); empty when there is none
    std::optional<std::string> apiPort;    // the .env value JEV_DOMO_API_PORT, as written there
    std::string assistantName;             // trimmed, "Jev" when empty
    std::string serverName;                // the slug of the assistant name
    std::set<std::string> captureStopped;  // the user-defaults list jevCaptureStopped
};

// The glue to the reader and writer of tools' JSON configuration files. `read` answers the file's root object (a
// missing or blank file: an empty object) and throws its refusal for a file that cannot be used; `write` writes
// the root back pretty-printed with sorted keys, atomically, at the final destination of a link, mode 0600.
struct JsonFileAccess {
    std::function<Json(const Path&)> read;
    std::function<void(const Json&, const Path&)> write;
};
// The shared reader and writer (ToolConfig::readJSONConfig and writeJSONConfig), for the Claude Code settings step
// (telepathy_host.h).
JsonFileAccess toolConfigFileAccess();

// ---- Pure decisions ----------------------------------------------------------------------------------------

// The tool's hook settings file under the home; none for a tool without hooks.
std::optional<Path> surfaceHooksFile(std::string_view surface, const Path& home);
// <hooks folder>/<surface>.env
Path hookEnvFile(const Path& hooksDir, std::string_view surface);
// The environment file's two lines, without a final line feed. A port that is not a port number (1 to 65535 in
// at most five digits) gives way to kDefaultApiPort: the file is read by shell scripts, so nothing else may
// reach the address line.
std::string hookEnvText(const std::optional<std::string>& apiPort, std::string_view key);
// The JEV_API_KEY value of an environment file's text; none when there is no such line or it is empty.
std::optional<std::string> hookEnvKey(std::string_view envText);

// Event name to the array of our hook groups for the tool (an empty object for a tool without hooks).
Json buildHookEntries(std::string_view surface, const HookContext& context);
// The settings object with our groups installed for every event of `entries`: the operator's groups keep their
// place ahead of ours, our earlier groups are replaced, other keys stay; Cursor's file gains "version": 1 when it
// has none. Throws SetupRequestError when "hooks" is not an object, or an event's value is not an array of
// objects ("Cannot safely update <path> because hooks.<event> is not an array of hook groups. Jev left it
// unchanged."); `fileForMessages` is the path named in those sentences.
Json settingsWithHooks(const Json& settings, std::string_view surface, const Json& entries, const Path& hooksDir,
                       const Path& fileForMessages);
// The settings object without any group of ours (a group one of whose commands names the hooks folder); an event
// left with no group goes. Values that are not arrays of groups, and everything else, stay as they are.
Json settingsWithoutHooks(const Json& settings, const Path& hooksDir);
// True when the settings hold a command of ours in its current form (quoted, in the hooks folder, not the hard
// rules script) that does not pass the tool's environment file: an entry an older version wrote.
bool hookEntriesStale(const Json& settings, std::string_view surface, const Path& hooksDir);

// ---- The settings file's bytes -----------------------------------------------------------------------------

// The tool's hook settings file's bytes ("" for a missing or blank file) with our groups installed
// (settingsWithHooks over buildHookEntries): pretty, with sorted keys and no final newline. A file that is not a
// JSON object is refused with the configuration files' sentence (SetupRequestFailure); the hook rules' refusals
// are SetupRequestErrors as above. `file` is the path named in the sentences.
std::string settingsBytesWithHooks(std::string_view bytes, std::string_view surface, const HookContext& context,
                                   const Path& file);

// What taking our hooks out of a tool's settings file leaves.
struct HooksTakenOut {
    enum class Kind {
        unchanged,  // nothing of ours was there: the file stays as it is
        rewritten,  // `bytes` is the file without our groups
        emptied,    // nothing but our hooks was there (Cursor: and its "version"): the emptied-file rule applies
    };
    Kind kind = Kind::unchanged;
    std::string bytes;
};
// The settings without any group of ours, for the removal of a tool's whole configuration: an event left without
// a group goes, and "hooks" goes when no event is left. Stricter than settingsWithoutHooks: an event whose value is
// not an array of groups is refused (SetupRequestFailure "Cannot safely update <file> because hooks.<event> is not
// an array of hook groups. Jev left it unchanged."), as is a file that is not a JSON object or whose "hooks" is
// not an object.
HooksTakenOut settingsBytesWithoutHooks(std::string_view bytes, std::string_view surface, const Path& hooksDir,
                                        const Path& file);

// ---- Our own files -----------------------------------------------------------------------------------------

// Copies the bundled scripts into the hooks folder (guarded writes, mode 0755), removes the retired opt-out
// files, and answers the hooks folder. Throws SetupRequestError "Jev's bundled hook resources could not be found"
// or "Jev's bundled hook <name> is missing" before anything is copied.
Path installSharedHookScripts(const HookContext& context);
// Deletes "_kept_out.py" in the hooks folder and ".claude/jev-kept-out" under the home; logs a failure and goes on.
void removeRetiredOptOutFiles(const HookContext& context);
// Checks the key, then writes <hooks>/<surface>.env (guarded write, mode 0600).
void writeHookEnv(std::string_view surface, std::string_view key, const HookContext& context);
// The key written in the tool's environment file, none when the file or its key line is missing.
std::optional<std::string> hookEnvToken(std::string_view surface, const HookContext& context);

// ---- The whole steps ---------------------------------------------------------------------------------------

// Installs the tool's hooks: nothing for a tool whose capture the operator stopped or that has no hooks;
// otherwise the scripts, the environment file, and our groups merged into its settings file.
void installSurfaceHooks(std::string_view surface, std::string_view key, const HookContext& context);
// Takes our groups out of the tool's settings file (when it has hooks and the file exists with a "hooks" object).
void removeSurfaceHooks(std::string_view surface, const HookContext& context);
// The launch pass: refreshes the scripts when the hooks folder exists, then rewrites the entries of every hooked
// tool whose entries are stale, with the key read back from its environment file. Never throws; logs.
void rewriteStaleHookEntries(const HookContext& context);

}  // namespace jev::SurfaceHooks
