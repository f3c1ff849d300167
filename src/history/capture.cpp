#include "history/capture.h"

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/page_answer.h"
#include "app/support_files.h"
#include "history/calendar_app_host.h"
#include "history/capture_pauses.h"
#include "history/folder_sources.h"
#include "history/setup_imports.h"
#include "history/history_bookkeeping.h"
#include "history/history_position.h"
#include "history/import_more.h"
#include "history/resident_timers.h"
#include "history/session_sweep.h"
#include "history/source_counts.h"
#include "history/webchat_import_flow.h"
#include "surfaces/source_registry.h"
#include "app/features/surfaces_api.h"
#include "platform/defaults.h"
#include "platform/file_panels.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/scheduler.h"

namespace fs = std::filesystem;

namespace jev {

fs::path capturePauseFile(const JevDomoApp& app) {
    return app.supportFiles().applicationSupportURL() / "hooks" / "capture-pauses.json";
}

namespace {

class Capture final : public CaptureApi, private CapturePauseHost, private ImportEstimateHost, private ResidentWork {
public:
    Capture(JevDomoApp& app, std::unique_ptr<CaptureHost> host)
        : app_(app), host_(std::move(host)), pauses_(capturePauseFile(app), *this), calendar_(makeAppCalendarReader(app)),
          estimate_(*this), exportFlow_(app, *host_), sweep_(app) {}

    // ---- The session sweep and live capture, and the resident timers that pace the sweep and the calendar ----
    void startLiveCapture() override { sweep_.startLiveCapture(); }
    void startSessionSweep() override { timers_.startSessionSweep(); }
    void startCalendarReader() override { timers_.startCalendarReader(); }
    void runSessionSweep() override { sweep_.runSessionSweep(); }
    // ---- Import more and the owed tool history ----
    void handleImportMore(const std::optional<std::string>& surface) override { jev::handleImportMore(app_, surface); }
    void resumeOwedToolHistory() override { jev::resumeOwedToolHistory(app_); }
    void grantHistorySource(const std::string& surface, bool resumed) override {
        jev::grantHistorySource(app_, surface, resumed);
    }
    void reimportIfRemoved(const std::string& surface) override { jev::reimportIfRemoved(app_, surface); }
    // ---- The calendar reader (the resident timers pace its reads) ----
    void readCalendarsIfAllowed() override { calendar_->readCalendarsIfAllowed(); }
    void handleCalendarBridge(const std::string& action) override { calendar_->handleCalendarBridge(action); }
    void runFolderPanel(std::function<void(const std::optional<fs::path>&)> completion) override {
        folders_.runFolderPanel(std::move(completion));
    }

    // ---- Capture pauses ----
    bool capturePaused() const override { return pauses_.state().paused; }
    std::optional<std::string> capturePausedSince() const override { return pauses_.state().sinceWords; }
    void loadHostCapturePauseIfUnknown() override { pauses_.loadIfUnknown(); }
    void toggleCapturePause() override { pauses_.toggle(); }
    void syncHostCapturePauses(std::function<void(bool)> completion) override { pauses_.sync(std::move(completion)); }
    void refreshCapturePauses() override { pauses_.refresh(); }

    // ---- Stopped tools, owed history, set-up progress ----
    void stopReadingChats(const std::string& surface) override { jev::stopReadingChats(app_.defaults(), surface); }
    bool resumeSurfaceCapture(const std::string& surface) override {
        return jev::resumeSurfaceCapture(app_.defaults(), surface);
    }
    void settleToolHistory(const std::optional<std::string>& surface) override {
        jev::settleToolHistory(app_.defaults(), surface);
    }
    void updateImportProgress(const std::string& text) override {
        JevDomoApp* app = &app_;
        // The menu observes the set-up session and is rebuilt when the line changes.
        app_.onMainWhileAlive([app, text] { app->setup().setSetupBusyText(text); });
    }

