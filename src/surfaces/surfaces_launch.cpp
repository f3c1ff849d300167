// The launch pass over the recorded surfaces: once per process, as soon as the runtime answers, owed revocations
// are retried, the stranded-key tidy may run, a Claude Code configuration that an earlier tidy emptied wrongly
// is put back, this installation's Claude Code registration moves to user scope, guidance is refreshed after an
// update, and every recorded surface but the three kept in protected app data is checked and repaired. It only
// logs. The flag is set on the main thread; the steps run in order on the surface queue.
#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "app/pretty_json.h"
#include "app/redact.h"
#include "fileguard/environment_writes.h"
#include "fileguard/surface_tidy_repair.h"
#include "surfaces/claude_errors.h"
#include "surfaces/claude_json.h"
#include "surfaces/claude_scope_migration.h"
#include "surfaces/cli_launch.h"
#include "surfaces/surfaces.h"
#include "surfaces/surfaces_host.h"
#include "surfaces/surfaces_launch.h"
#include "surfaces/surfaces_manifest.h"
#include "surfaces/tool_paths.h"

namespace jev {

namespace fs = std::filesystem;
namespace EW = EnvironmentWrites;
namespace SM = ClaudeScopeMigration;

namespace {

constexpr double kClaudeRunLimit = 20;
constexpr const char* kMigration = "[surfaces] claude-code scope migration: ";

std::string joined(const std::vector<std::string>& parts, const char* glue) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : glue) + part;
    return out;
}

}  // namespace

bool Surfaces::launchSkipsDrift(const std::string& surface) {
    return surface == "vscode" || surface == "anythingllm" || surface == "claude-code";
}

void Surfaces::verifyRecordedSurfaces() {
    if (state().didVerifySurfaces) return;
    noteSurfacesVerified();
    surfaceQueue().post([this] { launch_->run(); });
}

void SurfaceLaunchPass::run() {
    // The drain below may land before a tool's check: what was owed now still decides that check.
    const std::set<std::string> owed = files_.owedRevokeSurfaces();
    surfaces_.repairs().drainOwedRevokes();
    surfaces_.tidy().reconcileStrandedSurfaces();
    repairWronglyTidiedClaudeCode();
    const std::vector<std::string> surfaces = surfaces_.recordedSurfaces();
    if (surfaces.empty()) return;
    if (std::find(surfaces.begin(), surfaces.end(), "claude-code") != surfaces.end()) migrateClaudeCodeToUserScope();
    surfaces_.refreshSurfaceGuidanceAfterUpdate(surfaces, false);
    logLine("[surfaces] verifying " + std::to_string(surfaces.size()) + " recorded surface(s) on launch");
    for (const std::string& surface : surfaces) {
        if (surfaces_.launchSkipsDrift(surface)) {
            logLine("[surfaces] verify " + surface +
                    ": skipped on launch (protected app data; verified on the surfaces screen)");
            continue;
        }
        // Each check completes on its own; the pass does not wait for it.
        surfaces_.repairs().repairSurface(
            surface,
            [surface](const Result<std::string>& result) {
                if (result)
                    logLine("[surfaces] verify " + surface + ": " + result.value());
                else
                    logLine("[surfaces] verify " + surface + " failed: " + result.error().message +
                            " (timedOut: " + (result.error().timedOut ? "true" : "false") + ")");
            },
            owed.count(surface) > 0);
    }
}

// ---- The Claude Code configuration an earlier tidy emptied wrongly -------------------------------------------

void SurfaceLaunchPass::repairWronglyTidiedClaudeCode() {
    const fs::path support = work_.core.applicationSupportURL();
    const fs::path home = work_.core.operatorHomeURL();
    const std::vector<fs::path> roots = {support / "backups" / "settings.noindex", support / "backups"};
    const std::string name = surfaces_.recordedServerName("claude-code").value_or(files_.mcpServerName());
    const OwnServerFacts facts = files_.ownServerFacts();
    const std::vector<fs::path> configs = {ToolPaths::url(home, ToolPaths::ToolFile::claudeJson),
                                           ToolPaths::url(home, ToolPaths::ToolFile::claudeDesktopConfig)};
    const fs::path guidance = ToolPaths::url(home, ToolPaths::ToolFile::claudeGuidance);
    std::vector<std::string> putBack;
    for (const fs::path& root : roots) {
        putBack = SurfaceTidyRepair::repairClaudeCode(
            surfaces_.readKeyTidyReceipt(), root, name, configs, guidance,
            [&facts](const Json& entry) { return ToolConfig::entryIsOwnServer(&entry, facts); },
            // Through the link chain to a regular file (or none) in an existing folder; a new file is private.
            [](const fs::path& file, const std::string& bytes) { EW::guardedWrite(file, bytes, 0600); });
        if (!putBack.empty()) break;
    }
    if (!putBack.empty()) logLine("[surfaces] tidy repair: put claude-code back in " + joined(putBack, ", "));
    if (surfaces_.surfaceConfigPresent("claude-code", name)) surfaces_.clearTidiedSurface("claude-code");
}

