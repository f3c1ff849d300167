// The surfaces service's knowledge of what a change of a surface touches: the files a transaction backs up, the
// files that say whether a surface is configured, and the read-only preflight that refuses before any write.
#include <nlohmann/json.hpp>

#include "fileguard/guidance_dedup.h"
#include "surfaces/writers/codex_toml.h"
#include "surfaces/writers/hooks.h"
#include "surfaces/source_registry.h"
#include "surfaces/surfaces.h"
#include "surfaces/surfaces_manifest.h"
#include "surfaces/tool_paths.h"

namespace jev {

namespace fs = std::filesystem;
using ToolPaths::ToolFile;

namespace {


// Occurrences of `needle`, each counted after the end of the one before.
std::size_t occurrences(std::string_view text, std::string_view needle) {
    // Matches do not overlap: "aa" in "aaaa" counts 2, at 0 and 2. The needle must not be empty,
    // or the search would step by zero and never end.
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

void jsonCheck(const fs::path& file, const std::string& key) {
    // The resulting map is dropped; the call is made for what it throws when the file cannot be
    // read as JSON or `key` does not hold a usable map.
    ToolConfig::jsonConfigMap(ToolConfig::readJSONConfig(file), key, file);
}

void textCheck(const fs::path& file, const std::optional<std::set<std::string>>& healWith = std::nullopt) {
    // Only the numbers of start and end markers are compared, not their order. A file with neither
    // passes at 0 and 0; one start without an end, 1 against 0, is refused.
    std::string text = ToolConfig::readUTF8Config(file);
    // Healing works on the text in memory, before the count, so a block it can mend does not cause
    // a refusal. The file itself is not written.
    if (healWith) text = GuidanceDedup::healingStrandedTOML(text, *healWith);
    if (occurrences(text, "JEV DOMO MANAGED START") != occurrences(text, "JEV DOMO MANAGED END"))
        throw SetupRequestFailure("Cannot safely update " + file.string() +
                                  " because a Jev managed block is incomplete. Jev left it unchanged.");
}

}  // namespace

std::optional<fs::path> SurfaceFiles::surfaceHooksFile(const std::string& surface) const {
    return ToolPaths::surfaceHooksFile(home(), surface);
}

// Collects the surface's own files, adds its hook files, then drops duplicates. Whether a file
// exists is not checked here. A writer that starts touching another file needs it listed here too,
// or the transaction has no backup of it. An unknown surface gives an empty list, where the
// preflight throws.
std::vector<fs::path> SurfaceFiles::surfaceWriteTargets(const std::string& surface) const {
    const auto at = [&](ToolFile file) { return ToolPaths::url(home(), file); };
    const std::string name = serverName();
    std::vector<fs::path> own;
    if (surface == "codex") own = {at(ToolFile::codexConfig), at(ToolFile::codexAgents), at(ToolFile::codexHooks)};
    else if (surface == "claude-code") {
        own = {at(ToolFile::claudeGuidance), at(ToolFile::claudeJson), at(ToolFile::claudeSettings),
               claudeCodeLauncherURL()};
        if (claudeDesktopPresent()) own.push_back(at(ToolFile::claudeDesktopConfig));
    } else if (surface == "cursor") own = {at(ToolFile::cursorMcp), at(ToolFile::cursorRetiredRules)};
    else if (surface == "vscode")
        own = {at(ToolFile::vscodeMcp), ToolPaths::vscodeInstructionFile(home(), name), at(ToolFile::copilotMcp),
               ToolPaths::copilotInstructionFile(home(), name)};
    else if (surface == "gemini") own = {at(ToolFile::geminiSettings)};
    else if (surface == "qwen") own = {at(ToolFile::qwenSettings)};
    else if (surface == "anythingllm") own = {at(ToolFile::anythingllmMcp)};
    else if (surface == "codewhale")
        own = {at(ToolFile::codewhaleMcp), at(ToolFile::codewhaleGuidance), at(ToolFile::codewhaleGlobal),
               at(ToolFile::codewhaleConfig)};
    else if (surface == "dsh") own = {at(ToolFile::dshPatch)};
    else if (surface == "antigravity") own = {at(ToolFile::antigravityMcp), at(ToolFile::geminiGuidance)};
    else if (surface == "opencode") own = {at(ToolFile::opencodeConfig), at(ToolFile::opencodeGuidance)};
    else if (const auto* spec = SourceRegistry::mcpSpec(surface)) {
        // The registry is asked after the surfaces named above, so a name handled there never
        // reaches it. Its paths are joined to the home folder.
        own = {home() / spec->configPath};
        if (spec->guidancePath) own.push_back(home() / *spec->guidancePath);
    } else
        return {};
    // Only tools with a hook settings file get these. The environment file is per surface, while
    // the bundled scripts are the same files for every tool with hooks.
    if (const auto hooks = surfaceHooksFile(surface)) {
        const fs::path dir = support() / "hooks";
        own.push_back(*hooks);
        own.push_back(SurfaceHooks::hookEnvFile(dir, surface));
        for (const auto script : SurfaceHooks::bundledHookFiles) own.push_back(dir / script);
    }
    std::vector<fs::path> targets;
    std::set<fs::path> seen;
    // The hook settings file may already be in the list. Paths are compared in normal form, so
    // "a/./b" and "a/b" count as one, and the first spelling and the order are kept. The
    // comparison is by text alone: links are not followed.
    for (const auto& file : own)
        if (seen.insert(file.lexically_normal()).second) targets.push_back(file);
    return targets;
}

// Narrower than the write targets: just the files that show whether the tool is configured,
// without hooks or scripts. The stranded-key tidy skips a surface for which this is empty.
std::vector<fs::path> SurfaceFiles::surfaceConfigFiles(const std::string& surface) const {
    if (surface == "claude-code")
        return {ToolPaths::url(home(), ToolFile::claudeGuidance), ToolPaths::url(home(), ToolFile::claudeJson)};
    if (const auto known = ToolPaths::mcpConfigFile(surface)) return {ToolPaths::url(home(), *known)};
    if (const auto* spec = SourceRegistry::mcpSpec(surface)) return {home() / spec->configPath};
    return {};
}

std::set<std::string> SurfaceFiles::codexConfigMarkers() const {
    // The name in the record can differ from the current one, so both go into the markers. With no
    // record the pointer is null; otherwise it points at this local and is good only during the
    // call.
    const auto recorded = SurfacesManifest::recordedServerName(readSurfacesManifest(), "codex");
    return CodexToml::configMarkers(serverName(), recorded ? &*recorded : nullptr, retiredGuidanceMarkers());
}

// Checks the surface's files one after another and throws at the first that cannot be changed
// safely, before anything is written. The JSON key differs by tool ("mcpServers", "servers",
// "mcp"), and has to match the one that tool's configuration uses.
void SurfaceFiles::preflightSurfaceConfiguration(const std::string& surface) const {
    const auto at = [&](ToolFile file) { return ToolPaths::url(home(), file); };
    if (surface == "codex") {
        // Asked first, because the Codex files below are only worth reading when its home folder
        // is usable.
        if (const auto problem = ToolPaths::codexHomeProblem()) throw SetupRequestFailure(*problem);
        textCheck(at(ToolFile::codexConfig), codexConfigMarkers());
        textCheck(at(ToolFile::codexAgents));
        jsonCheck(at(ToolFile::codexHooks), "hooks");
    } else if (surface == "claude-code") {
        textCheck(at(ToolFile::claudeGuidance));
        jsonCheck(at(ToolFile::claudeJson), "mcpServers");
        jsonCheck(at(ToolFile::claudeSettings), "hooks");
        // A blank desktop configuration is let through without the JSON check, so an empty file
        // does not block connecting Claude Code.
        if (claudeDesktopPresent() && !claudeDesktopConfigBlank())
            jsonCheck(at(ToolFile::claudeDesktopConfig), "mcpServers");
    } else if (surface == "cursor") {
        jsonCheck(at(ToolFile::cursorMcp), "mcpServers");
        textCheck(at(ToolFile::cursorRetiredRules));
        jsonCheck(at(ToolFile::cursorHooks), "hooks");
    } else if (surface == "vscode") {
        jsonCheck(at(ToolFile::vscodeMcp), "servers");
        textCheck(ToolPaths::vscodeInstructionFile(home(), serverName()));
        jsonCheck(at(ToolFile::copilotMcp), "mcpServers");
        textCheck(ToolPaths::copilotInstructionFile(home(), serverName()));
    } else if (surface == "gemini" || surface == "qwen") {
        // These two tools keep their servers and their hooks in one settings file, so the same
        // file is checked under both keys.
        const fs::path settings = at(surface == "gemini" ? ToolFile::geminiSettings : ToolFile::qwenSettings);
        jsonCheck(settings, "mcpServers");
        jsonCheck(settings, "hooks");
    } else if (surface == "anythingllm") {
        jsonCheck(at(ToolFile::anythingllmMcp), "mcpServers");
    } else if (surface == "codewhale") {
        jsonCheck(at(ToolFile::codewhaleMcp), "servers");
        for (ToolFile file : {ToolFile::codewhaleGuidance, ToolFile::codewhaleGlobal, ToolFile::codewhaleConfig})
            textCheck(at(file));
    } else if (surface == "dsh") {
        textCheck(at(ToolFile::dshPatch));
    } else if (surface == "antigravity") {
        jsonCheck(at(ToolFile::antigravityMcp), "mcpServers");
        textCheck(at(ToolFile::geminiGuidance));
    } else if (surface == "opencode") {
        jsonCheck(at(ToolFile::opencodeConfig), "mcp");
        textCheck(at(ToolFile::opencodeGuidance));
    } else if (const auto* spec = SourceRegistry::mcpSpec(surface)) {
        jsonCheck(home() / spec->configPath, "mcp");
        if (spec->guidancePath) textCheck(home() / *spec->guidancePath);
    } else {
        throw SetupRequestFailure("Unknown surface " + surface);
    }
}

}  // namespace jev
