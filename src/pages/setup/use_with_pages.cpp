/*
 * Builds two set-up pages as SetupShellPage values, one for choosing tools and one for naming the
 * assistant. Each builder escapes the name once, sets the title and lead, then loads a bundled
 * body and script and fills their placeholders from the view. Both send Back to the welcome page
 * and differ in the link their primary button opens.
 */
#include "pages/setup/use_with_pages.h"

#include "app/escape.h"
#include "app/platform_words.h"
#include "pages/onboarding_shell.h"
#include "pages/setup/setup_page_text.h"
#include "pages/surface_changes_page.h"

namespace jev::Pages {

// The name goes into the sentence as it is, so an unescaped one would reach the page as markup.
// With "Ada" and a found tool the lead reads "Switch on the tools Ada should remember."
std::string useWithLead(bool anyFound, const std::string& escapedName) {
    if (anyFound) return "Switch on the tools " + escapedName + " should remember.";
    return escapedName + " found no AI tool on " + PlatformWords::kThisComputer +
           " that it connects to, and that is fine. Continue, and you talk to " + escapedName + " in its own window.";
}

SetupShellPage useWithPage(const UseWithView& view) {
    const std::string escaped = escapeHTML(view.jev);
    SetupShellPage page;
    page.page = SetupPage::sources;
    page.title = "Use " + escaped + " with\xE2\x80\xA6";
    // anyFound is taken as given and not worked out from view.rows, so the caller has to keep the
    // two in step.
    page.lead = useWithLead(view.anyFound, escaped);
    page.body = setupResource("use-with-body");
    fill(page.body, {{"__JEV_MESSAGE_HTML__", OnboardingShell::onboardingMessageHTML(view.message)},
                     {"__JEV_SURFACE_CHANGES__", surfaceChanges(view.changes, bundledSurfaceChangesTemplates())},
                     {"__JEV_NAME__", escaped}});
    page.script = setupResource("use-with-script");
    // The script takes the name from view.jev, not from the HTML-escaped copy, because entities
    // such as &amp; would stay literal inside a script string. canCopy becomes a bare true or
    // false, which the script reads as a boolean.
    fill(page.script, {{"__JEV_USE_WITH_ROWS__", jsonForScript(view.rows)},
                       {"__JEV_NAME__", singleQuotedScript(view.jev)},
                       {"__JEV_USE_WITH_COPY__", view.canCopy ? "true" : "false"},
                       {"__JEV_MODEL_STATE__", view.modelState}});
    page.primaryTitle = "Continue";
    page.primaryURL = "jevdomo://use-with";
    page.backURL = "jevdomo://welcome";
    return page;
}

SetupShellPage soulPage(const SoulView& view) {
    const std::string name = escapeHTML(view.jev);
    SetupShellPage page;
    page.page = SetupPage::identity;
    page.title = "Name this " + name + ".";
    page.eyebrow = "About you";
    page.lead = name + " will use this as its starting point, then learn through memory as you work together.";
    page.body = setupResource("soul-body");
    // No placeholder here is contained in another: __JEV_NAME__ does not occur within
    // __JEV_JEV_NAME__, which has a single underscore before its second JEV. New ones should keep
    // to this.
    fill(page.body, {{"__JEV_NAME__", name},
                     {"__JEV_MESSAGE_HTML__", OnboardingShell::onboardingMessageHTML(view.message)},
                     {"__JEV_JEV_NAME__", escapeHTML(view.jevName)},
                     {"__JEV_OPERATOR_ABOUT__", escapeHTML(view.operatorAbout)},
                     {"__JEV_OPERATOR_NAME__", escapeHTML(view.operatorName)},
                     {"__JEV_OPERATOR_PERSONA__", escapeHTML(view.operatorPersona)},
                     {"__JEV_OPERATOR_PERSONA_ALSO__", escapeHTML(view.operatorPersonaAlso)}});
    page.script = setupResource("soul-script");
    fill(page.script, {{OnboardingShell::kValidationPlaceholder, OnboardingShell::validationScript()}});
    page.primaryTitle = "Install " + name;
    page.primaryURL = "jevdomo://submit-soul";
    page.backURL = "jevdomo://welcome";
    return page;
}

}  // namespace jev::Pages
