/*
 * Builds the two pages around the assistant's first waking: indexingPage while set-up reads the
 * history, and wokenPage as the home page afterwards. Both fill a body resource with fragments
 * made by the helpers here, then put the notice of failed tools in front. A helper with nothing to
 * show returns an empty string, so its placeholder simply disappears. Some of the helpers also
 * serve the first conversation's page.
 */
#include "pages/setup/first_light_pages.h"

#include "app/escape.h"
#include "app/text.h"
#include "pages/setup/setup_page_text.h"
#include "pages/setup/tools_pages.h"
#include "pages/surface_logos.h"
#include "surfaces/source_registry.h"

namespace jev::Pages {

// Works on a copy of the fragment. The film's three values are inserted as given, without
// escaping.
std::string howToFilmHTML(const std::optional<HowToFilm>& film, const std::string& fragment) {
    if (!film) return "";
    std::string out = fragment;
    fill(out, {{"__JEV_HOWTO_STATE__", film->opening}, {"__JEV_HOWTO_FILM__", film->film}, {"__JEV_HOWTO_POSTER__", film->poster}});
    return out;
}

// `label` and `mark` are optional: an empty function falls back to the registry's display name or
// the built-in logo. The label is escaped, but the mark is inserted as markup, so a custom one
// must return finished HTML.
std::string launchButtonsHTML(const std::vector<std::string>& ids, const std::function<std::string(const std::string&)>& label,
                              const std::function<std::string(const std::string&)>& mark) {
    if (ids.empty()) return "";
    std::string buttons;
    for (const auto& id : ids) {
        const std::string name = escapeHTML(label ? label(id) : SourceRegistry::displayName(id));
        buttons += "<button class=\"launch-btn\" data-surface-id=\"" + id + "\" data-surface=\"" + name +
                   "\"><span class=\"launch-mark\">" + (mark ? mark(id) : JevSurfaceLogos::svg(id)) + "</span>" + name +
                   "</button>";
    }
    return "  <div class=\"ready-launch\">\n    <span class=\"ready-launch-label\">Open a session with</span>\n"
           "    <div class=\"launch-buttons\">" +
           buttons + "</div>\n  </div>";
}

// At most one panel is drawn, and a failed import wins over an active dream. The failure is judged
// by the optional being set, not by its text, so an empty text still brings up the retry panel.
std::string dreamingPanelHTML(const DreamingPanel& dreaming, const std::string& displayName) {
    // Puts title and sub in as HTML, so the calls below escape the failure text and the display
    // name themselves.
    const auto panel = [](const char* accent, const char* state, const std::string& title, const std::string& sub,
                          const char* buttonID, const char* buttonText) {
        return std::string("  <div class=\"jev-card dreaming-panel\" data-accent=\"") + accent + "\">\n" +
               "    <span class=\"jev-dot\" data-state=\"" + state + "\" aria-hidden=\"true\"></span>\n" +
               "    <div class=\"dreaming-copy\">\n" +
               "      <p class=\"dreaming-title\">" + title + "</p>\n" +
               "      <p class=\"dreaming-sub\">" + sub + "</p>\n" +
               "    </div>\n" +
               "    <button class=\"jev-btn primary\" id=\"" + buttonID + "\">" + buttonText + "</button>\n" +
               "  </div>";
    };
    if (dreaming.importFailedText)
        return panel("amber", "attention", "My first read stopped early",
                     escapeHTML(*dreaming.importFailedText) + " Nothing is lost; I can pick up where I left off.",
                     "dreamRetryBtn", "Try again");
    if (dreaming.active)
        return panel("purple", "dreaming", escapeHTML(displayName) + " is dreaming",
                     "Dreaming is how I turn your history into memories. It carries on in the background.",
                     "dreamProgressBtn", "See dream progress");
    return "";
}

// The name is trimmed before the test, so one made only of spaces gives no greeting instead of
// "Hello, ."; " Ada " gives "Hello, Ada."
std::string wakingGreetingHTML(const std::string& operatorName) {
    const std::string name = trimWhitespaceAndNewlines(operatorName);
    return name.empty() ? "" : "<p class=\"waking-greeting\">Hello, " + escapeHTML(name) + ".</p>";
}

SetupShellPage indexingPage(const IndexingView& view) {
    const std::string name = escapeHTML(view.jev);
    const std::string greeting = wakingGreetingHTML(view.operatorName);
    SetupShellPage page;
    page.page = SetupPage::indexing;
    std::string body = setupResource("ready-body");
    fill(body, {{"__JEV_NAME__", name},
                     {"__JEV_DREAMING_PANEL_HTML_ACTIVE_TRUE__", dreamingPanelHTML(view.panel, view.jev)},
                     {"__JEV_HOWTO_FILM_HTML__", howToFilmHTML(view.film, setupResource("howto-film"))},
                     {"__JEV_GREETING_HTML__", greeting},
                     {"__JEV_LAUNCH_BUTTONS_HTML__", launchButtonsHTML(view.launch)}});
    // The notice is joined on after the fill, so nothing in it is treated as a placeholder.
    page.body = surfaceFailureNoticeHTML(view.failures) + body;
    page.script = setupResource("ready-celebration");
    page.primaryTitle = "Meet " + name;
    page.primaryURL = "jevdomo://meet";
    page.glyph = false;
    return page;
}

// Unlike indexingPage, this is marked as home and sets no primary button; state for the page
// travels in homeFields.
SetupShellPage wokenPage(const WokenView& view) {
    const std::string name = escapeHTML(view.jev);
    SetupShellPage page;
    page.page = SetupPage::ready;
    page.home = true;
    page.glyph = true;
    // A set backOn changes both this line and the "back" field below, so the two agree.
    page.eyebrow = view.backOn ? "Back, on " + escapeHTML(*view.backOn) : "Awake";
    page.title = "I am " + name + ".";
    page.lead = escapeHTML(view.note);
    std::string body = setupResource("woken-ready-body");
    fill(body, {{"__JEV_NAME__", name},
                     {"__JEV_DREAMING_PANEL_HTML_ACTIVE_JEV_STATE_DREAMING_JEV_STATE_IMPORTING__",
                      dreamingPanelHTML(view.panel, view.jev)},
                     {"__JEV_LAUNCH_BUTTONS_HTML__", launchButtonsHTML(view.launch)},
                     {"__JEV_EMPTY_IMPORT_NOTE_HIDDEN__", view.emptyImports ? "" : "hidden"}});
    page.body = surfaceFailureNoticeHTML(view.failures) + body;
    page.script = setupResource("woken-ready-script");
    // Values are written as literals: the mood carries its own quotation marks, while true and
    // false stand bare. The mood follows view.dreaming, not the panel's own active flag.
    page.homeFields = {{"mood", view.dreaming ? "\"dreaming\"" : "\"firefly\""},
                       {"back", view.backOn ? "true" : "false"}};
    // The sky is passed on exactly as given, and its key is left out when there is none.
    if (!view.sky.empty()) page.homeFields["sky"] = view.sky;
    return page;
}

}  // namespace jev::Pages
