/*
 * Builds the first conversation's page by filling one body resource with the question, greeting
 * and launch buttons, using helpers shared with the first-light pages. It reports the same set-up
 * stage as indexingPage and leads to the same Meet link.
 */
#include "pages/setup/birth_conversation_page.h"

#include "app/escape.h"
#include "app/text.h"
#include "pages/setup/first_light_pages.h"
#include "pages/setup/setup_page_text.h"
#include "pages/setup/tools_pages.h"

namespace jev::Pages {

SetupShellPage birthConversationPage(const BirthConversationView& view) {
    const std::string name = escapeHTML(view.jev);
    const std::string greeting = wakingGreetingHTML(view.operatorName);
    SetupShellPage page;
    page.page = SetupPage::indexing;
    std::string body = setupResource("birth-conversation-body");
    fill(body, {{"__JEV_NAME__", name},
                     {"__JEV_QUESTION_HTML__", escapeHTML(view.questionText.empty() ? kBirthOpeningQuestion : view.questionText)},
                     {"__JEV_GREETING_HTML__", greeting},
                     {"__JEV_LAUNCH_BUTTONS_HTML__", launchButtonsHTML(view.launch)},
                     {"__JEV_EMPTY_IMPORT_NOTE_HIDDEN__", view.emptyImports ? "" : "hidden"}});
    // Added after the fill, so placeholder-like text in a failure reason is not replaced.
    page.body = surfaceFailureNoticeHTML(view.failures) + body;
    page.script = setupResource("birth-conversation-script");
    fill(page.script, {{"__JEV_NAME__", name}});
    page.primaryTitle = "Meet " + name;
    page.primaryURL = "jevdomo://meet";
    page.backTitle = "Back";
    page.glyph = false;
    return page;
}

}  // namespace jev::Pages
