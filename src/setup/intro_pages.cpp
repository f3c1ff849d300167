// The first pages of set-up: the welcome page ("intro"), the introduction, the what-it-is page and the
// fresh-start page.
#include "app/features/restore_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "setup/setup_wizard.h"

namespace jev {

void SetupWizard::loadJevWelcomePage() {
    logLine("[setup] page: welcome");
    setCurrentSetupPage("intro");
    showSetupPage(Pages::JevWelcomeView{app_.displayName(), personaChoice() == true, welcomeFilmsJSON()});
}

void SetupWizard::loadIntroducePage(const std::string& message) {
    logLine("[setup] page: introduce");
    setCurrentSetupPage("introduce");
    const SetupSession& s = session();
    showSetupPage(Pages::IntroduceView{app_.displayName(), message, s.operatorName, s.jevName, s.adminAccountEmail,
                                       s.adminAccountPassword, app_.supportFiles().tokenSaved(),
                                       introduceTermsChecked() == "checked"});
}

void SetupWizard::loadWelcomePage(const std::string& message) {
    logLine("[setup] page: welcome");  // its page id
    setCurrentSetupPage("welcome");
    const SetupSession& s = session();
    showSetupPage(Pages::WelcomeView{app_.displayName(), message, introduceTermsChecked() == "checked",
                                     s.adminAccountEmail, s.adminAccountPassword,
                                     app_.restore().state().pendingRestoreArchive.has_value()});
}

void SetupWizard::loadUnfinishedSetupPage() {
    logLine("[setup] page: unfinished");
    setCurrentSetupPage("welcome");
    showSetupPage(Pages::UnfinishedSetupView{app_.displayName()});
}

}  // namespace jev
