// The surfaces service reading the tools' files back: the key a surface already holds, whether our entry, guidance
// and hooks are in place, and where Claude is still connected. Every check reads its files afresh and never throws.
#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/text.h"
#include "fileguard/managed_text.h"
#include "platform/defaults.h"
#include "surfaces/claude_json.h"
#include "surfaces/claude_registration.h"
#include "surfaces/cli_launch.h"
#include "surfaces/writers/dsh_patch.h"
#include "surfaces/read_back.h"
#include "surfaces/source_registry.h"
#include "surfaces/surface_keys.h"
#include "surfaces/surfaces.h"
#include "surfaces/surfaces_manifest.h"
#include "surfaces/tool_paths.h"

namespace jev {

namespace fs = std::filesystem;
using ToolPaths::ToolFile;

namespace {

// Seconds that one `claude mcp get` may take; claudeCLIListsOwn hands it to runProcessSync, which
// blocks the calling thread meanwhile.
constexpr double kClaudeGetLimit = 20;

// A file that can't be read and one that is not valid UTF-8 give the same empty result, so the
// callers below treat both as "nothing of ours found".
std::optional<std::string> readUtf8(const fs::path& file) {
    auto text = readFile(file);
    if (!text || !isValidUtf8(*text)) return std::nullopt;
    return text;
}

// The dashes must be the very first characters and be followed by a bare newline: a blank line, a
// byte order mark or "---\r\n" in front of the rest makes this false.
bool beginsWithFrontMatter(const fs::path& file) {
    const auto text = readUtf8(file);
    return text && text->starts_with("---\n");
}


}  // namespace

// ---- The key a surface already holds -------------------------------------------------------------------------

std::optional<std::string> SurfaceFiles::bakedSurfaceToken(const std::string& surface) const {
    // Codex keeps its key in TOML and dsh in a managed text block, so both are handled before the
    // JSON path that serves the remaining surfaces.
    if (surface == "codex") {
        const auto text = readUtf8(ToolPaths::url(home(), ToolFile::codexConfig));
        return text ? SurfaceKeys::fromCodexTOML(*text, surfaceServerName(surface)) : std::nullopt;
    }
    if (surface == "dsh") {
        const auto block = dshManagedBlock(ToolPaths::url(home(), ToolFile::dshPatch));
        return block ? SurfaceKeys::fromDSHBlock(*block) : std::nullopt;
    }
    std::optional<fs::path> file;
    // The fixed table of config files is asked first and the source registry only when it has no
    // entry. A surface that neither knows ends with no path and so no key.
    if (const auto known = ToolPaths::mcpConfigFile(surface)) file = ToolPaths::url(home(), *known);
    else if (const auto* spec = SourceRegistry::mcpSpec(surface)) file = home() / spec->configPath;
    if (!file) return std::nullopt;
    const auto text = readFile(*file);
    return text ? SurfaceKeys::fromJSON(*text, surfaceServerName(surface)) : std::nullopt;
}

// The second place a key can be found: refreshPass asks here when bakedSurfaceToken finds none in
// the tool's own config.
std::optional<std::string> SurfaceFiles::hookEnvToken(const std::string& surface) const {
    return SurfaceHooks::hookEnvToken(surface, hookContext());
}

// ---- Read-back -----------------------------------------------------------------------------------------------

std::string SurfaceFiles::checkServerName(const std::string& surface, const std::optional<std::string>& name) const {
    // A given name is used as it stands, even if it is empty; only an absent one falls back to the
    // surface's own server name.
    return name ? *name : surfaceServerName(surface);
}

// Either of two block names is enough. The first depends on the installation id alone, so it
// matches whatever serverName says; the second is built from the name, so "abc" looks for
// "jev-domo-abc".
bool SurfaceFiles::textHasSurfaceMarker(const fs::path& url, const std::string& surface,
                                    const std::optional<std::string>& serverName) const {
    const auto text = readUtf8(url);
    if (!text) return false;
    if (ManagedText::names(ManagedGuidance::guidanceBlockName(installId()), *text)) return true;
    return ManagedText::names("jev-domo-" + checkServerName(surface, serverName), *text);
}

// A server of the right name is not enough: the facts about this installation go along, so that
// the entry is also judged on whether it is ours.
bool SurfaceFiles::jsonHasSurfaceServer(const fs::path& url, const std::string& surface,
                                    const std::optional<std::string>& serverName) const {
    const auto text = readFile(url);
    return text && ReadBack::jsonHasOwnServer(*text, checkServerName(surface, serverName), ownServerFacts());
}

// Finds the registration alone, not guidance or hooks. Each kind of surface has its own test and
// the first match decides, so the special cases must stay ahead of the general JSON lookups.
bool SurfaceFiles::surfaceEntryPresent(const std::string& surface, const std::optional<std::string>& serverName) const {
    if (surface == "codex") return textHasSurfaceMarker(ToolPaths::url(home(), ToolFile::codexConfig), surface, serverName);
    // This may start the `claude` program and wait for it up to kClaudeGetLimit, so a check of
    // this surface does not belong on a thread that must stay responsive.
    if (surface == "claude-code") return claudeCodeLeft(checkServerName(surface, serverName)).has_value();
    // The block of the current server name: after a rename the old block is not ours to find here.
    if (surface == "dsh") return dshManagedBlock(ToolPaths::url(home(), ToolFile::dshPatch)).has_value();
    // The Claude app shares its registration with Claude Code, hence the default name is taken
    // from "claude-code" and not from "claude-desktop".
    if (surface == "claude-desktop")
        return ClaudeJson::registrationPresent(ToolPaths::url(home(), ToolFile::claudeDesktopConfig),
                                               checkServerName("claude-code", serverName), ownServerFacts());
    if (const auto known = ToolPaths::mcpConfigFile(surface))
        return jsonHasSurfaceServer(ToolPaths::url(home(), *known), surface, serverName);
    if (const auto* spec = SourceRegistry::mcpSpec(surface)) return jsonHasSurfaceServer(home() / spec->configPath, surface, serverName);
    // A surface that no table knows counts as not connected.
    return false;
}

// Complete means the registration plus whatever else the surface needs, such as guidance, hooks or
// a second config. refreshPass relies on this after writing, and a false there leads to a rollback
// unless only the Claude app's entry is missing.
bool SurfaceFiles::surfaceContractComplete(const std::string& surface,
                                       const std::optional<std::string>& serverName) const {
    if (!surfaceEntryPresent(surface, serverName)) return false;
    // One name and surface serve all the guidance checks below, so that entry and guidance are
    // judged under the same server name.
    const auto marker = [&](ToolFile file) { return textHasSurfaceMarker(ToolPaths::url(home(), file), surface, serverName); };
    if (surface == "codex") return marker(ToolFile::codexAgents) && surfaceHooksPresent(surface);
    if (surface == "claude-code") {
        // With the note switched off, a missing block in the guidance file is the wanted state and
        // must not count as a gap.
        if (claudeNoteEnabled() && !marker(ToolFile::claudeGuidance)) return false;
        if (!surfaceHooksPresent(surface)) return false;
        // The app's config matters only where the Claude app is present; without it, Claude Code
        // is complete at this point.
        return !claudeDesktopPresent() ||
               ClaudeJson::registrationPresent(ToolPaths::url(home(), ToolFile::claudeDesktopConfig),
                                               checkServerName(surface, serverName), ownServerFacts());
    }
    if (surface == "cursor" || surface == "gemini" || surface == "qwen") return surfaceHooksPresent(surface);
    if (surface == "vscode") {
        // Both instruction file paths contain the server name, so it has to be resolved before the
        // paths can be built.
        const std::string name = checkServerName(surface, serverName);
        // Each of the two files needs our marker and its front matter at the top; one file failing
        // either test makes the whole surface incomplete.
        for (const fs::path& owned :
             {ToolPaths::vscodeInstructionFile(home(), name), ToolPaths::copilotInstructionFile(home(), name)})
            if (!textHasSurfaceMarker(owned, surface, serverName) || !beginsWithFrontMatter(owned)) return false;
        // The entry check at the top covered only the surface's main config, so the separate
        // Copilot config is read here.
        return jsonHasSurfaceServer(ToolPaths::url(home(), ToolFile::copilotMcp), surface, serverName);
    }
    if (surface == "codewhale") return marker(ToolFile::codewhaleGuidance);
    if (surface == "antigravity") return marker(ToolFile::geminiGuidance);
    if (surface == "opencode") return marker(ToolFile::opencodeGuidance);
    // Registry tools without a guidance path skip this and are complete with their registration
    // alone.
    if (const auto* spec = SourceRegistry::mcpSpec(surface); spec && spec->guidancePath)
        return textHasSurfaceMarker(home() / *spec->guidancePath, surface, serverName);
    return true;
}

// Meant to be asked once surfaceContractComplete has said no. It works by elimination and names a
// single gap, so on a complete surface it would still return some words.
std::string SurfaceFiles::contractGap(const std::string& surface) const {
    const std::string current = mcpServerName();
    if (!surfaceEntryPresent(surface, current)) return "its MCP registration";
    if (surface != "claude-code") return "its guidance or capture setup";
    if (claudeNoteEnabled() && !textHasSurfaceMarker(ToolPaths::url(home(), ToolFile::claudeGuidance), surface, current))
        return "the guidance block in CLAUDE.md";
    // Registration and guidance have passed by now. If the hooks read back too, the Claude app's
    // entry is the only part of the contract left to blame.
    if (surfaceHooksPresent(surface)) return "the entry in the Claude app (Settings, Developer)";
    return "its capture hooks";
}

// True also means "no hooks are expected here", so it does not prove that hooks exist in a file.
bool SurfaceFiles::surfaceHooksPresent(const std::string& surface) const {
    const SurfaceHooks::HookContext context = hookContext();
    // Where capture was stopped for this surface, absent hooks are correct and must not be
    // reported as a gap.
    if (context.captureStopped.count(surface)) return true;
    const auto file = ToolPaths::surfaceHooksFile(home(), surface);
    if (!file) return true;
    // Hooks need a key in their environment file, so entries in the settings file do not count
    // while that key can't be read.
    if (!SurfaceHooks::hookEnvToken(surface, context)) return false;
    const auto text = readFile(*file);
    if (!text) return false;
    // With exceptions turned off, broken JSON becomes a discarded value instead of a throw, which
    // keeps this check free of exceptions.
    const Json root = Json::parse(*text, nullptr, false);
    // The expected entries are built afresh from the current context, so hooks written for an
    // earlier setup are compared with what would be written now.
    return ReadBack::hooksReadBack(root, SurfaceHooks::buildHookEntries(surface, context));
}

// Lists where Claude Code still has our server. An empty optional means nowhere; an empty list is
// never returned, so callers can test has_value alone.
std::optional<std::vector<std::string>> SurfaceFiles::claudeCodeLeft(const std::string& serverName) const {
    Json root = Json::object();
    // If the file can't be read or parsed, root stays an empty object, no places are found in it,
    // and the question passes on to the `claude` program.
    try {
        root = ToolConfig::readJSONConfig(ToolPaths::url(home(), ToolFile::claudeJson));
    } catch (...) {
    }
    const OwnServerFacts facts = ownServerFacts();
    auto places = ClaudeRegistration::locations(root, serverName,
                                                [&](const Json* entry) { return ToolConfig::entryIsOwnServer(entry, facts); });
    if (!places.empty()) return places;
    // The slower program run happens only when the file shows nothing. Its result is the single
    // word "cli" in place of a location, which claudeOffGap recognises.
    if (const auto claude = CLILaunch::executablePath("claude"); claude && claudeCLIListsOwn(*claude, serverName))
        return std::vector<std::string>{"cli"};
    return std::nullopt;
}

bool SurfaceFiles::claudeCLIListsOwn(const fs::path& claude, const std::string& serverName) const {
    const ProcessOutcome outcome = core_->runProcessSync(claude, {"mcp", "get", serverName}, kClaudeGetLimit);
    // A run that ends with any other exit code counts as "not listed", so a failing `claude` looks
    // the same as an absent registration.
    if (outcome.exitCode != 0) return false;
    const std::string port = SurfacesManifest::mcpPortFor(core_->envValue("JEV_DOMO_MCP_PORT"));
    return ReadBack::cliOutputListsOwn(outcome.output, port, ownServerFacts());
}

std::optional<std::string> SurfaceFiles::claudeOffGap(const std::string& serverName) const {
    std::vector<std::string> left = claudeCodeLeft(serverName).value_or(std::vector<std::string>{});
    // The single word "cli" is a mark and not a place in the file. So {"cli"} becomes
    // cliStillLists = true with an empty list, while real places stay in the list with the flag
    // false.
    const bool cliStillLists = left == std::vector<std::string>{"cli"};
    if (cliStillLists) left.clear();
    const bool desktopLeft = ClaudeJson::registrationPresent(ToolPaths::url(home(), ToolFile::claudeDesktopConfig),
                                                             serverName, ownServerFacts());
    return ClaudeRegistration::offGap(left, cliStillLists, desktopLeft);
}

// The Claude Code contract without its registration and the Claude app's entry. refreshPass uses
// it to tell a gap in the app alone from guidance or hooks that failed to read back.
bool SurfaceFiles::claudeCodeGuidanceReadsBack() const {
    if (claudeNoteEnabled() &&
        !textHasSurfaceMarker(ToolPaths::url(home(), ToolFile::claudeGuidance), "claude-code", mcpServerName()))
        return false;
    return surfaceHooksPresent("claude-code");
}

}  // namespace jev
