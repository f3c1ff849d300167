/*
 * Builds the early set-up pages, each a plain function from a view to a SetupShellPage with no
 * shared state. Three of them load a bundled body and script and fill in the view's values, while
 * the unfinished set-up page writes its short body in code and has no script. Names and field
 * values are escaped on their way into HTML. The two pages with account fields also get the shared
 * validation code put into their scripts.
 */
#include "pages/setup/intro_pages.h"

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/platform_words.h"
#include "pages/onboarding_shell.h"
#include "pages/setup/setup_page_text.h"

namespace jev::Pages {

namespace {

// Shown in place of a password the runtime already holds: never the secret itself.
constexpr const char* kPasswordHeldMask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// Puts the shared validation code into a page's script, so that the pages with account fields
// apply the same rules. The resource must contain the validation placeholder for this to have an
// effect.
std::string validatedScript(const std::string& resource) {
    std::string script = setupResource(resource);
    fill(script, {{OnboardingShell::kValidationPlaceholder, OnboardingShell::validationScript()}});
    return script;
}

}  // namespace

SetupShellPage jevWelcomePage(const JevWelcomeView& view) {
    const std::string name = escapeHTML(view.jev);
    std::string steps = "{}";
    // Dumping throws on text that is not valid UTF-8, which a name could carry. The page then
    // keeps "{}", so the script still receives a valid object, and the welcome page is built
    // without step labels.
    try {
        steps = nlohmann::json(setupStepLabels(name)).dump();
    } catch (const nlohmann::json::exception&) {
    }
    SetupShellPage page;
    page.page = SetupPage::welcome;
    page.glyph = false;
    page.body = setupResource("jev-welcome-body");
    fill(page.body, {{"__JEV_NAME__", name}});
    page.script = setupResource("jev-welcome-script");
    // These values become script source, not HTML: the flag is written as a bare true or false,
    // and the films must already be JSON text, "{}" when there are none.
    fill(page.script, {{"__JEV_SETUP_STEPS__", steps},
                       {"__JEV_PERSONA_CHOSEN__", view.personaChosen ? "true" : "false"},
                       {"__JEV_WELCOME_FILMS__", view.filmsJSON}});
    page.primaryTitle = "Get started";
    page.primaryURL = "jevdomo://welcome";
    return page;
}

SetupShellPage introducePage(const IntroduceView& view) {
    const std::string name = escapeHTML(view.jev);
    SetupShellPage page;
    page.page = SetupPage::identity;
    page.title = "Introduce yourself.";
    page.lead = "The rest, " + name + " learns as you work.";
    page.body = setupResource("introduce-body");
    // When the runtime holds the password, the field gets the fixed mask and is read-only, and
    // view.adminPassword is ignored even if it is set. The mask has the same length whatever the
    // password. Otherwise the operator's own entry returns to the field, escaped. The jev name is
    // used in the page's wording, while jevName refills the field.
    fill(page.body, {{"__JEV_MESSAGE_HTML__", OnboardingShell::onboardingMessageHTML(view.message)},
                     {"__JEV_OPERATOR_NAME__", escapeHTML(view.operatorName)},
                     {"__JEV_JEV_NAME__", escapeHTML(view.jevName)},
                     {"__JEV_ADMIN_ACCOUNT_EMAIL__", escapeHTML(view.adminEmail)},
                     {"__JEV_ADMIN_ACCOUNT_PASSWORD__", view.passwordHeld ? kPasswordHeldMask : escapeHTML(view.adminPassword)},
                     {"__JEV_ADMIN_PASSWORD_HELD__", view.passwordHeld ? "readonly" : ""},
                     {"__JEV_TERMS_CHECKED__", view.termsChecked ? "checked" : ""}});
    page.script = validatedScript("introduce-script");
    page.primaryTitle = "Set up " + name;
    page.primaryURL = "jevdomo://introduce";
    page.backURL = "jevdomo://intro";
    return page;
}

SetupShellPage welcomePage(const WelcomeView& view) {
    const std::string name = escapeHTML(view.jev);
    SetupShellPage page;
    page.page = SetupPage::welcome;
    page.title = "This is " + name;
    page.eyebrow = "Private memory, local to " + PlatformWords::kThisComputer;
    page.lead = name + " remembers what you work on, so each chat picks up where the last one left off. Your memories "
                       "are kept on " + PlatformWords::kThisComputer +
                "; to think, it sends parts of them to the model you chose.";
    page.body = setupResource("welcome-body");
    // An empty message leaves no paragraph behind, so the page has no blank note. The message is
    // plain text and is escaped before it is wrapped in bold.
    fill(page.body, {{"__JEV_MESSAGE_HTML__", view.message.empty() ? "" : "<p class=\"note\"><b>" + escapeHTML(view.message) + "</b></p>"},
                     {"__JEV_TERMS_ACCEPTED_VERSION_IS_EMPTY_CHECKED__", view.termsChecked ? "checked" : ""},
                     {"__JEV_ADMIN_ACCOUNT_EMAIL__", escapeHTML(view.adminEmail)},
                     {"__JEV_ADMIN_ACCOUNT_PASSWORD__", escapeHTML(view.adminPassword)}});
    page.script = validatedScript("welcome-script");
    // A pending restore changes the button's label and nothing else here: both labels lead to the
    // same address.
    page.primaryTitle = view.restorePending ? "Next" : "Begin";
    page.primaryURL = "jevdomo://soul";
    page.backURL = "jevdomo://intro";
    return page;
}

SetupShellPage unfinishedSetupPage(const UnfinishedSetupView& view) {
    const std::string name = escapeHTML(view.jev);
    SetupShellPage page;
    page.page = SetupPage::welcome;
    page.glyph = true;
    page.title = "A previous setup didn't finish.";
    page.eyebrow = "Welcome back";
    page.lead = name + " found an earlier setup attempt that did not complete. Start fresh to clear it and set " + name +
                " up cleanly.";
    // The body is written out here and contains no operator text, so nothing in it needs escaping.
    // The page offers one action and sets no back address. Building it clears nothing: that is
    // left to whatever handles the button's address.
    page.body =
        "  <div class=\"signal\"><span>This clears the half-finished local stack and data from the previous "
        "attempt.</span></div>\n"
        "  <div class=\"signal\"><span>Only this Domo Jev's local setup is touched. Your coding tools and everything "
        "else on " + PlatformWords::kYourComputer + " are left alone.</span></div>";
    page.primaryTitle = "Start fresh";
    page.primaryURL = "jevdomo://start-fresh";
    return page;
}

}  // namespace jev::Pages
