// The stand-ins of the subsystems that are not built yet, in one table. Each does the least the rest of the product
// needs of it: it keeps its fields, answers safely and changes nothing outside the application's own folder.
#include "wiring/stand_ins.h"

#include <filesystem>

#include "app/features/capture_api.h"
#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/setup_facts.h"
#include "app/text.h"
#include "app/uuid.h"
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/platform.h"
#include "platform/workspace.h"
// Reconnecting restored tools.
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "platform/main_loop.h"
#include "surfaces/surfaces_apply.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

class StandInRestore final : public RestoreApi {
public:
    explicit StandInRestore(JevDomoApp& app) : app_(app) {}
    void applyHeldRestorePreferences() override {}
    fs::path backupsDirectory() override {
        auto location = app_.supportFiles().envValue("JEV_BACKUP_LOCATION");
        if (location && !isBlank(*location)) {
            if (*location == "~") return app_.supportFiles().operatorHomeURL();
            if (location->rfind("~/", 0) == 0) return app_.supportFiles().operatorHomeURL() / location->substr(2);
            return *location;
        }
        return app_.supportFiles().applicationSupportURL() / "backups";
    }
    // The preview itself comes with the restore work; until then the archive is only remembered.
    void beginRestorePreview(const fs::path& archive, const std::string& from) override {
        holdRestoreArchive(archive, from);
        logLine("[restore] preview of " + archive.filename().string() + " asked from " + from);
    }
    void presentRestoreProblem(const std::string& text) override {
        AlertSpec spec;
        spec.title = "Could not restore";
        spec.text = text + "\n\nNothing was changed.";
        spec.style = AlertStyle::warning;
        app_.platform().alerts->show(spec, [](const AlertAnswer&) {});
    }
    void runPendingRestore() override {}
    void loadRestoredPage(const std::vector<std::string>&, bool) override {}
    // ---- Reconnecting the restored tools: the surfaces' restore worker on a thread of its own (the blocking
    // apply waits there for each connect); the Telegram offer and the applying page come with the restore work ----
    void applyRestoreSurfaces(const std::set<std::string>& surfaces) override {
        if (surfaces.empty()) {
            loadRestoredPage({}, true);
            return;
        }
        app_.shell().setBusy(true);
        app_.shell().setStatus("Reconnecting");
        JevDomoApp& app = app_;
        runOnOwnThread([&app, surfaces] {
            SurfaceApply::runRestoreWorker(app.surfaces(), surfaces,
                                           [&app](const std::set<std::string>& restored,
                                                  const std::vector<std::string>& failed) {
                app.shell().setBusy(false);
                app.shell().setStatus("Ready");
                logLine("[restore] " + std::to_string(restored.size() - failed.size()) + "/" +
                        std::to_string(restored.size()) + " surfaces reconnected");
                app.restore().loadRestoredPage(failed, true);
            });
        });
    }

private:
    JevDomoApp& app_;
};

}  // namespace

Overrides standIns() {
    Overrides s;
    s.restore = [](JevDomoApp& app) { return std::make_unique<StandInRestore>(app); };
    return s;
}

}  // namespace jev
