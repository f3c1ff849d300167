// Taking out of a tool everything this installation wrote into it: its MCP entry, guidance blocks and owned
// guidance files, capture hook groups and hook environment file, and for Claude Code also the Claude app's entry,
// the `claude` registration, the entries in ~/.claude.json, the telepathy settings and the launcher. Only what the
// read-back rules recognise as ours is touched; every file is backed up first. The first failure ends the removal
// with the earlier steps done (the caller rolls back from its own backup); the manifest record goes last.
#include "surfaces/surfaces_remove.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/text.h"
#include "fileguard/environment_writes.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "surfaces/claude_json.h"
#include "surfaces/claude_registration.h"
#include "surfaces/cli_launch.h"
#include "surfaces/writers/hooks.h"
#include "surfaces/source_registry.h"
#include "surfaces/surfaces.h"
#include "surfaces/surfaces_host.h"
#include "surfaces/telepathy_host.h"
#include "surfaces/tool_paths.h"

namespace jev {

namespace fs = std::filesystem;
namespace EW = EnvironmentWrites;
using ToolPaths::ToolFile;

namespace {

// Seconds allowed for `claude mcp remove`; the check before it has its own limit, so one removal
// can wait for both.
constexpr double kClaudeRemoveLimit = 20;

// A link whose target is missing counts as absent, and an error while looking gives false instead
// of a throw.
bool existsFollowingLinks(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Looks at the path itself and not at its target, so a broken link is still a link and a missing
// path is not.
bool isSymlink(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// The emptied-file rule for JSON: a link keeps pointing at an empty object, any other file is deleted.
void emptyJSONOrDelete(const fs::path& url) {
    if (isSymlink(url)) {
        ToolConfig::writeJSONConfig(Json::object(), url);
        return;
    }
    // The throwing form is used on purpose of the flow: a file that can't be deleted ends the
    // removal, while one already gone is no error.
    fs::remove(url);
}

// One backup of the listed files under "<surface>-off" (a failing backup throws before anything is removed).
void backUp(const std::vector<fs::path>& files, const std::string& label) {
    EW::snapshot(files, label, EW::settingsBackupRoot());
}

}  // namespace

// Runs one surface's steps in order: refuse unknown names, back up, take out entry and guidance,
// then hooks, then the record. It may wait for the `claude` program, so it belongs on the surface
// queue.
void SurfaceRemoval::removeOrThrow(const std::string& surface) {
    const auto known = [&](std::initializer_list<const char*> ids) {
        // Compares a std::string with each literal, so the match is by content and not by pointer.
        return std::find_if(ids.begin(), ids.end(), [&](const char* id) { return surface == id; }) != ids.end();
    };
    const SourceRegistry::Tool* registryTool = SourceRegistry::tool(surface);
    // A name that is neither listed nor in the registry is refused before any backup or change.
    // This also guarantees that registryTool is set when the last branch below uses it.
    if (!known({"codex", "cursor", "vscode", "gemini", "qwen", "anythingllm", "claude-code", "dsh", "codewhale",
                "antigravity", "opencode"}) &&
        !registryTool)
        throw SetupRequestFailure("Unknown surface " + surface);

    // Every named step of one removal uses this one name.
    const std::string name = files_.surfaceServerName(surface);
    const auto url = [&](ToolFile file) { return ToolPaths::url(home(), file); };
    // Shorthands that bind the one name chosen above, so no step can look for a block or an entry
    // under a different name.
    const auto blocks = [&](ToolFile file) { files_.removeAllManagedBlocks(url(file), name, {}); };
    const auto entry = [&](ToolFile file, const char* map) { files_.removeJSONManagedServer(url(file), map, name); };
    const std::string label = surface + "-off";

    if (surface == "codex") {
        backUp({url(ToolFile::codexConfig), url(ToolFile::codexAgents)}, label);
        // Comes after the backup, so the backup holds the file as it was found and not as healed.
        files_.healCodexConfig();
        blocks(ToolFile::codexConfig);
        blocks(ToolFile::codexAgents);
    } else if (surface == "cursor") {
        backUp({url(ToolFile::cursorMcp), url(ToolFile::cursorRetiredRules)}, label);
        entry(ToolFile::cursorMcp, "mcpServers");
        blocks(ToolFile::cursorRetiredRules);
    } else if (surface == "vscode") {
        // These two files are found by the server name in their path and are ours as a whole, so
        // they are deleted rather than edited block by block.
        const fs::path prompts = ToolPaths::vscodeInstructionFile(home(), name);
        const fs::path copilot = ToolPaths::copilotInstructionFile(home(), name);
        backUp({url(ToolFile::vscodeMcp), prompts, url(ToolFile::copilotMcp), copilot}, label);
        entry(ToolFile::vscodeMcp, "servers");
        entry(ToolFile::copilotMcp, "mcpServers");
        for (const fs::path& owned : {prompts, copilot}) {
            if (!existsFollowingLinks(owned)) continue;
            // A link is kept and gets empty text, so the user's link arrangement survives; an
            // ordinary file is deleted.
            if (isSymlink(owned))
                EW::guardedWrite(owned, "");
            else
                fs::remove(owned);
        }
    } else if (surface == "gemini") {
        backUp({url(ToolFile::geminiSettings)}, label);
        entry(ToolFile::geminiSettings, "mcpServers");
    } else if (surface == "qwen") {
        backUp({url(ToolFile::qwenSettings)}, label);
        entry(ToolFile::qwenSettings, "mcpServers");
    } else if (surface == "anythingllm") {
        backUp({url(ToolFile::anythingllmMcp)}, label);
        entry(ToolFile::anythingllmMcp, "mcpServers");
    } else if (surface == "claude-code") {
        // One backup covers the three files before the first of them changes, including
        // ~/.claude.json, which the `claude` run below may also rewrite.
        backUp({url(ToolFile::claudeGuidance), url(ToolFile::claudeJson), url(ToolFile::claudeDesktopConfig)}, label);
        blocks(ToolFile::claudeGuidance);
        // Has to come before the launcher step at the end, which keeps the launcher as long as the
        // app's config still names it.
        removeClaudeDesktopServer(name);
        // Its exit code and output are not looked at: the read-backs after the removal tell what is left.
        if (const auto claude = CLILaunch::executablePath("claude"); claude && files_.claudeCLIListsOwn(*claude, name))
            work_.core.runProcessSync(*claude, {"mcp", "remove", name}, kClaudeRemoveLimit);
        // Follows the `claude` run and clears what is still in the file, which also covers a
        // machine where the program is not installed.
        removeClaudeJSONManagedServer(url(ToolFile::claudeJson), name);
        TelepathyHost::configureTelepathyHost(false, files_.hookContext(), SurfaceHooks::toolConfigFileAccess(), {});
        // The callback and the life token are copied in, because this runs later on the main
        // thread, where the token is checked before the callback is used.
        onMain([life = work_.life, cleared = telepathyCleared_] {
            if (life.alive() && cleared) cleared();
        });
        // Last of the Claude Code steps, since it reads back the results of the ones above to
        // decide whether the launcher can go.
        removeClaudeCodeLauncher(name);
    } else if (surface == "dsh") {
        backUp({url(ToolFile::dshPatch)}, label);
        blocks(ToolFile::dshPatch);
    } else if (surface == "codewhale") {
        backUp({url(ToolFile::codewhaleMcp), url(ToolFile::codewhaleConfig), url(ToolFile::codewhaleGlobal),
                url(ToolFile::codewhaleGuidance)},
               label);
        entry(ToolFile::codewhaleMcp, "servers");
        blocks(ToolFile::codewhaleGuidance);
        blocks(ToolFile::codewhaleConfig);
        blocks(ToolFile::codewhaleGlobal);
    } else if (surface == "antigravity") {
        backUp({url(ToolFile::antigravityMcp), url(ToolFile::geminiGuidance)}, label);
        entry(ToolFile::antigravityMcp, "mcpServers");
        blocks(ToolFile::geminiGuidance);
    } else if (surface == "opencode") {
        backUp({url(ToolFile::opencodeConfig), url(ToolFile::opencodeGuidance)}, label);
        entry(ToolFile::opencodeConfig, "mcp");
        blocks(ToolFile::opencodeGuidance);
    } else {
        // Reached only by surfaces outside the list at the top, for which the check there has made
        // sure that the registry entry exists.
        removeRegistrySurfaceConfig(*registryTool, name);
    }

    // The hooks file gets a backup under its own label, taken only for surfaces that have such a
    // file.
    if (const auto hooks = surfaces_.surfaceHooksFile(surface)) backUp({*hooks}, surface + "-hooks-off");
    removeSurfaceHooks(surface);
    // The record goes only after every step has succeeded. A throw above leaves it in place, so
    // the surface still counts as connected and can be removed again.
    files_.forgetSurfaceWritten(surface);
}

void SurfaceRemoval::removeClaudeDesktopServer(const std::string& name) const {
    const fs::path file = ToolPaths::url(home(), ToolFile::claudeDesktopConfig);
    if (!existsFollowingLinks(file)) return;
    Json root = ToolConfig::readJSONConfig(file);
    Json map = ToolConfig::jsonConfigMap(root, "mcpServers", file);
    const auto it = map.find(name);
    // An entry of the same name that points elsewhere belongs to the user. Returning here leaves
    // the file without a rewrite, so its formatting stays as well.
    if (it == map.end() || !ToolConfig::entryIsOwnServer(&*it, files_.ownServerFacts())) return;
    map.erase(name);
    // The key goes too when our entry was the last one: a file holding just our server ends as {},
    // while one with a second server keeps mcpServers with that server in it.
    if (map.empty())
        root.erase("mcpServers");
    else
        root["mcpServers"] = std::move(map);
    // The Claude app's file is never deleted, even when it is left empty.
    ToolConfig::writeJSONConfig(root, file);
}

void SurfaceRemoval::removeClaudeJSONManagedServer(const fs::path& url, const std::string& name) const {
    if (!existsFollowingLinks(url)) return;
    const Json root = ToolConfig::readJSONConfig(url);
    if (root.contains("mcpServers")) ToolConfig::jsonConfigMap(root, "mcpServers", url);
    const OwnServerFacts facts = files_.ownServerFacts();
    const auto owns = [&](const Json* entry) { return ToolConfig::entryIsOwnServer(entry, facts); };
    // With nothing of ours in it the file is not rewritten, which matters because other settings
    // of Claude live in it.
    if (ClaudeRegistration::locations(root, name, owns).empty()) return;
    const Json without = ClaudeRegistration::removingOwn(root, name, owns);
    // Only a file that held nothing besides our entries ends up here; as soon as one other key is
    // left, the rest is written back.
    if (without.is_object() && without.empty())
        emptyJSONOrDelete(url);
    else
        ToolConfig::writeJSONConfig(without, url);
}

void SurfaceRemoval::removeClaudeCodeLauncher(const std::string& name) const {
    const fs::path launcher = ToolPaths::claudeCodeLauncherURL(home(), name);
    std::error_code ec;
    // The link itself is looked at, so a launcher that is a broken link is still found and can be
    // removed.
    if (!fs::exists(fs::symlink_status(launcher, ec))) return;
    // Deleting the launcher while a config names it would leave that tool with a command that
    // can't start. The second test may run `claude`, so the cheaper read of the app's config comes
    // first.
    if (ClaudeJson::registrationPresent(ToolPaths::url(home(), ToolFile::claudeDesktopConfig), name,
                                        files_.ownServerFacts()) ||
        files_.claudeCodeLeft(name)) {
        logLine("[surfaces] claude-code: launcher kept, a Claude config still names it");
        return;
    }
    fs::remove(launcher);
}

void SurfaceRemoval::removeRegistrySurfaceConfig(const SourceRegistry::Tool& tool, const std::string& serverName) const {
    // A registry tool without an MCP description has no config or guidance of ours to take out.
    if (!tool.mcp) return;
    const fs::path config = home() / tool.mcp->configPath;
    std::vector<fs::path> files = {config};
    std::optional<fs::path> guidance;
    // Sets guidance and adds the same path to the backup list in one step, so a guidance file that
    // is cleaned below has been backed up.
    if (tool.mcp->guidancePath) files.push_back(*(guidance = home() / *tool.mcp->guidancePath));
    backUp(files, tool.surface + "-off");
    files_.removeJSONManagedServer(config, "mcp", serverName);
    if (guidance) files_.removeAllManagedBlocks(*guidance, serverName, {});
}

// Takes out the hook groups first and the environment file second, so if the settings can't be
// rewritten, the hooks left in them still find their key.
void SurfaceRemoval::removeSurfaceHooks(const std::string& surface) const {
    const auto file = surfaces_.surfaceHooksFile(surface);
    if (!file) return;
    const fs::path hooksDir = work_.core.applicationSupportURL() / "hooks";
    if (existsFollowingLinks(*file)) {
        // The result says what to do with the file: leave it alone when nothing of ours was in it,
        // write the remaining bytes back, or apply the emptied-file rule.
        const SurfaceHooks::HooksTakenOut out = SurfaceHooks::settingsBytesWithoutHooks(
            ToolConfig::readConfigBytes(*file).value_or(""), surface, hooksDir, *file);
        switch (out.kind) {
            case SurfaceHooks::HooksTakenOut::Kind::unchanged: break;
            case SurfaceHooks::HooksTakenOut::Kind::rewritten: ToolConfig::writeJSONConfigBytes(out.bytes, *file); break;
            case SurfaceHooks::HooksTakenOut::Kind::emptied: emptyJSONOrDelete(*file); break;
        }
    }
    // One file per surface, such as codex.env. It is removed even when the tool's settings file is
    // gone, so the key in it does not stay behind.
    const fs::path env = hooksDir / (surface + ".env");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(env, ec))) fs::remove(env);
}

// Tells whether any config file of the surface mentions this installation, by plain text search
// and not by parsing. A mention in a comment therefore counts too, and so does one in a file with
// broken syntax.
bool SurfaceRemoval::configPointsHere(const std::string& surface) const {
    const OwnServerFacts facts = files_.ownServerFacts();
    // The container name is the project name with a fixed ending: "abc" gives "abc-mcp-1".
    const std::string container = facts.composeProject + "-mcp-1";
    // The name "x" is only there to build a path; parent_path drops it again and leaves the folder
    // shared by launchers of every name.
    const std::string launcherFolder = ToolPaths::claudeCodeLauncherURL(home(), "x").parent_path().string();
    for (const fs::path& file : files_.surfaceConfigFiles(surface)) {
        const auto text = readFile(file);
        // A file that can't be read as text says nothing either way, so the search goes on with
        // the next one.
        if (!text || !isValidUtf8(*text)) continue;
        if (text->find(facts.mcpURL) != std::string::npos || text->find(container) != std::string::npos ||
            text->find(launcherFolder) != std::string::npos)
            return true;
    }
    return false;
}

// Turns the throw into a value: no value means success, otherwise the error text. Steps done
// before the failure are not undone here.
std::optional<std::string> SurfaceRemoval::remove(const std::string& surface) {
    try {
        removeOrThrow(surface);
    } catch (...) {
        return SurfaceTransaction::currentErrorDescription();
    }
    return std::nullopt;
}

void SurfaceRemoval::disconnectForUninstall(const std::vector<std::string>& known, std::function<void()> done) {
    // The checks and removals may run `claude` for up to 20 s each: never on the main thread.
    const bool posted = work_.queue.post([this, known, done] {
        for (const auto& id : surfaces_.surfacesToDisconnect(known)) {
            // The key is revoked before the files are cleaned, so it is dealt with even if the
            // removal then fails.
            surfaces_.revokeSurfaceKeyBestEffort(id);
            // A failure is logged and the loop goes on, so one tool with a broken config does not
            // keep the others connected.
            if (auto error = remove(id)) logLine("uninstall: removeSurfaceConfig(" + id + ") failed: " + *error);
        }
        // `done` belongs to the caller, which guards its own life.
        if (done) onMain(done);
    });
    // If the queue does not accept the work, nothing is disconnected, but done still runs so that
    // the uninstall does not wait forever.
    if (!posted && done) onMain(done);
}

fs::path SurfaceRemoval::home() const { return work_.core.operatorHomeURL(); }

}  // namespace jev