// ---- Claude Code from project scope to user scope -------------------------------------------------------------

void SurfaceLaunchPass::migrateClaudeCodeToUserScope() {
    const fs::path file = ToolPaths::url(work_.core.operatorHomeURL(), ToolPaths::ToolFile::claudeJson);
    Json root;
    try {
        const auto text = EW::guardedRead(file);
        if (!text) return;
        root = Json::parse(*text, nullptr, false);
    } catch (...) {
        return;
    }
    if (root.is_discarded() || !root.is_object()) return;

    const std::string name = files_.mcpServerName();
    const OwnServerFacts facts = files_.ownServerFacts();
    const SM::Owns owns = [&facts](const Json& entry) { return ToolConfig::entryIsOwnServer(&entry, facts); };
    // Our names only: the current one, the one recorded for Claude Code, and the retired ones. An operator's entry
    // under any other name stays, even when it names our port.
    const Json manifest = files_.readSurfacesManifest();
    std::set<std::string> names = {name};
    if (auto recorded = SurfacesManifest::recordedServerName(manifest, "claude-code"); recorded && !recorded->empty())
        names.insert(*recorded);
    for (const auto& retired : SurfacesManifest::retiredServerNames(manifest)) names.insert(retired);

    if (SM::alreadyDone(root, name, names, owns)) return;

    // The file is rewritten only with a backup of it.
    bool backedUp = false;
    const auto backUp = [&]() {
        if (backedUp) return true;
        try {
            EW::snapshot({file}, "claude-code-scope-migration",
                         work_.core.applicationSupportURL() / "backups" / "settings.noindex");
            backedUp = true;
        } catch (...) {
            logLine(std::string(kMigration) + "no backup of .claude.json (" +
                    ClaudeErrors::describe(std::current_exception()) + "); leaving it unchanged");
        }
        return backedUp;
    };

    std::vector<std::string> changed;
    const Json stripped = SM::stripProjectEntries(root, names, owns, changed);
    if (!changed.empty()) {
        if (!backUp()) return;
        try {
            EW::guardedWrite(file, prettyJson(stripped), 0600);
        } catch (...) {
            logLine(std::string(kMigration) + "could not rewrite .claude.json");
            return;
        }
        logLine(std::string(kMigration) + "stripped project-scoped entry from " + SM::bracketedList(changed));
    }

    std::optional<std::string> key = files_.hookEnvToken("claude-code");
    if (!key) key = files_.bakedSurfaceToken("claude-code");
    const auto claude = CLILaunch::executablePath("claude");
    if (!key || !claude) {
        logLine(std::string(kMigration) + "no surface token or CLI; leaving unregistered for Repair");
        return;
    }

    switch (SM::userEntry(root, name, owns)) {
        case SM::UserEntry::stdio: {
            const Json& entry = root["mcpServers"][name];
            logLine(std::string(kMigration) + "user-scope entry present (ours=" + (owns(entry) ? "true" : "false") +
                    " stdio=true); leaving it");
            return;
        }
        case SM::UserEntry::httpForeign:
            logLine(std::string(kMigration) + "user-scope entry present (ours=false stdio=false); leaving it");
            return;
        case SM::UserEntry::httpOurs:
            work_.core.runProcessSync(*claude, {"mcp", "remove", "--scope", "user", name}, kClaudeRunLimit);
            logLine(std::string(kMigration) + "removed the HTTP user-scope entry so stdio can replace it");
            break;
        case SM::UserEntry::absent:
            break;
    }

    if (const auto launcher = files_.claudeCodeLauncherOrNil(*key)) {
        const ProcessOutcome added =
            work_.core.runProcessSync(*claude, {"mcp", "add", "--scope", "user", name, "--", launcher->string()},
                                      kClaudeRunLimit);
        logLine(std::string(kMigration) + "re-added at user scope (exit " + std::to_string(added.exitCode) + ")");
        return;
    }
    // The HTTP form holds the key: it goes into Claude Code's private file, never onto a command line.
    if (!backUp()) return;
    try {
        ClaudeJson::writeClaudeCodeEntry(file, name, ClaudeJson::httpEntry(files_.mcpURL(), *key), facts);
        logLine(std::string(kMigration) + "re-added at user scope over HTTP in .claude.json (no launcher)");
    } catch (...) {
        logLine(std::string(kMigration) + "could not write the user-scope entry into .claude.json (" +
                redactSecrets(ClaudeErrors::describe(std::current_exception())) + ")");
    }
}

}  // namespace jev
