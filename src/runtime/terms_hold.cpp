/*
 * Two passes re-arm themselves through the scheduler. One checks health and runs the stop script
 * while the hold lasts; the other polls until that script has ended, then lifts the hold. They
 * meet in termsStopRunning, set before the script starts and cleared by its callback.
 */
#include "runtime/terms_hold.h"

#include <filesystem>

#include "app/clean_stop.h"
#include "app/log.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"
#include "runtime/runtime_core.h"
#include "runtime/stop_host.h"
#include "updates/update_hand_over.h"
#include "runtime/runtime_stop.h"

namespace fs = std::filesystem;

namespace jev {

void RuntimeStop::stopServicesForTerms() {
    const auto folder = core_.deployDir();
    if (!core_.heldForTerms() || !folder) return;
    const fs::path deploy = *folder;
    core_.checkHealth([this, life = life_.weak(), deploy](bool healthy) {
        onMain([this, life, deploy, healthy] {
            // The hold may have been lifted while the health check ran. Returning here also ends
            // the chain, since no next pass is booked.
            if (!life.alive() || !core_.heldForTerms()) return;
            if (healthy) {
                logLine("[terms] services were running on terms not accepted; stopping them");
                CleanStop::write(CleanStopHow::quit, scheduler_.now(), core_.bundledAppVersion(),
                                 core_.applicationSupportURL());
                self_.api().noteTermsStopRunning(true);
                runStopScript(deploy, [this] { self_.api().noteTermsStopRunning(false); });
            }
            // Booked whether or not the runtime answered, so one started later is still caught.
            scheduler_.after(kTermsRecheckInterval, life_.guard([this] { stopServicesForTerms(); }));
        });
    });
}

void RuntimeStop::carryOnAfterTerms() {
    if (self_.status().termsStopRunning) {
        // Never start the launch while the stop script still runs.
        scheduler_.after(kTermsStopWait, life_.guard([this] { carryOnAfterTerms(); }));
        return;
    }
    self_.api().releaseTermsHold();
    const std::optional<std::string> installed = updates_.installedAppVersion();
    // With no recorded version, or a different one, the launch continues without the start-up
    // hold.
    if (installed && *installed == core_.bundledAppVersion()) host_.holdForStartup();
    core_.continueLaunch();
}

}  // namespace jev