    // ---- The history sources page ----
    void loadSelectionPage(const std::string& message) override;
    void refreshImportEstimate() override { estimate_.refresh(); }
    void pushSourceCounts() override {
        // After the current event: the rescan and the rows are built on the main thread.
        app_.onMainWhileAlive([this] { sendSourceCounts(); });
    }
    void forgetCachedSourceCounts() override {
        cachedSourceCounts_.reset();
        app_.setup().forgetCachedSourceCounts();  // set-up's scan keeps the counts it reads
    }
    std::string chatReadingState(const std::string& surface) override;

    // ---- The web-chat export import ----
    void importWebChatExport(WebChatExportOrigin origin) override { exportFlow_.importWebChatExport(origin); }
    void refreshWebChatExportControl() override { exportFlow_.refreshWebChatExportControl(); }
    void followWebChatImportOnSourcesStep() override { exportFlow_.followWebChatImportOnSourcesStep(); }
    // ---- Folder and vault sources, and set-up imports ----
    std::vector<ObsidianVault> detectedVaults() const override { return folders_.detectedVaults(); }
    bool vaultScanInFlight() const override { return folders_.vaultScanInFlight(); }
    std::optional<std::chrono::system_clock::time_point> vaultScanLandedAt() const override {
        return folders_.vaultScanLandedAt();
    }
    void startVaultScan(const fs::path& home) override { folders_.startVaultScan(home); }
    void vaultsLanded(std::vector<ObsidianVault> vaults) override { folders_.vaultsLanded(std::move(vaults)); }
    std::vector<FolderToConnect> foldersToConnect(const std::set<std::string>& sourceIDs) override {
        return folders_.foldersToConnect(sourceIDs);
    }
    void connectFolder(const FolderToConnect& folder, std::function<void(const std::string&, bool)> completion) override {
        folders_.connectFolder(folder, std::move(completion));
    }
    void connectVault(const ObsidianVault& vault) override { folders_.connectVault(vault); }
    void startSetupImportChain(const std::set<std::string>& sourceIDs, bool triggerExtraction) override {
        SetupImports::start(app_, life_.weak(), sourceIDs, triggerExtraction);
    }

private:
    void sendSourceCounts();
    fs::path home() const { return app_.supportFiles().operatorHomeURL(); }

    // ---- ImportEstimateHost ----
    bool mayEstimate() override {
        return app_.setup().currentSetupPage() == "connect" && app_.supportFiles().mcpToken().has_value();
    }
    std::vector<EstimateRow> tickedRows() override { return app_.setup().tickedSourcesForEstimate(); }
    ExportFacts exportFacts() override {
        const SetupSession& s = app_.setup().session();
        return {.inFlight = exportFlow_.inFlight(), .pendingRunID = s.pendingWebChatImportRunID,
                .pendingFinished = exportFlow_.finished(),
                .expected = s.pendingWebChatImportTotal};
    }
    std::function<std::int64_t(const EstimateRow&)> measurer() override {
        // The set-up service lives as long as the application, which outlives the worker pool's jobs.
        return [setup = &app_.setup(), home = home()](const EstimateRow& row) {
            return setup->importEstimateBytes(row.id, row.path, home);
        };
    }
    void showLine(const std::string& line) override {
        if (app_.setup().currentSetupPage() != "connect") return;
        host_->toPage().answer("jevImportEstimate", Json{{"line", line}});
    }

    // ---- CapturePauseHost ----
    void request(const std::string& path, const std::string& method, const Json& payload, double timeout,
                 std::function<void(Result<Json>)> completion) override {
        app_.api().requestJSON(path, method, payload, std::nullopt, timeout, false, std::move(completion));
    }
    std::optional<std::string> sinceWords(const std::optional<std::string>& iso) override {
        return host_->sinceWords(iso);
    }
    bool runtimeStopped() override { return app_.runtime().status().jevState == JevState::stopped; }
    void showPauseState() override {
        app_.shell().refreshStatusIcon();
        app_.shell().rebuildMenu();
    }
    void tellPageCapturePauseChanged() override {
        host_->toPage().answerWith("jevCapturePauseChanged", {});
    }
    std::chrono::system_clock::time_point now() override { return app_.scheduler().now(); }

