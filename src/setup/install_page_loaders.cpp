// The wizard draws the getting-ready and installing pages from the install's progress and the wait box.
#include <nlohmann/json.hpp>

#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/setup_wait_box.h"
#include "platform/defaults.h"
#include "setup/setup_wizard.h"

namespace jev {

void SetupWizard::loadGettingReadyPage() {
    logLine("[setup] page: getting-ready");
    setCurrentSetupPage("getting-ready");
    showSetupPage(Pages::GettingReadyView{session().jevName, gettingReadyState()});
}

void SetupWizard::loadInstallingPage() {
    logLine("[setup] page: installing");
    setCurrentSetupPage("installing");
    // Read once, so the step index and its detail come from the same reading.
    const RuntimeApi::InstallProgressFacts progress = app_.runtime().installProgressFacts();
    showSetupPage(Pages::InstallingView{session().jevName, progress.index, progress.detail,
                                        app_.updates().installedAppVersion().has_value(),
                                        app_.restore().state().pendingRestoreArchive.has_value()});
}

// Picks one of three pages, and the order is the rule: a pending restore outranks everything, then
// the use-with page, and getting-ready is the fallback.
void SetupWizard::loadInstallingOrChoosing() {
    // Done before the choice, so the reset happens whichever page follows.
    setupWait().resetHeld();
    if (app_.restore().state().pendingRestoreArchive) return loadInstallingPage();
    // Both conditions are needed. With the flag set but no token saved, the operator still gets
    // the getting-ready page.
    if (app_.defaults().boolValue("jevUseWithInstallReady").value_or(false) && app_.supportFiles().tokenSaved())
        return loadUseWithPage("");
    loadGettingReadyPage();
}

}  // namespace jev
