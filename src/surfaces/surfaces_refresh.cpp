// The guidance refresh after an update or a persona change: every given surface is written again with the key it
// already holds, one guarded transaction each (preflight, backup, write, read back, roll back on failure), on the
// surface queue. Each outcome becomes a guidance receipt; the receipts and records enter the manifest in one locked
// update at the end, so what another operation recorded while the pass ran is kept.
#include <atomic>
#include <map>

#include <nlohmann/json.hpp>

#include "app/iso_time.h"
#include "app/log.h"
#include "app/platform_words.h"
#include "fileguard/environment_writes.h"
#include "surfaces/claude_errors.h"
#include "surfaces/surface_transaction.h"
#include "surfaces/surfaces.h"
#include "surfaces/surfaces_manifest.h"
#include "updates/update_policy.h"

namespace jev {

namespace {

// Set on the surface queue and read from the main thread, hence atomic. It starts false in each
// process, so it tells whether a pass has finished since launch.
std::atomic<bool> passRan{false};

constexpr const char* kNoKeyDetail = "No readable surface token; Repair is required.";
const std::string kPendingDetail =
    "Choose Reconnect from the icon in " + PlatformWords::kTray + " to finish this update.";
constexpr const char* kUnconfirmedDetail =
    "Guidance and hooks are up to date; a background check leaves the Claude app's settings alone, so Connected "
    "tools checks them when it opens.";
// Carries "permission", so that the reconnect callout words it as a refused file.
const std::string kBlockedDetail = "Guidance and hooks are up to date; " + PlatformWords::kFilePermissions +
                                   " did not allow opening the Claude app's settings.";
constexpr const char* kContractDidNotReadBack = "the full surface contract did not read back";

// A failed receipt carries no persona, unlike the complete and unconfirmed ones that refreshPass
// writes.
Json failedReceipt(const std::string& version, const std::string& detail) {
    return {{"version", version}, {"status", "failed"}, {"detail", detail}, {"at", iso8601Now()}};
}

}  // namespace

bool Surfaces::guidancePassRan() { return passRan.load(); }

std::string Surfaces::codexHooksStep() const { return SurfacesManifest::codexHooksStep(files_->effectiveJevName()); }

// The list and flag are copied into the task, because the caller's vector may be gone by the time
// the queue runs it.
void Surfaces::refreshSurfaceGuidanceAfterUpdate(const std::vector<std::string>& surfaces, bool allowProtected) {
    queue_->post([this, surfaces, allowProtected] { refreshPass(surfaces, allowProtected); });
}

void Surfaces::refreshPass(const std::vector<std::string>& surfaces, bool allowProtected) {
    files_->installId();
    const Json manifest = files_->readSurfacesManifest();
    const Json noReceipts = Json::object();
    // The manifest is const, where reading a missing key with [] is not allowed, so contains comes
    // first. The named empty object gives the reference something that lives as long as the pass.
    const Json& receipts = manifest.contains("guidanceReceipts") && manifest["guidanceReceipts"].is_object()
                               ? manifest["guidanceReceipts"]
                               : noReceipts;
    const std::string version = core_->bundledAppVersion();
    // Read once, so that all receipts of this pass carry the same persona and the check at the end
    // compares against that one.
    const std::string persona = files_->personaChoice().value_or(false) ? "jev" : "memory";
    std::map<std::string, Json> written;  // surface -> the receipt this pass wrote
    std::vector<std::string> refreshed;

    for (const auto& surface : surfaces) {
        // A receipt that is not an object is treated like a missing one.
        const Json* receipt = receipts.contains(surface) && receipts[surface].is_object() ? &receipts[surface] : nullptr;
        const auto step =
            DriftRules::refreshStep(receipt, version, persona, DriftRules::isProtectedSurface(surface), allowProtected);
        // Nothing goes into written, so the receipt already in the manifest stays as it is.
        if (step == DriftRules::RefreshStep::leave) continue;
        // A protected surface in a pass that may not touch it: only the receipt changes, and its
        // detail tells the user how to finish. No file of the tool is opened for writing.
        if (step == DriftRules::RefreshStep::markPending) {
            written[surface] = {{"version", version}, {"status", "pending-protected-access"},
                                {"detail", kPendingDetail}, {"at", iso8601Now()}};
            continue;
        }
        // The pass reuses a key and never makes one. The tool's config is asked first, then the
        // hook environment file; with neither, the surface fails before any file is changed.
        std::optional<std::string> key = files_->bakedSurfaceToken(surface);
        if (!key) key = files_->hookEnvToken(surface);
        if (!key) {
            written[surface] = failedReceipt(version, kNoKeyDetail);
            logLine("[surfaces] refresh " + surface + ": no readable token, left to repair");
            continue;
        }
        // Declared outside the try so that the catch can roll back from it. It is still empty when
        // the preflight or the snapshot itself throws, and by then nothing has been written.
        std::optional<std::filesystem::path> transaction;
        try {
            // The order matters: a config that fails the preflight is refused before the backup,
            // and the backup is complete before the first write.
            files_->preflightSurfaceConfiguration(surface);
            transaction = EnvironmentWrites::snapshot(files_->surfaceWriteTargets(surface), surface + "-update-transaction",
                                                      support() / "backups" / "settings.noindex");
            if (surface == "claude-code")
                files_->refreshClaudeCodeGuidance(*key);
            else
                files_->applySurfaceConfigurator(surface, *key);
            // The files are read again rather than trusting the write, and under the current
            // server name, so an entry left from an earlier name does not pass.
            if (!files_->surfaceContractComplete(surface, files_->mcpServerName())) {
                // Only Claude Code may go on with an incomplete contract, and only if guidance,
                // hooks and registration all read back. Any other gap throws into the catch below,
                // which rolls the surface back.
                if (surface != "claude-code" || !files_->claudeCodeGuidanceReadsBack() ||
                    !files_->surfaceEntryPresent(surface, files_->mcpServerName()))
                    throw SetupRequestFailure(kContractDidNotReadBack);
                // Guidance, hooks and registration read back: the gap is the Claude app's entry.
                ClaudeDesktopReachState state = files_->claudeDesktopReachState();
                // The app's entry is repaired only in a pass that allows protected access; a
                // background pass just reports the state it found.
                if (ClaudeDesktopReach::fixable(state) && allowProtected) state = files_->assertClaudeDesktopEntry("update").state;
                const std::string raw = ClaudeDesktopReach::rawValue(state);
                const std::string status = UpdatePolicy::claudeAppEntryStatus(raw, allowProtected);
                // This case leaves the block and continues to the ordinary complete receipt, so
                // the surface also joins refreshed.
                if (status == "complete") {
                    logLine("[surfaces] refresh claude-code: Claude app entry read as " + raw + ", complete");
                } else {
                    const std::string detail =
                        status == "unconfirmed" ? kUnconfirmedDetail
                        : state == ClaudeDesktopReachState::blocked
                            ? kBlockedDetail
                            : "Guidance and hooks are up to date; the entry in the Claude app could not be confirmed (" +
                                  raw + ").";
                    // The written guidance and hooks stay, with no rollback, but the surface does
                    // not join refreshed, so its record in the manifest is not renewed.
                    written[surface] = {{"version", version}, {"persona", persona}, {"status", status},
                                        {"detail", detail}, {"at", iso8601Now()}};
                    logLine("[surfaces] refresh claude-code: guidance and hooks written, Claude app entry " + raw +
                            " -> " + status);
                    continue;
                }
            }
        } catch (...) {
            // The files go back to the snapshot and the error text becomes the receipt's detail;
            // if restoring fails as well, both errors are joined. The loop then goes on, so one
            // broken tool does not stop the others.
            const std::string detail = SurfaceTransaction::rolledBack(
                transaction, ClaudeErrors::describe(std::current_exception()), " Rollback also failed: ");
            written[surface] = failedReceipt(version, detail);
            logLine("[surfaces] refresh " + surface + " failed: " + detail);
            continue;
        }
        Json complete = {{"version", version}, {"persona", persona}, {"status", "complete"}, {"at", iso8601Now()}};
        // Codex needs a step the user must do by hand, so its receipt carries the words for it
        // even though the writing is complete.
        if (surface == "codex") complete["manual_action"] = codexHooksStep();
        written[surface] = std::move(complete);
        refreshed.push_back(surface);
    }

    const Json record = {{"name", files_->mcpServerName()}, {"url", files_->mcpURL()}};
    // The edit works on the manifest as it is now, not on the copy read at the start, which may be
    // out of date after the writes above.
    updateSurfacesManifest([&](Json& current) {
        if (!current.contains("guidanceReceipts") || !current["guidanceReceipts"].is_object())
            current["guidanceReceipts"] = Json::object();
        // Only surfaces this pass decided on are overwritten; receipts of the others stay.
        for (const auto& [surface, receipt] : written) current["guidanceReceipts"][surface] = receipt;
        // The surfaces object is created only when there is a record to put in it, so a pass that
        // refreshed nothing does not add an empty one.
        if (!refreshed.empty() && (!current.contains("surfaces") || !current["surfaces"].is_object()))
            current["surfaces"] = Json::object();
        for (const auto& surface : refreshed) current["surfaces"][surface] = record;
        // An empty list of surfaces must not count as all complete, or the version would be set
        // with no tool connected.
        bool allComplete = current.contains("surfaces") && current["surfaces"].is_object() && !current["surfaces"].empty();
        if (allComplete)
            for (auto it = current["surfaces"].begin(); it != current["surfaces"].end(); ++it) {
                // Every recorded surface is tested, also those outside this pass. With cursor
                // complete and codex failed, allComplete turns false and guidanceVersion is
                // erased, even if the pass was given cursor alone.
                const Json& all = current["guidanceReceipts"];
                const Json* receipt = all.contains(it.key()) ? &all[it.key()] : nullptr;
                if (!UpdatePolicy::guidanceReceiptComplete(receipt, version, persona)) allComplete = false;
            }
        if (allComplete)
            current["guidanceVersion"] = version;
        else
            current.erase("guidanceVersion");
        return true;
    });

    std::string list;
    // The comma goes before every name but the first, so codex and cursor give "codex, cursor"; if
    // none was refreshed, the log line ends with an empty list.
    for (const auto& surface : refreshed) list += (list.empty() ? "" : ", ") + surface;
    logLine("[surfaces] guidance refreshed for " + version + ": " + list);
    // Set after the manifest update, so whoever sees the flag as true can already find this pass's
    // receipts. The menu is rebuilt last for the same reason.
    passRan = true;
    core_->onMainWhileAlive([this] { host_->rebuildMenu(); });
}

}  // namespace jev
