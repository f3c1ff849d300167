#include "history/import_more.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/features/capture_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/page_answer.h"
#include "app/support_files.h"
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
constexpr std::int64_t kResumeLimit = 3;

std::vector<std::string> listOf(const Defaults& defaults, const char* key) {
    return defaults.stringList(key).value_or(std::vector<std::string>{});
}
bool listed(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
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
    JevDomoApp& app;
    std::optional<std::string> surface;
    std::vector<ImportCandidate> list;
    std::set<std::string> stoppedAtStart;
    std::int64_t imported = 0;
    std::int64_t failed = 0;
    std::shared_ptr<WholeSend::BodiesAhead> bodies;
};

void extractThenReport(const std::shared_ptr<Run>& run) {
    JevDomoApp* app = &run->app;
    const std::int64_t imported = run->imported;
    app->api().requestJSON("/ingest/extract-now", "POST", Json::object(), std::nullopt, 20, false,
                           [app, imported](Result<Json>) {
                               app->onMainWhileAlive([app, imported] { pushImportMoreResult(*app, imported); });
                           });
}

void sendNext(const std::shared_ptr<Run>& run, std::size_t index) {
    JevDomoApp& app = run->app;
    const std::int64_t total = static_cast<std::int64_t>(run->list.size());
    if (index >= run->list.size()) {
        pushImportProgress(app, run->surface, total, total);
        if (run->failed == 0) settleToolHistory(app.defaults(), run->surface);
        extractThenReport(run);
        return;
    }
    const ImportCandidate& file = run->list[index];
    // A tool stopped while the run sends is skipped; one stopped before it began is still sent.
    if (listed(listOf(app.defaults(), HistoryKeys::kCaptureStopped), file.surface) && !run->stoppedAtStart.contains(file.surface))
        return sendNext(run, index + 1);
    pushImportProgress(app, run->surface, static_cast<std::int64_t>(index), total);
    run->bodies->take(index, [run, index](WholeSend::Prepared prepared) {
        auto* body = std::get_if<std::shared_ptr<const std::string>>(&prepared);
        if (!body) return sendNext(run, index + 1);
        run->app.api().requestEncodedJSON(WholeSend::kImportPath, "POST", std::move(*body), WholeSend::kImportTimeout,
                                          [run, index](Result<Json> reply) {
                                              const bool ok = reply.ok();
                                              run->app.onMainWhileAlive([run, index, ok] {
                                                  ++(ok ? run->imported : run->failed);
                                                  sendNext(run, index + 1);
                                              });
                                          });
    });
}

void afterSync(const std::shared_ptr<Run>& run, bool synced) {
    JevDomoApp& app = run->app;
    if (!synced || app.capture().capturePaused()) return pushImportMoreResult(app, 0);
    app.setup().detectSetupEnvironment(true, false);
    const auto sources = surfaceToHistorySource();
    std::optional<std::string> only;
    if (run->surface)
        if (auto it = sources.find(*run->surface); it != sources.end()) only = it->second;
    std::set<std::string> ids;
    for (const SourceOption& option : app.setup().detectedSources())
        if (option.available && (!only || option.id == *only)) ids.insert(option.id);
    collectImportCandidatesInBackground(app, ids, [run](std::vector<ImportCandidate> candidates) {
        notYetHeld(run->app, std::move(candidates), run->surface, [run](std::vector<ImportCandidate> left) {
            run->list = std::move(left);
            if (run->list.empty()) return extractThenReport(run);
            const auto stopped = listOf(run->app.defaults(), HistoryKeys::kCaptureStopped);
            for (const auto& c : run->list)
                if (listed(stopped, c.surface)) run->stoppedAtStart.insert(c.surface);
            run->bodies = WholeSend::bodiesAhead(run->list, std::vector<bool>(run->list.size(), true),
                                                 WholeSend::Sender::importMore, run->app.lifeWeak());
            sendNext(run, 0);
        });
    });
}

}  // namespace

void pushImportProgress(JevDomoApp& app, const std::optional<std::string>& surface, std::int64_t done, std::int64_t total) {
    const Json progress{{"surface", surface.value_or("")}, {"done", done}, {"total", total}};
    app.onMainWhileAlive([&app, progress] { ShellPageAnswer(app.shell()).answer("jevImportProgress", progress); });
}

void pushImportMoreResult(JevDomoApp& app, std::int64_t imported) {
    app.onMainWhileAlive(
        [&app, imported] { ShellPageAnswer(app.shell()).answer("jevDataSourcesRefresh", Json{{"imported", imported}}); });
}

void handleImportMore(JevDomoApp& app, const std::optional<std::string>& surface) {
    auto run = std::make_shared<Run>(Run{app, surface, {}, {}, 0, 0, {}});
    app.capture().syncHostCapturePauses([run](bool synced) { afterSync(run, synced); });
}

void grantHistorySource(JevDomoApp& app, const std::string& surface, bool resumed) {
    if (!app.supportFiles().onboardingComplete()) return;
    const auto sources = surfaceToHistorySource();
    const auto source = sources.find(surface);
    if (source == sources.end()) return;
    auto granted = listOf(app.defaults(), HistoryKeys::kGrantedImportSources);
    if (listed(granted, source->second) && !resumed) return;
    if (!listed(granted, source->second)) granted.push_back(source->second);
    app.defaults().setStringList(HistoryKeys::kGrantedImportSources, granted);
    if (!listed(listOf(app.defaults(), kSurfaceRemoved), surface)) oweToolHistory(app, surface);
}

void reimportIfRemoved(JevDomoApp& app, const std::string& surface) {
    auto removed = listOf(app.defaults(), kSurfaceRemoved);
    if (!listed(removed, surface)) return;
    std::erase(removed, surface);
    app.defaults().setStringList(kSurfaceRemoved, removed);
    app.onMainWhileAlive([&app, surface] { app.capture().handleImportMore(surface); });
}

void oweToolHistory(JevDomoApp& app, const std::string& surface) {
    auto owed = toolHistoryOwed(app.defaults());
    owed[surface] = 0;
    writeOwed(app.defaults(), owed);
    logLine("[tool-history] " + surface + " was connected: reading its past chats");
    app.onMainWhileAlive([&app, surface] { app.capture().handleImportMore(surface); });
}

void resumeOwedToolHistory(JevDomoApp& app) {
    const auto snapshot = toolHistoryOwed(app.defaults());
    const auto stopped = listOf(app.defaults(), HistoryKeys::kCaptureStopped);
    for (const auto& [surface, count] : snapshot) {
        if (count >= kResumeLimit || listed(stopped, surface) || !app.surfaces().surfaceConfigPresent(surface, std::nullopt)) {
            abandon(app.defaults(), surface);
            continue;
        }
        auto owed = toolHistoryOwed(app.defaults());
        owed[surface] = count + 1;
        writeOwed(app.defaults(), owed);
        app.capture().handleImportMore(surface);
    }
}

}  // namespace jev
