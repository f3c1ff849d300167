/*
 * Builds the page on which the operator picks history sources. selectionPage drops unavailable
 * sources, sorts the rest into coding tools and notes, and fills the body and script templates
 * with the cards, the export state, any refusal card and the name. The templates come in as a
 * parameter, normally from bundledSelectionTemplates, so the page itself reads no resources. A
 * refused folder changes the page's outcome too: it loses its way forward.
 */
#include "pages/selection_page.h"

#include "app/escape.h"
#include "app/paths.h"
#include "app/platform_words.h"
#include "app/text.h"
#include "pages/onboarding_shell.h"
#include "pages/page_assembly.h"

namespace jev::Pages {

// Only the ends are trimmed; inner spaces stay. For "  Ada " the first kept index is 2 and the
// last is 4, so substr takes 4 - 2 + 1 = 3 characters. Once a first character is found, a last one
// must exist too.
std::string pageName(const std::string& name) {
    const char* space = " \t\n\r\v\f";
    const auto first = name.find_first_not_of(space);
    if (first == std::string::npos) return "Jev";
    return name.substr(first, name.find_last_not_of(space) - first + 1);
}

// The title goes in as HTML, while the id and texts of each option are escaped. Availability is
// not checked here: the caller filters the list first.
std::string sourceGroupHTML(const std::string& title, const std::vector<SourceOption>& options) {
    if (options.empty()) return "";
    std::string cards;
    for (const SourceOption& o : options) {
        cards += "\n    <label class=\"jev-surface-card\"><input type=\"checkbox\" name=\"imports\" value=\"" + escapeHTML(o.id) +
                 "\"" + (o.defaultSelected ? " checked" : "") + "><span class=\"jev-surface-title\">" + escapeHTML(o.title) +
                 "</span><span class=\"jev-surface-detail\">" + escapeHTML(o.detail) + "</span><span class=\"jev-surface-count\">" +
                 std::to_string(o.count) + "</span></label>";
    }
    return "<section class=\"choice-section single\">\n  <h2>" + title + "</h2>\n  <div class=\"jev-surface-grid\">" + cards +
           "</div>\n</section>";
}

std::string accessDeniedHTML(const ProtectedAccess::Survey& survey, const std::string& name,
                             const std::string& cardTemplate) {
    if (survey.denied.empty()) return "";
    std::string shown = trimWhitespaceAndNewlines(name);
    if (shown.empty()) shown = "Jev";
    // One pass over the template, so that a label or a name spelling a placeholder stays text.
    return PageAssembly::fillPlaceholders(
        cardTemplate, {{"__JEV_DENIED_NAMES__", escapeHTML(survey.deniedSummary())}, {"__JEV_NAME__", escapeHTML(shown)}});
}

// The values follow the member order of SelectionPageTemplates. All four are strings, so a swapped
// pair would still compile and put the wrong text on the page.
SelectionPageTemplates bundledSelectionTemplates() {
    const auto dir = resourcesDir();
    return {PageAssembly::bundledText(dir, "selection-body", "html"), PageAssembly::bundledText(dir, "selection-script", "html"),
            PageAssembly::bundledText(dir, "access-denied-card", "html"), OnboardingShell::validationScript()};
}

SetupShellPage selectionPage(const SelectionPageView& f, const SelectionPageTemplates& t) {
    const std::string name = pageName(f.name);
    const std::string htmlName = escapeHTML(name);
    std::vector<SourceOption> coding, notes;
    // Each option is taken by value, since its tick is rewritten and it is then moved into a
    // group; the view stays unchanged.
    for (SourceOption option : f.detected) {
        // The tick comes from the operator's selection and replaces whatever default the option
        // arrived with.
        option.defaultSelected = option.available && f.selected.contains(option.id);
        if (!option.available) continue;
        (option.id == "obsidian-vault" ? notes : coding).push_back(std::move(option));
    }
    // Anything but a JSON object becomes "{}". Invalid UTF-8 is replaced, where the default
    // handler would throw, and the result is escaped because JSON's double quotes would otherwise
    // end the attribute.
    const std::string exportControl =
        "<div id=\"webChatExportControl\" aria-live=\"polite\" data-state=\"" +
        escapeHTML(f.exportState.is_object() ? f.exportState.dump(-1, ' ', false, Json::error_handler_t::replace) : "{}") +
        "\"></div>";

    // Only the first part of each denied entry is carried over, as that is what the card's summary
    // is built from.
    ProtectedAccess::Survey refused;
    for (const auto& folder : f.survey.denied) refused.denied.push_back(folder.first);
    const std::string deniedCard = accessDeniedHTML(refused, f.name, t.deniedCard);
    const std::string& here = PlatformWords::kThisComputer;
    std::string body = PageAssembly::fillPlaceholders(t.body,
                            {{"__JEV_NAME__", htmlName},
                             {"__JEV_SOURCE_GROUPS__", sourceGroupHTML("From coding tools on " + here, coding) +
                                                           sourceGroupHTML("From notes on " + here, notes)},
                             {"__JEV_EXPORT_BUTTON__", exportControl},
                             {"__JEV_MESSAGE_HTML__", deniedCard + OnboardingShell::onboardingMessageHTML(f.message)}});
    // The script gets the unescaped name as a quoted script string; the HTML form would show
    // entities in text the script writes.
    std::string script = PageAssembly::fillPlaceholders(t.script, {{"__JEV_NAME_JS__", singleQuotedScript(name)},
                                                 {"__JEV_ONBOARDING_VALIDATE_JS__", t.validationScript}});

    SetupShellPage page;
    page.page = SetupPage::sources;
    page.title = "Bring in your history";
    page.eyebrow = "Your history";
    page.lead = "Give " + htmlName +
                " something to learn from. Your ChatGPT or Claude history is a good start. Reading happens at the end of setup.";
    page.body = std::move(body);
    // One refused folder is enough to withhold the primary title and URL, leaving only the
    // disabled label.
    if (f.survey.denied.empty()) {
        page.primaryTitle = "Continue";
        page.primaryURL = "jevdomo://surfaces";
    } else {
        page.primaryDisabledTitle = "Waiting on permission";
    }
    page.backURL = "jevdomo://areas";
    page.backTitle = "Back";
    page.script = std::move(script);
    page.strip = true;
    return page;
}

}  // namespace jev::Pages
