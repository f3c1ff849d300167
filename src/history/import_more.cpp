/*
 * Runs an import as a chain of callbacks: sync the pauses, detect the sources, collect candidates,
 * drop those already held, then send the rest one by one and report to the page. A shared Run
 * carries the list and counters along the chain and lives as long as some callback holds it.
 * Beside it, a map of owed surfaces in the defaults records which tools still need a run, so that
 * a later launch can try again. An entry is written before its run starts and settled only after a
 * run that sent its list without a failed request.
 */
#include "history/import_more.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/features/setup_api.h"
#include "app/log.h"
#include "app/page_answer.h"
#include "history/held_sessions.h"
#include "history/history_bookkeeping.h"
#include "history/history_position.h"
#include "history/import_candidates.h"
#include "history/source_counts.h"
#include "history/whole_send.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"

namespace jev {

namespace {

using Json = nlohmann::json;

constexpr const char* kSurfaceRemoved = "jevSurfaceRemoved";
// Each resume raises the count before it runs: launches that find 0, 1 or 2 run again, and one
// that finds 3 gives up.
constexpr std::int64_t kResumeLimit = 3;

std::vector<std::string> listOf(const Defaults& defaults, const char* key) {
    return defaults.stringList(key).value_or(std::vector<std::string>{});
}
bool listed(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
// Replaces the whole stored map, so callers read it afresh, change one entry and write it back at
// once.
void writeOwed(Defaults& defaults, const std::map<std::string, std::int64_t>& owed) {
    Json map = Json::object();
    for (const auto& [surface, count] : owed) map[surface] = count;
    defaults.set(HistoryKeys::kToolHistoryOwed, map);
}
void abandon(Defaults& defaults, const std::string& surface) {
    auto owed = toolHistoryOwed(defaults);
    owed.erase(surface);
    writeOwed(defaults, owed);
}

// One run's state, on the main thread.
struct Run {
    // A reference, not ownership: holding a Run does not keep the host alive.
    ImportMoreHost& host;
    std::optional<std::string> surface;
    std::vector<ImportCandidate> list;
    // Surfaces from the list that were already stopped when sending began; sendNext lets these
    // through.
    std::set<std::string> stoppedAtStart;
    std::int64_t imported = 0;
    // Counts only requests answered with an error. Files skipped, or without a prepared body,
    // leave both counters alone and so do not keep the debt open.
    std::int64_t failed = 0;
    std::shared_ptr<WholeSend::BodiesAhead> bodies;
};

// The reply is ignored, so the page gets its count whether or not the extraction request succeeds.
// The count is copied out so that the callback need not hold the run.
void extractThenReport(const std::shared_ptr<Run>& run) {
    ImportMoreHost* host = &run->host;
    const std::int64_t imported = run->imported;
    host->api().requestJSON("/ingest/extract-now", "POST", Json::object(), std::nullopt, 20, false,
                            [host, imported](Result<Json>) {
                                host->onMainWhileAlive([host, imported] { pushImportMoreResult(*host, imported); });
                            });
}

// Handles one file and calls itself for the next only after the reply is back on the main thread,
// so one request of a run is in flight at a time. The stopped list is read again for each file,
// which lets a stop take effect in mid-run.
void sendNext(const std::shared_ptr<Run>& run, std::size_t index) {
    ImportMoreHost& host = run->host;
    const std::int64_t total = static_cast<std::int64_t>(run->list.size());
    if (index >= run->list.size()) {
        // Progress is pushed before each file with the number already passed, so three files give
        // 0, 1 and 2 of 3; this last push supplies 3 of 3.
        pushImportProgress(host, run->surface, total, total);
        // After any failed request the owed entry stays, for resumeOwedToolHistory to try at a
        // later launch.
        if (run->failed == 0) settleToolHistory(host.defaults(), run->surface);
        extractThenReport(run);
        return;
    }
    const ImportCandidate& file = run->list[index];
    // A tool stopped while the run sends is skipped; one stopped before it began is still sent.
    if (listed(listOf(host.defaults(), HistoryKeys::kCaptureStopped), file.surface) && !run->stoppedAtStart.contains(file.surface))
        return sendNext(run, index + 1);
    pushImportProgress(host, run->surface, static_cast<std::int64_t>(index), total);
    run->bodies->take(index, [run, index](WholeSend::Prepared prepared) {
        auto* body = std::get_if<std::shared_ptr<const std::string>>(&prepared);
        // No body was prepared for this file: nothing is sent and the run moves on.
        if (!body) return sendNext(run, index + 1);
        run->host.api().requestEncodedJSON(WholeSend::kImportPath, "POST", std::move(*body), WholeSend::kImportTimeout,
                                          [run, index](Result<Json> reply) {
                                              // Only the outcome is carried to the main thread,
                                              // where the counters are changed.
                                              const bool ok = reply.ok();
                                              run->host.onMainWhileAlive([run, index, ok] {
                                                  ++(ok ? run->imported : run->failed);
                                                  sendNext(run, index + 1);
                                              });
                                          });
    });
}

void importAvailableSources(const std::shared_ptr<Run>& run);

void afterSync(const std::shared_ptr<Run>& run, bool synced) {
    ImportMoreHost& host = run->host;
    // A failed sync or a pause still answers the page, with 0, and leaves any owed entry for a
    // later launch.
    if (!synced || host.capturePaused()) return pushImportMoreResult(host, 0);
    host.detectSetupEnvironment(true, false);
    // The counts may still be under way on the worker pool: the sources to import are read once they are in.
    host.whenSourcesCounted([run] { importAvailableSources(run); });
}

void importAvailableSources(const std::shared_ptr<Run>& run) {
    ImportMoreHost& host = run->host;
    const auto sources = surfaceToHistorySource();
    std::optional<std::string> only;
    if (run->surface)
        if (auto it = sources.find(*run->surface); it != sources.end()) only = it->second;
    std::set<std::string> ids;
    // A source that detection found unavailable is left out even when its tool was asked for.
    for (const SourceOption& option : host.detectedSources())
        if (option.available && (!only || option.id == *only)) ids.insert(option.id);
    collectImportCandidatesInBackground(host.lifeWeak(), ids, [run](std::vector<ImportCandidate> candidates) {
        notYetHeld(run->host, std::move(candidates), run->surface, [run](std::vector<ImportCandidate> left) {
            run->list = std::move(left);
            // With nothing left to send, extraction is still requested and the page gets 0.
            if (run->list.empty()) return extractThenReport(run);
            // Taken after collecting, so a tool stopped while candidates were being gathered
            // counts as stopped beforehand and is still sent.
            const auto stopped = listOf(run->host.defaults(), HistoryKeys::kCaptureStopped);
            for (const auto& c : run->list)
                if (listed(stopped, c.surface)) run->stoppedAtStart.insert(c.surface);
            // Bodies are looked up by position in the list, so the list must not change from here
            // on, and they must exist before the first sendNext.
            run->bodies = WholeSend::bodiesAhead(run->list, std::vector<bool>(run->list.size(), true),
                                                 WholeSend::Sender::importMore, run->host.lifeWeak());
            sendNext(run, 0);
        });
    });
}

}  // namespace

void pushImportProgress(ImportMoreHost& host, const std::optional<std::string>& surface, std::int64_t done,
                        std::int64_t total) {
    const Json progress{{"surface", surface.value_or("")}, {"done", done}, {"total", total}};
    host.onMainWhileAlive([&host, progress] { host.toPage().answer("jevImportProgress", progress); });
}

void pushImportMoreResult(ImportMoreHost& host, std::int64_t imported) {
    host.onMainWhileAlive(
        [&host, imported] { host.toPage().answer("jevDataSourcesRefresh", Json{{"imported", imported}}); });
}

void handleImportMore(ImportMoreHost& host, const std::optional<std::string>& surface) {
    auto run = std::make_shared<Run>(Run{host, surface, {}, {}, 0, 0, {}});
    host.syncCapturePauses([run](bool synced) { afterSync(run, synced); });
}

void grantHistorySource(ImportMoreHost& host, const std::string& surface, bool resumed) {
    if (!host.onboardingComplete()) return;
    const auto sources = surfaceToHistorySource();
    const auto source = sources.find(surface);
    if (source == sources.end()) return;
    auto granted = listOf(host.defaults(), HistoryKeys::kGrantedImportSources);
    // A source already granted ends here unless `resumed` is set; then the debt is raised again
    // without listing the source twice.
    if (listed(granted, source->second) && !resumed) return;
    if (!listed(granted, source->second)) granted.push_back(source->second);
    host.defaults().setStringList(HistoryKeys::kGrantedImportSources, granted);
    // A removed tool gets no debt here because reimportIfRemoved queues its run. That function
    // clears the mark, so calling it first would make this one queue a second run.
    if (!listed(listOf(host.defaults(), kSurfaceRemoved), surface)) oweToolHistory(host, surface);
}

void reimportIfRemoved(ImportMoreHost& host, const std::string& surface) {
    auto removed = listOf(host.defaults(), kSurfaceRemoved);
    if (!listed(removed, surface)) return;
    std::erase(removed, surface);
    // The mark is cleared before the run is queued, so a repeated call finds nothing to do.
    host.defaults().setStringList(kSurfaceRemoved, removed);
    host.onMainWhileAlive([&host, surface] { host.handleImportMore(surface); });
}

void oweToolHistory(ImportMoreHost& host, const std::string& surface) {
    auto owed = toolHistoryOwed(host.defaults());
    // Connecting again resets an old count to 0 and so restores all the resumes. The debt is
    // stored before the run is queued, so it survives the application ending in between.
    owed[surface] = 0;
    writeOwed(host.defaults(), owed);
    logLine("[tool-history] " + surface + " was connected: reading its past chats");
    host.onMainWhileAlive([&host, surface] { host.handleImportMore(surface); });
}

void resumeOwedToolHistory(ImportMoreHost& host) {
    // The loop walks a copy because its body rewrites the stored map.
    const auto snapshot = toolHistoryOwed(host.defaults());
    const auto stopped = listOf(host.defaults(), HistoryKeys::kCaptureStopped);
    for (const auto& [surface, count] : snapshot) {
        if (count >= kResumeLimit || listed(stopped, surface) || !host.surfaceConfigPresent(surface)) {
            abandon(host.defaults(), surface);
            continue;
        }
        // Read again rather than taken from the snapshot, which would bring back entries abandoned
        // earlier in the loop. The raised count is stored before the run, so a run cut short still
        // uses up a try.
        auto owed = toolHistoryOwed(host.defaults());
        owed[surface] = count + 1;
        writeOwed(host.defaults(), owed);
        host.handleImportMore(surface);
    }
}

}  // namespace jev
