/*
 * Gathers the history and capture services behind one object. Most calls are passed straight to a
 * member that does the work, or to a free function that is given the host or its defaults. Control
 * also comes back: the pauses, the timers, the export flow and the folder sources are each given
 * this object to call. Everything rests on the shared host, so the order in which the members are
 * declared decides what may be used while the service is built and taken down.
 */
#include "history/capture.h"

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/features/setup_api.h"
#include "app/page_answer.h"
#include "history/calendar_reader.h"
#include "history/capture_pauses.h"
#include "history/folder_sources.h"
#include "history/setup_imports.h"
#include "history/history_bookkeeping.h"
#include "history/history_position.h"
#include "history/import_more.h"
#include "history/resident_timers.h"
#include "history/session_sweep.h"
#include "history/sources_page.h"
#include "history/webchat_import_flow.h"
#include "surfaces/source_registry.h"
#include "platform/defaults.h"
#include "platform/file_panels.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/scheduler.h"

namespace fs = std::filesystem;

namespace jev {

fs::path capturePauseFile(const fs::path& applicationSupport) {
    return applicationSupport / "hooks" / "capture-pauses.json";
}

namespace {

// The two private bases are the faces shown to pauses_ and timers_. Being private, they let this
// class hand itself over as either one without offering those calls to users of the class.
class Capture final : public CaptureApi, private CapturePauseHost, private ResidentWork {
public:
    // Members are built in the order of their declaration, not of this list. host_ comes first,
    // and the rest must use it rather than the parameter, which is empty after the move. The
    // members that take *this receive an object whose later members don't exist yet.
    explicit Capture(std::unique_ptr<CaptureHost> host)
        : host_(std::move(host)), pauses_(capturePauseFile(host_->applicationSupportURL()), *this),
          calendar_(host_->makeCalendarReader()),
          exportFlow_(host_->webChatImportHost(), *this), sweep_(host_->sweepHost()) {}

    // ---- The session sweep and live capture, and the resident timers that pace the sweep and the calendar ----
    void startLiveCapture() override { sweep_.startLiveCapture(); }
    // This hands over to the timers, which pace the sweep; runSessionSweep below goes to the sweep
    // directly.
    void startSessionSweep() override { timers_.startSessionSweep(); }
    void startCalendarReader() override { timers_.startCalendarReader(); }
    void runSessionSweep() override { sweep_.runSessionSweep(); }
    // ---- Import more and the owed tool history ----
    void handleImportMore(const std::optional<std::string>& surface) override {
        // The jev:: is needed here and in the similar calls below: inside the class the bare name
        // finds the member function, which hides the free function of the same name.
        jev::handleImportMore(host_->importMoreHost(), surface);
    }
    void resumeOwedToolHistory() override { jev::resumeOwedToolHistory(host_->importMoreHost()); }
    void grantHistorySource(const std::string& surface, bool resumed) override {
        jev::grantHistorySource(host_->importMoreHost(), surface, resumed);
    }
    void reimportIfRemoved(const std::string& surface) override {
        jev::reimportIfRemoved(host_->importMoreHost(), surface);
    }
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
    void stopReadingChats(const std::string& surface) override { jev::stopReadingChats(host_->defaults(), surface); }
    bool resumeSurfaceCapture(const std::string& surface) override {
        return jev::resumeSurfaceCapture(host_->defaults(), surface);
    }
    void settleToolHistory(const std::optional<std::string>& surface) override {
        jev::settleToolHistory(host_->defaults(), surface);
    }
    void updateImportProgress(const std::string& text) override {
        // The queued work holds the host pointer and its own copy of the text, not this object or
        // the caller's string, which may be gone by the time it runs.
        CaptureHost* host = host_.get();
        // The menu observes the set-up session and is rebuilt when the line changes.
        host_->onMainWhileAlive([host, text] { host->setSetupBusyText(text); });
    }

    // ---- The history sources page ----
    void loadSelectionPage(const std::string& message) override { sourcesPage_.loadSelectionPage(message); }
    void refreshImportEstimate() override { sourcesPage_.refreshImportEstimate(); }
    void pushSourceCounts() override { sourcesPage_.pushSourceCounts(); }
    void forgetCachedSourceCounts() override { sourcesPage_.forgetCachedSourceCounts(); }
    std::string chatReadingState(const std::string& surface) override { return sourcesPage_.chatReadingState(surface); }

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
        // The import chain gets a weak token, through which it can tell whether this service still
        // lives.
        SetupImports::start(host_->setupImportsHost(), life_.weak(), sourceIDs, triggerExtraction);
    }

private:
    // ---- CapturePauseHost ----
    void request(const std::string& path, const std::string& method, const Json& payload, double timeout,
                 std::function<void(Result<Json>)> completion) override {
        // The pauses have no API client of their own; their requests go out through the host's,
        // and the completion is handed on as it is.
        host_->api().requestJSON(path, method, payload, std::nullopt, timeout, false, std::move(completion));
    }
    std::optional<std::string> sinceWords(const std::optional<std::string>& iso) override {
        return host_->sinceWords(iso);
    }
    bool runtimeStopped() override { return host_->runtimeStopped(); }
    void showPauseState() override { host_->showPauseState(); }
    void tellPageCapturePauseChanged() override {
        // The page is given the name of the change with an empty body, not the new state.
        host_->toPage().answerWith("jevCapturePauseChanged", {});
    }
    // The time comes from the scheduler that also drives timers_, so the pauses and the timers
    // share one clock.
    std::chrono::system_clock::time_point now() override { return host_->scheduler().now(); }

    // Declared first, so it is built before the members that ask it for their own hosts and is
    // destroyed after them. Moving it down would break their initialisation.
    std::unique_ptr<CaptureHost> host_;
    CapturePauses pauses_;
    // The host makes the reader and this service owns it. It is used without a check, so the host
    // must not return null.
    std::unique_ptr<CalendarReader> calendar_;
    // Must stay above sourcesPage_, which is given this flow when it is built.
    WebChatImportFlow exportFlow_;
    SourcesPage sourcesPage_{host_->sourcesPageHost(), exportFlow_};
    // Takes this service as well as its own host, and is built before sweep_, timers_ and life_,
    // so those can't be used while it is being constructed.
    FolderSources folders_{host_->folderSourcesHost(), *this};
    // Its callbacks reach the members above.
    SessionSweep sweep_;
    // Their ticks reach this service's own sweep, owed history and calendar read.
    ResidentTimers timers_{host_->scheduler(), *this};
    // Declared last: work still queued for this service ends with it, before the members above go.
    LifeToken life_;
};

}  // namespace

// Takes over the host, which must not be null: the constructor calls it at once to find the pause
// file and to make the calendar reader.
std::unique_ptr<CaptureApi> makeCapture(std::unique_ptr<CaptureHost> host) {
    return std::make_unique<Capture>(std::move(host));
}

}  // namespace jev
