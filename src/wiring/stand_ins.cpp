// The stand-ins of the subsystems that are not built yet, in one table. Each does the least the rest of the product
// needs of it: it keeps its fields, answers safely and changes nothing outside the application's own folder.
#include "wiring/stand_ins.h"

#include <filesystem>

#include "app/features/ask_api.h"
#include "app/features/capture_api.h"
#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/uuid.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

class StandInSurfaces final : public SurfacesApi {
public:
    std::vector<std::string> registrySurfacesWithMcp() const override { return {}; }
    void verifyRecordedSurfaces() override { didVerifySurfaces = true; }
    void rewriteStaleHookEntries() override {}
    void repairLauncherForRuntime() override {}
    std::vector<std::string> recordedSurfaces() override { return {}; }
};

class StandInCapture final : public CaptureApi {
public:
    void startLiveCapture() override {}
    void startSessionSweep() override {}
    void startCalendarReader() override {}
};

class StandInModels final : public ModelsApi {
public:
    std::string jevDeviceID() override {
        if (deviceID_.empty()) deviceID_ = uuidV4Lower();
        return deviceID_;
    }
    void refreshModelState() override {}
    void pushJevKeyState(const std::string&, const std::string&, const std::string&, const std::string&) override {}

private:
    std::string deviceID_;
};

class StandInAsk final : public AskApi {
public:
    void apply(bool) override {}
    void installSelectionActions() override {}
};

class StandInReports final : public ReportsApi {
public:
    explicit StandInReports(JevDomoApp& app) : app_(app) {}
    void sendBetaHeartbeat() override {}
    void forgetHealthReportInstallID() override {
        std::error_code ec;
        fs::remove(app_.applicationSupportURL() / "install-id", ec);
    }
    void refreshHealthOverall() override {}

private:
    JevDomoApp& app_;
};

class StandInRestore final : public RestoreApi {
public:
    void applyHeldRestorePreferences() override {}
    void runPendingRestore() override {}
    void loadRestoredPage(const std::vector<std::string>&, bool) override {}
};

}  // namespace

Overrides standIns() {
    Overrides s;
    s.surfaces = [](JevDomoApp&) { return std::make_unique<StandInSurfaces>(); };
    s.capture = [](JevDomoApp&) { return std::make_unique<StandInCapture>(); };
    s.models = [](JevDomoApp&) { return std::make_unique<StandInModels>(); };
    s.ask = [](JevDomoApp&) { return std::make_unique<StandInAsk>(); };
    s.reports = [](JevDomoApp& app) { return std::make_unique<StandInReports>(app); };
    s.restore = [](JevDomoApp&) { return std::make_unique<StandInRestore>(); };
    return s;
}

}  // namespace jev
