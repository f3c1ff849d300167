// The wizard draws the getting-ready and installing pages from the install's progress and the wait box.
#include <nlohmann/json.hpp>

#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/setup_wait_box.h"
#include "platform/defaults.h"
#include "setup/install_pages.h"
#include "setup/page_resources.h"
#include "setup/setup_wizard.h"

namespace jev {

using setup_pages::resource;

void SetupWizard::loadGettingReadyPage() {
    logLine("[setup] page: getting-ready");
    setCurrentSetupPage("getting-ready");
    loadOnboardingHTML(InstallPages::gettingReadyPage(session().jevName, resource("getting-ready-body"),
                                                      resource("getting-ready-script"), gettingReadyState()));
}

void SetupWizard::loadInstallingPage() {
    logLine("[setup] page: installing");
    setCurrentSetupPage("installing");
    const RuntimeApi::InstallProgressFacts progress = app_.runtime().installProgressFacts();
    InstallPages::InstallingFacts facts;
    facts.name = session().jevName;
    facts.installProgressIndex = progress.index;
    facts.installProgressDetail = progress.detail;
    facts.installedBefore = app_.updates().installedAppVersion().has_value();
    facts.restorePending = app_.restore().state().pendingRestoreArchive.has_value();
    loadOnboardingHTML(InstallPages::installingPage(facts, resource("installing-body"), resource("installing-script")));
}

void SetupWizard::loadInstallingOrChoosing() {
    setupWait().resetHeld();
    if (app_.restore().state().pendingRestoreArchive) return loadInstallingPage();
    if (app_.defaults().boolValue("jevUseWithInstallReady").value_or(false) && app_.supportFiles().tokenSaved())
        return loadUseWithPage("");
    loadGettingReadyPage();
}

}  // namespace jev
