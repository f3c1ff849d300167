#include "runtime/terms_hold.h"

#include <filesystem>
#include <memory>

#include "app/clean_stop.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "runtime/quit_path.h"

namespace fs = std::filesystem;

namespace jev {


void stopServicesForTerms(JevDomoApp& app) {
    if (!app.heldForTerms() || !app.supportFiles().deployDir()) return;
    const fs::path deploy = *app.supportFiles().deployDir();
    JevDomoApp* a = &app;
    const LifeToken::Weak life = app.runtime().life().weak();
    app.checkHealth([a, deploy, life](bool healthy) {
        a->onMainWhileAlive([a, deploy, life, healthy] {
            if (!a->heldForTerms()) return;
            if (healthy) {
                logLine("[terms] services were running on terms not accepted; stopping them");
                CleanStop::write(CleanStopHow::quit, a->scheduler().now(), a->bundledAppVersion(),
                                 a->applicationSupportURL());
                a->runtime().noteTermsStopRunning(true);
                runStopScript(*a, deploy, [a] { a->runtime().noteTermsStopRunning(false); });
            }
            a->scheduler().after(kTermsRecheckInterval, [a, life] {
                if (life.alive()) stopServicesForTerms(*a);
            });
        });
    });
}

void carryOnAfterTerms(JevDomoApp& app) {
    RuntimeApi& runtime = app.runtime();
    if (runtime.status().termsStopRunning) {
        // Never start the launch while the stop script still runs.
        JevDomoApp* a = &app;
        const LifeToken::Weak life = runtime.life().weak();
        app.scheduler().after(kTermsStopWait, [a, life] {
            if (life.alive()) carryOnAfterTerms(*a);
        });
        return;
    }
    runtime.releaseTermsHold();
    const std::optional<std::string> installed = app.updates().installedAppVersion();
    if (installed && *installed == app.bundledAppVersion()) {
        const std::string view = app.shell().lanternLastViewToRestore(app.defaults().string("jevLanternLastView"));
        app.shell().holdForStartup(view);
    }
    app.continueLaunch();
}

}  // namespace jev
