// The first pages of set-up: the welcome page ("intro"), the introduction, the what-it-is page and the
// fresh-start page.
#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/features/restore_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/platform_words.h"
#include "pages/onboarding_shell.h"
#include "setup/page_resources.h"
#include "setup/setup_wizard.h"

namespace jev {

using setup_pages::fill;
using setup_pages::resource;

namespace {

// Shown in place of a password the runtime already holds: never the secret itself.
constexpr const char* kPasswordHeldMask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

}  // namespace

void SetupWizard::loadJevWelcomePage() {
    logLine("[setup] page: welcome");
    setCurrentSetupPage("intro");
    const std::string name = escapeHTML(app_.displayName());
    std::string steps = "{}";
    try {
        steps = Json(setupStepLabels(name)).dump();
    } catch (const Json::exception&) {
    }
    SetupShellPage page;
    page.page = SetupPage::welcome;
    page.glyph = false;
    page.body = resource("jev-welcome-body");
    fill(page.body, {{"__JEV_NAME__", name}});
    page.script = resource("jev-welcome-script");
    fill(page.script, {{"__JEV_SETUP_STEPS__", steps},
                       {"__JEV_PERSONA_CHOSEN__", personaChoice() == true ? "true" : "false"},
                       {"__JEV_WELCOME_FILMS__", welcomeFilmsJSON()}});
    page.primaryTitle = "Get started";
    page.primaryURL = "jevdomo://welcome";
    loadOnboardingHTML(page);
}

void SetupWizard::loadIntroducePage(const std::string& message) {
    logLine("[setup] page: introduce");
    setCurrentSetupPage("introduce");
    const std::string name = escapeHTML(app_.displayName());
    const bool passwordHeld = app_.supportFiles().tokenSaved();
    const SetupSession& s = session();
    SetupShellPage page;
    page.page = SetupPage::identity;
    page.title = "Introduce yourself.";
    page.lead = "The rest, " + name + " learns as you work.";
    page.body = resource("introduce-body");
    fill(page.body, {{"__JEV_MESSAGE_HTML__", OnboardingShell::onboardingMessageHTML(message)},
                     {"__JEV_OPERATOR_NAME__", escapeHTML(s.operatorName)},
                     {"__JEV_JEV_NAME__", escapeHTML(s.jevName)},
                     {"__JEV_ADMIN_ACCOUNT_EMAIL__", escapeHTML(s.adminAccountEmail)},
                     {"__JEV_ADMIN_ACCOUNT_PASSWORD__", passwordHeld ? kPasswordHeldMask : escapeHTML(s.adminAccountPassword)},
                     {"__JEV_ADMIN_PASSWORD_HELD__", passwordHeld ? "readonly" : ""},
                     {"__JEV_TERMS_CHECKED__", introduceTermsChecked()}});
    page.script = resource("introduce-script");
    fill(page.script, {{OnboardingShell::kValidationPlaceholder, OnboardingShell::validationScript()}});
    page.primaryTitle = "Set up " + name;
    page.primaryURL = "jevdomo://introduce";
    page.backURL = "jevdomo://intro";
    loadOnboardingHTML(page);
}

void SetupWizard::loadWelcomePage(const std::string& message) {
    logLine("[setup] page: welcome");  // its page id
    setCurrentSetupPage("welcome");
    const std::string name = escapeHTML(app_.displayName());
    const SetupSession& s = session();
    SetupShellPage page;
    page.page = SetupPage::welcome;
    page.title = "This is " + name;
    page.eyebrow = "Private memory, local to " + PlatformWords::kThisComputer;
    page.lead = name + " remembers what you work on, so each chat picks up where the last one left off. Your memories "
                       "are kept on " + PlatformWords::kThisComputer +
                "; to think, it sends parts of them to the model you chose.";
    page.body = resource("welcome-body");
    fill(page.body, {{"__JEV_MESSAGE_HTML__", message.empty() ? "" : "<p class=\"note\"><b>" + escapeHTML(message) + "</b></p>"},
                     {"__JEV_TERMS_ACCEPTED_VERSION_IS_EMPTY_CHECKED__", introduceTermsChecked()},
                     {"__JEV_ADMIN_ACCOUNT_EMAIL__", escapeHTML(s.adminAccountEmail)},
                     {"__JEV_ADMIN_ACCOUNT_PASSWORD__", escapeHTML(s.adminAccountPassword)}});
    page.script = resource("welcome-script");
    fill(page.script, {{OnboardingShell::kValidationPlaceholder, OnboardingShell::validationScript()}});
    page.primaryTitle = app_.restore().state().pendingRestoreArchive ? "Next" : "Begin";
    page.primaryURL = "jevdomo://soul";
    page.backURL = "jevdomo://intro";
    loadOnboardingHTML(page);
}

void SetupWizard::loadUnfinishedSetupPage() {
    logLine("[setup] page: unfinished");
    setCurrentSetupPage("welcome");
    const std::string name = escapeHTML(app_.displayName());
    SetupShellPage page;
    page.page = SetupPage::welcome;
    page.glyph = true;
    page.title = "A previous setup didn't finish.";
    page.eyebrow = "Welcome back";
    page.lead = name + " found an earlier setup attempt that did not complete. Start fresh to clear it and set " + name +
                " up cleanly.";
    page.body =
        "  <div class=\"signal\"><span>This clears the half-finished local stack and data from the previous "
        "attempt.</span></div>\n"
        "  <div class=\"signal\"><span>Only this Domo Jev's local setup is touched. Your coding tools and everything "
        "else on " + PlatformWords::kYourComputer + " are left alone.</span></div>";
    page.primaryTitle = "Start fresh";
    page.primaryURL = "jevdomo://start-fresh";
    loadOnboardingHTML(page);
}

}  // namespace jev
