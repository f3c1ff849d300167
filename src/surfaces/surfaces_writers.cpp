// The tool configuration writers of the surfaces service: the configurator dispatch and one writer per tool. Each
// writer backs up every file it will touch, then writes the tool's MCP entry (a JSON map entry, or a managed
// TOML or YAML block), the guidance and the hooks, each step only after the one before succeeded.
#include <vector>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/paths.h"
#include "app/text.h"
#include "fileguard/environment_writes.h"
#include "surfaces/writers/codex_toml.h"
#include "surfaces/configurator_table.h"
#include "surfaces/writers/dsh_patch.h"
#include "surfaces/writers/json_map_writer.h"
#include "surfaces/source_registry.h"
#include "surfaces/surfaces.h"
#include "surfaces/surfaces_manifest.h"
#include "surfaces/tool_paths.h"

namespace jev {

namespace fs = std::filesystem;
namespace ew = EnvironmentWrites;
using ManagedGuidance::GuidanceTool;
using ToolPaths::ToolFile;

namespace {

// A backup transaction of the files a writer is about to touch, labelled with the surface id, in the support
// folder's settings backups (the folder is marked as ours when this creates it). A failure stops the writer
// before anything is read.
void backUp(const std::vector<fs::path>& files, const std::string& label) {
    ensureSupportFolder();
    // One snapshot covers the whole list, so each writer names all its files in a single call
    // before its first write.
    ew::snapshot(files, label, ew::settingsBackupRoot());
}

// The markers are named after the install id and not the server name, so a connect under another
// server name still yields the same guidance markers. Codex's config block and the DSH block
// differ here: theirs follow the server name.
void writeGuidance(const SurfaceFiles& surfaces, const fs::path& file, GuidanceTool tool) {
    const ManagedGuidance::GuidanceFacts facts = surfaces.guidanceFacts();
    const std::string name = ManagedGuidance::guidanceBlockName(facts.installId);
    surfaces.writeManagedText(file, ManagedGuidance::markdownStart(name), ManagedGuidance::markdownEnd(name),
                              ManagedGuidance::guidanceBlock(tool, facts));
}

// The entry is filed under the current server name. The own-server facts go along because the name
// alone does not tell whose an entry is: address, launcher, container and API port do.
void writeEntry(const SurfaceFiles& surfaces, const fs::path& file, std::string_view mapKey,
                JsonMapWriter::EntryShape shape, const std::string& token) {
    JsonMapWriter::writeServerEntry(file, std::string(mapKey), surfaces.serverName(),
                                    JsonMapWriter::mcpEntry(shape, surfaces.mcpURL(), token),
                                    surfaces.ownServerFacts());
}

// The server name recorded for the surface when it was last connected, when there is one other than `current`.
std::set<std::string> recordedOtherName(const fs::path& support, const std::string& surface,
                                        const std::string& current) {
    // An empty recorded name counts as none, and the current name is left out because callers
    // handle it themselves. Recorded "a" with current "b" gives {"a"}; recorded "b" with current
    // "b" gives an empty set.
    const auto recorded = SurfacesManifest::recordedServerName(SurfacesManifest::read(support), surface);
    if (!recorded || recorded->empty() || *recorded == current) return {};
    return {*recorded};
}

// The JSON-map tools of the dispatch table: backup, the entry, then the tool's follow-up.
void configureJsonMapTool(const SurfaceFiles& surfaces, const fs::path& home, const fs::path& support,
                          std::string_view surface, const std::string& token) {
    // The row is used without a check, so the surface passed in must be one that the JSON-map
    // table holds.
    const Configurator::JsonMapTool* tool = Configurator::jsonMapTool(surface);
    const fs::path config = ToolPaths::url(home, tool->config);
    std::vector<fs::path> files = {config};
    // The further file goes last because the follow-ups reach it as files.back(). A row whose
    // follow-up is retiredRulesHooks or antigravityGuidance must therefore have one: with the
    // config alone, files.back() would be the config that has just received the entry.
    if (tool->further) files.push_back(ToolPaths::url(home, *tool->further));
    backUp(files, std::string(surface));
    writeEntry(surfaces, config, tool->mapKey, tool->shape, token);
    switch (tool->followUp) {
        case Configurator::FollowUp::none: break;
        case Configurator::FollowUp::retiredRulesHooks: {
            const std::string current = surfaces.serverName();
            // Blocks may still stand under the name of the last connection, so both names are
            // cleared before the hooks are installed. Recorded "a" and current "b" make two
            // passes; when they are equal, the set makes it one.
            std::set<std::string> names = recordedOtherName(support, std::string(surface), current);
            names.insert(current);
            for (const std::string& name : names) surfaces.removeAllManagedBlocks(files.back(), name, {});
            SurfaceHooks::installSurfaceHooks(surface, token, surfaces.hookContext());
            break;
        }
        case Configurator::FollowUp::hooks:
            SurfaceHooks::installSurfaceHooks(surface, token, surfaces.hookContext());
            break;
        case Configurator::FollowUp::antigravityGuidance:
            writeGuidance(surfaces, files.back(), GuidanceTool::antigravity);
            break;
    }
}

}  // namespace

// Checks the key, then looks the surface up in the built-in table and after that in the registry,
// so an id found in both goes to the built-in writer. The answer is the sentence for the operator,
// and it is reached only when the writer has not thrown.
std::string SurfaceFiles::applySurfaceConfigurator(const std::string& surface, const std::string& token) const {
    // The key ends up inside JSON, TOML and other config text, so its alphabet is checked before
    // any file is touched: "ab_1-c" passes, while an empty key or "a b" throws.
    ToolConfig::validateSurfaceToken(token);
    if (const Configurator::BuiltIn* row = Configurator::builtIn(surface)) {
        using Configurator::Writer;
        switch (row->writer) {
            case Writer::codex: configureCodexSurface(token); break;
            // This writer composes its own answer; the other cases break and share the sentence of
            // the table row.
            case Writer::claudeCode: return configureClaudeCodeSurface(token);
            case Writer::cursor: configureCursorSurface(token); break;
            case Writer::vscode: configureVSCodeSurface(token); break;
            case Writer::gemini: configureGeminiSurface(token); break;
            case Writer::qwen: configureQwenSurface(token); break;
            case Writer::anythingllm: configureAnythingLLMSurface(token); break;
            case Writer::codewhale: configureCodeWhaleSurface(token); break;
            case Writer::dsh: configureDSHSurface(token); break;
            case Writer::antigravity: configureAntigravitySurface(token); break;
            case Writer::opencode: configureOpenCodeSurface(token); break;
        }
        return std::string(row->sentence);
    }
    if (const SourceRegistry::Tool* tool = SourceRegistry::tool(surface)) return configureRegistrySurface(*tool, token);
    throw SetupRequestFailure(Configurator::unknownSurfaceSentence(surface));
}

// This and the next four writers differ only in the fixed name, which selects the table row,
// labels the backup and finds the recorded server name. It has to match the id in the table
// exactly.
void SurfaceFiles::configureCursorSurface(const std::string& token) const {
    configureJsonMapTool(*this, home(), support(), "cursor", token);
}
void SurfaceFiles::configureGeminiSurface(const std::string& token) const {
    configureJsonMapTool(*this, home(), support(), "gemini", token);
}
void SurfaceFiles::configureQwenSurface(const std::string& token) const {
    configureJsonMapTool(*this, home(), support(), "qwen", token);
}
void SurfaceFiles::configureAnythingLLMSurface(const std::string& token) const {
    configureJsonMapTool(*this, home(), support(), "anythingllm", token);
}
void SurfaceFiles::configureAntigravitySurface(const std::string& token) const {
    configureJsonMapTool(*this, home(), support(), "antigravity", token);
}

void SurfaceFiles::configureOpenCodeSurface(const std::string& token) const {
    configureOpenCodeDialect(ToolPaths::url(home(), ToolFile::opencodeConfig),
                             ToolPaths::url(home(), ToolFile::opencodeGuidance), "opencode", token);
}

// Serves the built-in OpenCode and the registry tools alike. The label only names the backup;
// without a guidance path, the config is the one file saved and written.
void SurfaceFiles::configureOpenCodeDialect(const fs::path& config, const std::optional<fs::path>& agents,
                                        const std::string& label, const std::string& token) const {
    std::vector<fs::path> files = {config};
    if (agents) files.push_back(*agents);
    backUp(files, label);
    writeEntry(*this, config, "mcp", JsonMapWriter::EntryShape::remote, token);
    if (agents) writeGuidance(*this, *agents, GuidanceTool::opencode);
}

std::string SurfaceFiles::configureRegistrySurface(const SourceRegistry::Tool& tool, const std::string& token) const {
    // Refused before the backup, so a tool without an MCP description leaves no trace on disk.
    if (!tool.mcp) throw SetupRequestFailure(Configurator::noMcpConfigSentence(tool.label));
    const SourceRegistry::McpSpec& spec = *tool.mcp;
    std::optional<fs::path> agents;
    // Registry paths are meant relative to the home folder: joining an absolute path would drop
    // the home part altogether.
    if (spec.guidancePath) agents = home() / *spec.guidancePath;
    // The one dialect there is: OpenCode's "mcp" map.
    configureOpenCodeDialect(home() / spec.configPath, agents, tool.surface, token);
    return Configurator::connectedNote(spec.connectedNote, assistantName());
}

void SurfaceFiles::configureCodexSurface(const std::string& token) const {
    // Nothing goes where Codex would never look (and no folder is made for it).
    if (const auto problem = ToolPaths::codexHomeProblem()) throw SetupRequestFailure(*problem);
    const fs::path config = ToolPaths::url(home(), ToolFile::codexConfig);
    // Taken before the healing, so the snapshot holds config.toml as it was before either of the
    // two writes that follow. The hooks file is included because the hooks are installed under the
    // same backup at the end.
    backUp({config, ToolPaths::url(home(), ToolFile::codexAgents), ToolPaths::url(home(), ToolFile::codexHooks)},
           "codex");
    // Has to precede the managed write, which works on the block between the markers and would
    // otherwise meet the operator's tables still inside it.
    healCodexConfig();
    const std::string name = CodexToml::blockName(serverName());
    // The block holds the key: config.toml is private whatever mode it had, and one that this creates is from the
    // start.
    writeManagedText(config, ManagedGuidance::hashStart(name), ManagedGuidance::hashEnd(name),
                     CodexToml::block(serverName(), mcpURL(), token), ManagedGuidance::kKeyFileMode);
    writeGuidance(*this, ToolPaths::url(home(), ToolFile::codexAgents), GuidanceTool::codex);
    SurfaceHooks::installSurfaceHooks("codex", token, hookContext());
}

// A missing config.toml reads as empty text. One that cannot be read or is not UTF-8 throws, which
// ends the Codex connect before the key block is written.
void SurfaceFiles::healCodexConfig() const {
    const fs::path config = ToolPaths::url(home(), ToolFile::codexConfig);
    const std::string text = ToolConfig::readUTF8Config(config);
    const std::set<std::string> markers = codexConfigMarkers();
    // The operator's tables that Codex put inside our block go out first, so that no change of the block takes them.
    const std::string healed = CodexToml::healed(text, markers);
    // Text that needed no healing is not written again, so the file stays untouched in the usual
    // case.
    if (healed != text) ew::guardedWrite(config, healed);
}

// Connects two hosts in one go, each with its own config and instruction file. The entry shape is
// the same, but the map is "servers" in one and "mcpServers" in the other; mixing them up would
// put the entry under the wrong key.
void SurfaceFiles::configureVSCodeSurface(const std::string& token) const {
    const std::string name = serverName();
    const fs::path vscode = ToolPaths::url(home(), ToolFile::vscodeMcp);
    // Both instruction paths are derived from the server name, so another name leads to other
    // files.
    const fs::path vscodeInstructions = ToolPaths::vscodeInstructionFile(home(), name);
    const fs::path copilot = ToolPaths::url(home(), ToolFile::copilotMcp);
    const fs::path copilotInstructions = ToolPaths::copilotInstructionFile(home(), name);
    backUp({vscode, vscodeInstructions, copilot, copilotInstructions}, "vscode");
    writeEntry(*this, vscode, "servers", JsonMapWriter::EntryShape::httpTyped, token);
    // Built once so that both instruction files carry the same text.
    const std::string block = ManagedGuidance::guidanceBlock(GuidanceTool::vscode, guidanceFacts());
    writeOwnedGuidanceFile(vscodeInstructions, ManagedGuidance::kOwnedFrontMatter, block);
    // The second host starts only after the first is complete. If this throws, the first pair
    // stays written, and the earlier state of all four files is in the one backup.
    writeEntry(*this, copilot, "mcpServers", JsonMapWriter::EntryShape::httpTyped, token);
    writeOwnedGuidanceFile(copilotInstructions, ManagedGuidance::kOwnedFrontMatter, block);
}

// The backup lists four files although only the first receives the entry: the cold-load step
// changes the other three and takes no backup of its own.
void SurfaceFiles::configureCodeWhaleSurface(const std::string& token) const {
    const fs::path mcp = ToolPaths::url(home(), ToolFile::codewhaleMcp);
    backUp({mcp, ToolPaths::url(home(), ToolFile::codewhaleGuidance), ToolPaths::url(home(), ToolFile::codewhaleGlobal),
            ToolPaths::url(home(), ToolFile::codewhaleConfig)},
           "codewhale");
    writeEntry(*this, mcp, "servers", JsonMapWriter::EntryShape::plainUrl, token);
    configureCodeWhaleColdLoad();
}

// Guidance is written to one file, while managed blocks are cleared from the config and the global
// file. Any caller has to have those three files backed up first.
void SurfaceFiles::configureCodeWhaleColdLoad() const {
    writeGuidance(*this, ToolPaths::url(home(), ToolFile::codewhaleGuidance), GuidanceTool::codewhale);
    const std::string name = serverName();
    // Without the recorded name, blocks left from a connection under another server name would
    // stay in both files.
    const std::set<std::string> also = recordedOtherName(support(), "codewhale", name);
    removeAllManagedBlocks(ToolPaths::url(home(), ToolFile::codewhaleConfig), name, also);
    removeAllManagedBlocks(ToolPaths::url(home(), ToolFile::codewhaleGlobal), name, also);
}

std::pair<std::string, std::string> SurfaceFiles::dshMarkers() const { return DshPatch::markers(serverName()); }

// Unlike readUTF8Config, this answers none instead of throwing when the file cannot be read or is
// not UTF-8, so it suits callers that only want to look.
std::optional<std::string> SurfaceFiles::dshManagedBlock(const fs::path& url) const {
    const auto text = readFile(url);
    if (!text || !isValidUtf8(*text)) return std::nullopt;
    return DshPatch::managedBlock(*text, serverName());
}

// This tool gets neither a separate guidance file nor hooks: one rewrite of the patch file does
// everything.
void SurfaceFiles::configureDSHSurface(const std::string& token) const {
    const fs::path patch = ToolPaths::url(home(), ToolFile::dshPatch);
    backUp({patch}, "dsh");
    const std::string name = serverName();
    const std::string endpoint = mcpURL();
    // Gathered before the rewrite and passed into it, so the retired markers and the new block are
    // dealt with in the same write. The lambda holds these locals by reference and must not
    // outlive this call.
    const std::set<std::string> retired = retiredGuidanceMarkers();
    // The block holds the key: the file is private whatever mode it had.
    ManagedGuidance::rewriteText(
        patch, [&](const std::string& text) { return DshPatch::withBlock(text, name, endpoint, token, retired); },
        ManagedGuidance::kKeyFileMode);
}

}  // namespace jev