    JevDomoApp& app_;
    std::unique_ptr<CaptureHost> host_;
    CapturePauses pauses_;
    std::unique_ptr<CalendarReader> calendar_;
    ImportEstimate estimate_;
    std::optional<ImportSourceCounts> cachedSourceCounts_;
    WebChatImportFlow exportFlow_;
    FolderSources folders_{app_, *this, host_->toPage()};
    // Its callbacks reach the members above.
    SessionSweep sweep_;
    // Their ticks reach this service's own sweep, owed history and calendar read.
    ResidentTimers timers_{app_.scheduler(), *this};
    // Declared last: work still queued for this service ends with it, before the members above go.
    LifeToken life_;
};

std::string Capture::chatReadingState(const std::string& surface) {
    const auto sources = surfaceToHistorySource();
    const auto source = sources.find(surface);
    const auto stopped = app_.defaults().stringList(HistoryKeys::kCaptureStopped).value_or(std::vector<std::string>{});
    ReadingFacts facts;
    facts.hasHistorySource = source != sources.end();
    if (!facts.hasHistorySource) return readingState(facts);
    facts.stopped = std::find(stopped.begin(), stopped.end(), surface) != stopped.end();
    facts.owed = toolHistoryOwed(app_.defaults()).contains(surface);
    facts.granted = grantedImportSourceIDs(app_.defaults(), app_.setup().session().selectedImportIDs).contains(source->second);
    facts.configPresent = !facts.stopped && !facts.owed && !facts.granted && app_.surfaces().surfaceConfigPresent(surface, std::nullopt);
    return readingState(facts);
}

void Capture::sendSourceCounts() {
    SetupApi& setup = app_.setup();
    setup.detectSetupEnvironment(true, false);
    std::map<std::string, std::int64_t> counts;
    const auto toSurface = SourceRegistry::historySourceToSurface();
    const auto fromSurface = surfaceToHistorySource();
    for (const SourceOption& option : setup.detectedSources()) {
        if (!option.available) continue;
        std::optional<std::string> surface;
        if (auto it = toSurface.find(option.id); it != toSurface.end()) surface = it->second;
        for (const auto& [s, id] : fromSurface)
            if (!surface && id == option.id) surface = s;
        if (surface) counts[*surface] = option.count;
    }
    std::vector<std::string> surfaces = app_.knownSurfaceIDs();
    surfaces.push_back("ollama");
    surfaces.push_back("claude-desktop");
    const char* pathEnv = std::getenv("PATH");
    const fs::path hooksDir = app_.supportFiles().applicationSupportURL() / "hooks";
    std::vector<SurfaceAvailability> rows;
    for (const std::string& surface : surfaces) {
        SurfaceAvailability row{.surface = surface};
        row.available = counts.contains(surface) ? counts[surface] : 0;
        row.installed = surfaceInstalled(home(), surface, true, pathEnv ? pathEnv : "");
        std::error_code ec;
        row.capturing = app_.surfaces().isHookCapableSurface(surface) && fs::exists(hooksDir / (surface + ".env"), ec);
        row.hookCapable = app_.surfaces().surfaceHooksFile(surface).has_value();
        row.reading = chatReadingState(surface);
        rows.push_back(std::move(row));
    }
    std::vector<DetectedVault> vaults;
    for (const ObsidianVault& vault : setup.session().detectedVaults) {
        const fs::path path(vault.path);
        vaults.push_back({path.filename().string(), vault.path, vaultNoteCount(path)});
    }
    host_->toPage().answer("jevSourcesAvailable", sourceAvailabilityRows(rows, vaults));
}

void Capture::loadSelectionPage(const std::string& message) {
    SetupApi& setup = app_.setup();
    setup.setCurrentSetupPage("connect");
    SelectionPageView view;
    view.name = setup.session().jevName;
    view.message = message;
    view.survey = surveyFolders(protectedHistoryFolders(home()));
    view.detected = setup.detectedSources();
    view.selected = setup.session().selectedImportIDs;
    view.exportState = exportFlow_.webChatExportControlState();
    host_->showSelectionPage(view);
    exportFlow_.followWebChatImportOnSourcesStep();
}

}  // namespace

std::unique_ptr<CaptureApi> makeCapture(JevDomoApp& app, std::unique_ptr<CaptureHost> host) {
    return std::make_unique<Capture>(app, std::move(host));
}

}  // namespace jev
