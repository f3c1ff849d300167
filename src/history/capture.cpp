#include "history/capture.h"

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/support_files.h"
#include "history/calendar_app_host.h"
#include "history/capture_pauses.h"
#include "history/history_bookkeeping.h"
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

class Capture final : public CaptureApi, private CapturePauseHost {
public:
    Capture(JevDomoApp& app, std::unique_ptr<CaptureHost> host)
        : app_(app), host_(std::move(host)), pauses_(capturePauseFile(app), *this), calendar_(makeAppCalendarReader(app)) {}

    void startLiveCapture() override {}
    void startSessionSweep() override {}
    void startCalendarReader() override {}
    // ---- The calendar reader (the shell's resident timers pace its reads) ----
    void readCalendarsIfAllowed() override { calendar_->readCalendarsIfAllowed(); }
    void handleCalendarBridge(const std::string& action) override { calendar_->handleCalendarBridge(action); }
    void runFolderPanel(std::function<void(const std::optional<fs::path>&)> completion) override {
        FilePanelSpec spec;
        spec.title = "Which folder?";
        spec.acceptLabel = "Include";
        app_.platform().filePanels->chooseFolder(spec, [completion = std::move(completion)](const std::vector<fs::path>& chosen) {
            completion(chosen.empty() ? std::nullopt : std::optional<fs::path>(chosen.front()));
        });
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

private:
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
        app_.shell().evaluateInPage("window.jevCapturePauseChanged && window.jevCapturePauseChanged();");
    }
    std::chrono::system_clock::time_point now() override { return app_.scheduler().now(); }

    JevDomoApp& app_;
    std::unique_ptr<CaptureHost> host_;
    CapturePauses pauses_;
    std::unique_ptr<CalendarReader> calendar_;
};

}  // namespace

std::unique_ptr<CaptureApi> makeCapture(JevDomoApp& app, std::unique_ptr<CaptureHost> host) {
    return std::make_unique<Capture>(app, std::move(host));
}

}  // namespace jev
