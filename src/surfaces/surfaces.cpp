/*
 * Ties the surfaces service together: it builds the parts that change the tools' configuration,
 * and supplies the facts those parts write with. The constructor makes the file work over the core
 * and host, then hands the transactions one shared bundle of references from work(). The
 * SurfaceFiles methods ask the core, the host or the manifest under the support folder again on
 * each call, so a changed name, port or persona choice counts from the next call on. They pass
 * those facts to the manifest, guidance, hook and tool configuration writers, which do the actual
 * file changes.
 */
#include "surfaces/surfaces.h"


#include <set>

#include <nlohmann/json.hpp>

#include "app/iso_time.h"
#include "app/paths.h"
#include "app/support_files.h"
#include "app/text.h"
#include "fileguard/environment_writes.h"
#include "platform/defaults.h"
#include "platform/platform.h"
#include "surfaces/retired_names.h"
#include "surfaces/source_registry.h"
#include "surfaces/surfaces_manifest.h"
#include "surfaces/tool_names.h"
#include "surfaces/tool_paths.h"

namespace jev {

namespace fs = std::filesystem;

namespace {

// A variable that is unset or holds only white space gives the fallback; otherwise the trimmed
// value is used. With the fallback "8111", a value of " 9000 " gives "9000" and "  " gives "8111".
std::string envOr(SurfacesCore& core, const char* key, const char* fallback) {
    const auto value = core.envValue(key);
    return value && !isBlank(*value) ? trimWhitespaceAndNewlines(*value) : fallback;
}

// The tools whose capture the operator stopped (user defaults "jevCaptureStopped").
std::set<std::string> captureStopped(SurfacesCore& core) {
    // An absent list counts as empty, so no tool's capture is stopped until the setting exists.
    const auto stopped = core.defaults().stringList("jevCaptureStopped").value_or(std::vector<std::string>{});
    return {stopped.begin(), stopped.end()};
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// claudeReach_ and life_ therefore exist before files_, and queue_, the last member, is made by
// its default initialiser before the body runs. The transactions are made in the body because
// work() dereferences queue_; moved into the initialiser list, they would reach it before it
// exists.
Surfaces::Surfaces(std::unique_ptr<SurfacesCore> core, std::unique_ptr<SurfacesHost> host)
    : core_(std::move(core)),
      host_(std::move(host)),
      files_(std::make_unique<SurfaceFiles>(*core_, *host_, claudeReach_)) {
    connect_ = std::make_unique<SurfaceConnect>(work());
    disconnect_ = std::make_unique<SurfaceDisconnect>(work());
    removal_ = std::make_unique<SurfaceRemoval>(work(), [this] { noteTelepathyApplied(std::nullopt); });
    repair_ = std::make_unique<SurfaceRepair>(work());
    tidy_ = std::make_unique<SurfaceTidy>(work());
    launch_ = std::make_unique<SurfaceLaunchPass>(work());
}

// Hands out references, not copies, so files_ and queue_ must already be set and the result must
// not outlive this service. The class cannot be copied or moved, which keeps the references held
// by the transactions valid.
SurfaceWork Surfaces::work() { return {*this, *files_, *core_, *host_, *queue_, life_.weak()}; }

void Surfaces::revokeSurfaceKeyBestEffort(const std::string& surface) { connect_->revokeKeyBestEffort(surface); }

fs::path Surfaces::home() const { return core_->operatorHomeURL(); }
fs::path Surfaces::support() const { return core_->applicationSupportURL(); }
fs::path SurfaceFiles::home() const { return core_->operatorHomeURL(); }
fs::path SurfaceFiles::support() const { return core_->applicationSupportURL(); }

std::string SurfaceFiles::assistantName() const { return core_->displayName(); }
// Derived from the display name on each call, so renaming the assistant also changes the server
// name. Code that looks for an entry written earlier needs the recorded or retired names as well.
std::string SurfaceFiles::serverName() const { return slugify(assistantName()); }

// The set-up wizard owns the choice (with the older per-name key it replaced).
std::optional<bool> SurfaceFiles::personaChoice() const { return host_->personaChoice(); }

std::string SurfaceFiles::mcpURL() const {
    return SurfacesManifest::mcpURLForPort(core_->envValue("JEV_DOMO_MCP_PORT"));
}

std::string SurfaceFiles::surfaceServerName(const std::string& surface) const {
    return SurfacesManifest::surfaceServerName(readSurfacesManifest(), surface, serverName());
}

Json SurfaceFiles::readSurfacesManifest() const { return SurfacesManifest::read(support()); }

bool SurfaceFiles::writeSurfacesManifest(const Json& manifest) const { return SurfacesManifest::write(support(), manifest); }

bool SurfaceFiles::updateSurfacesManifest(const std::function<bool(Json&)>& change) const {
    return SurfacesManifest::update(support(), change);
}

void SurfaceFiles::recordSurfaceWritten(const std::string& surface) const {
    SurfacesManifest::SurfaceRecordFacts facts;
    facts.serverName = serverName();
    facts.url = mcpURL();
    facts.appVersion = core_->bundledAppVersion();
    // A choice not made yet is recorded as "memory", just like a refused one; only a definite yes
    // gives "jev".
    facts.persona = personaChoice().value_or(false) ? "jev" : "memory";
    facts.at = iso8601Now();
    facts.displayName = SourceRegistry::displayName(surface);
    SurfacesManifest::recordSurfaceWritten(support(), surface, facts, assistantName());
}

void SurfaceFiles::forgetSurfaceWritten(const std::string& surface) const {
    SurfacesManifest::forgetSurfaceWritten(support(), surface);
}

bool SurfaceFiles::recordRevokeOwed(const std::string& surface) const {
    return SurfacesManifest::recordRevokeOwed(support(), surface, iso8601Now());
}

bool SurfaceFiles::clearRevokeOwed(const std::string& surface) const {
    return SurfacesManifest::clearRevokeOwed(support(), surface);
}

bool SurfaceFiles::revokeIsOwed(const std::string& surface) const {
    return SurfacesManifest::revokeIsOwed(readSurfacesManifest(), surface);
}

std::set<std::string> SurfaceFiles::owedRevokeSurfaces() const {
    // One read of the manifest serves the whole loop, so every id is judged against the same
    // state. An owed revocation for an id the core does not know is left out of the result.
    const Json manifest = readSurfacesManifest();
    std::set<std::string> owed;
    for (const auto& id : core_->knownSurfaceIDs())
        if (SurfacesManifest::revokeIsOwed(manifest, id)) owed.insert(id);
    return owed;
}

OwnServerFacts SurfaceFiles::ownServerFacts() const {
    OwnServerFacts facts;
    facts.mcpURL = mcpURL();
    facts.launcherPath = ToolPaths::claudeCodeLauncherURL(home(), serverName()).string();
    facts.composeProject = envOr(*core_, "COMPOSE_PROJECT_NAME", "jev-domo");
    facts.apiPort = envOr(*core_, "JEV_DOMO_API_PORT", "8111");
    return facts;
}

std::string SurfaceFiles::installId() const {
    // The manifest's writer makes the support folder (with its ownership marker) when it is missing.
    return SurfacesManifest::installId(support());
}

// Here the persona stays optional, so "not chosen yet" still differs from "no", unlike in the
// written record. Gathering these facts is not a pure read, since installId() can create the
// support folder.
ManagedGuidance::GuidanceFacts SurfaceFiles::guidanceFacts() const {
    ManagedGuidance::GuidanceFacts facts;
    facts.assistantName = assistantName();
    facts.serverName = serverName();
    facts.persona = personaChoice();
    facts.installId = installId();
    facts.claudeCaptureStopped = captureStopped(*core_).count("claude-code") > 0;
    return facts;
}

SurfaceHooks::HookContext SurfaceFiles::hookContext() const {
    SurfaceHooks::HookContext context;
    context.home = home();
    context.hooksDir = support() / "hooks";
    context.resourcesDir = resourcesDir();
    // Passed on as read, possibly absent or blank, while ownServerFacts() trims the same variable
    // and falls back to "8111".
    context.apiPort = core_->envValue("JEV_DOMO_API_PORT");
    context.assistantName = assistantName();
    context.serverName = serverName();
    context.captureStopped = captureStopped(*core_);
    return context;
}

std::set<std::string> SurfaceFiles::retiredGuidanceMarkers() const {
    return ManagedGuidance::retiredGuidanceMarkers(SurfacesManifest::read(support()),
                                                   ToolPaths::url(home(), ToolPaths::ToolFile::claudeSettings),
                                                   support() / "hooks", serverName());
}

// The retired markers are worked out again for each write, so names retired since the last one are
// taken into account.
void SurfaceFiles::writeManagedText(const fs::path& url, const std::string& start, const std::string& end,
                                const std::string& block, ManagedGuidance::TextFileMode mode) const {
    ManagedGuidance::writeManagedText(url, start, end, block, retiredGuidanceMarkers(), mode);
}

void SurfaceFiles::writeOwnedGuidanceFile(const fs::path& url, const std::string& frontMatter,
                                      const std::string& block) const {
    ManagedGuidance::writeOwnedGuidanceFile(url, frontMatter, block);
}

void SurfaceFiles::removeAllManagedBlocks(const fs::path& url, const std::string& name,
                                      const std::set<std::string>& alsoNames) const {
    // The install id goes in as a function, so it is looked up, and the support folder possibly
    // made, only if the removal asks for it.
    ManagedGuidance::removeAllManagedBlocks(url, name, alsoNames, [this] { return installId(); });
}

void SurfaceFiles::removeJSONManagedServer(const fs::path& url, const std::string& mapKey, const std::string& name) const {
    ToolConfig::removeJSONManagedServer(url, mapKey, name, ownServerFacts());
}

void SurfaceFiles::recordRetiredServerName(const std::string& name) const {
    // An empty name is dropped before it can reach the record of retired names.
    if (name.empty()) return;
    RetiredNames::recordRetiredServerName(support(), name, serverName());
}

std::vector<std::string> Surfaces::registrySurfacesWithMcp() const { return SourceRegistry::surfacesWithMcp(); }

std::vector<std::string> Surfaces::recordedSurfaces() {
    return SurfacesManifest::recordedSurfaces(SurfacesManifest::read(support()));
}

std::optional<std::string> Surfaces::recordedServerName(const std::string& surface) {
    return SurfacesManifest::recordedServerName(SurfacesManifest::read(support()), surface);
}

void Surfaces::sweepOwnedGuidanceFiles(const std::set<std::string>& names) {
    ManagedGuidance::SweepPlaces places;
    places.home = home();
    places.backupRoot = EnvironmentWrites::settingsBackupRoot();
    // The id is fetched only on request, whereas the own server facts below are fixed before the
    // sweep starts.
    places.installId = [this] { return files_->installId(); };
    places.ownServer = files_->ownServerFacts();
    ManagedGuidance::sweepOwnedGuidanceFiles(names, places);
}

void Surfaces::rewriteStaleHookEntries() {
    // The tools' hook files change where every other change of a tool's files runs.
    queue_->post([this] { SurfaceHooks::rewriteStaleHookEntries(files_->hookContext()); });
}

std::unique_ptr<SurfacesApi> makeSurfaces(std::unique_ptr<SurfacesCore> core, std::unique_ptr<SurfacesHost> host) {
    return std::make_unique<Surfaces>(std::move(core), std::move(host));
}

void Surfaces::revealConnectCopies() {
    const std::filesystem::path copies = support() / "backups" / "settings.noindex";
    // With the error code overload, a folder that is missing or cannot be examined gives false
    // instead of an exception, and the parent is revealed.
    std::error_code ec;
    // Before any backup was made its parent is shown, selected in its own folder.
    if (std::filesystem::is_directory(copies, ec))
        core_->platform().workspace->openFolder(copies);
    else
        core_->platform().workspace->reveal(copies.parent_path());
}

}  // namespace jev
