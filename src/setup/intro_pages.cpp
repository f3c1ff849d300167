// The first pages of set-up: the welcome page ("intro"), the introduction, the what-it-is page and the
// fresh-start page.
#include "app/log.h"
#include "setup/setup_wizard.h"

namespace jev {

void SetupWizard::loadJevWelcomePage() {
    logLine("[setup] page: welcome");
    // The page id is "intro" although the log says welcome; the id "welcome" belongs to
    // loadWelcomePage and loadUnfinishedSetupPage.
    setCurrentSetupPage("intro");
    showSetupPage(Pages::JevWelcomeView{host_.displayName(), personaChoice() == true, welcomeFilmsJSON()});
}

// The fields are filled from the session, so drawing the page again with a message keeps the
// entries stored there.
void SetupWizard::loadIntroducePage(const std::string& message) {
    logLine("[setup] page: introduce");
    setCurrentSetupPage("introduce");
    const SetupSession& s = session();
    showSetupPage(Pages::IntroduceView{host_.displayName(), message, s.operatorName, s.jevName, s.adminAccountEmail,
                                       s.adminAccountPassword, host_.tokenSaved(),
                                       introduceTermsChecked() == "checked"});
}

void SetupWizard::loadWelcomePage(const std::string& message) {
    logLine("[setup] page: welcome");  // its page id
    setCurrentSetupPage("welcome");
    const SetupSession& s = session();
    // The values are matched by position, and the order differs from IntroduceView: the terms flag
    // comes before the account here. Two swapped strings would still compile.
    showSetupPage(Pages::WelcomeView{host_.displayName(), message, introduceTermsChecked() == "checked",
                                     s.adminAccountEmail, s.adminAccountPassword,
                                     host_.restorePending()});
}

void SetupWizard::loadUnfinishedSetupPage() {
    logLine("[setup] page: unfinished");
    // Shares its id with loadWelcomePage, so code that asks for the current page cannot tell the
    // two apart.
    setCurrentSetupPage("welcome");
    showSetupPage(Pages::UnfinishedSetupView{host_.displayName()});
}

}  // namespace jev
