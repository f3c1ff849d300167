/*
 * Builds the two pages shown while the runtime is installed, each from a view, a body and a script
 * whose placeholders are filled before they move into the page. The two-argument-free forms load
 * the bundled resources and pass them to the fuller ones, which take the texts by value and so can
 * change them freely. The stepper's rows are rendered in one place, used both for the first
 * drawing and for the later progress updates, so the two agree on markup.
 */
#include "pages/setup/install_pages.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/platform_words.h"
#include "pages/setup/setup_page_text.h"
#include "updates/update_progress.h"

namespace jev::Pages {

SetupShellPage gettingReadyPage(const GettingReadyView& view, std::string body, std::string script) {
    const std::string escaped = escapeHTML(shownName(view.name));
    fill(body, {{"__JEV_NAME__", escaped}});
    // The state goes into the script as it stands, without escaping, so the view must already hold
    // text that is valid there. HTML escaping would corrupt its quotes.
    fill(script, {{"__JEV_READY_STATE__", view.stateJSON}});
    SetupShellPage page;
    page.page = SetupPage::install;
    page.title = "Getting " + escaped + " ready.";
    page.lead = escaped + " is setting itself up on " + PlatformWords::kThisComputer +
                ". Usually about two minutes, longer on a slow connection.";
    page.body = std::move(body);
    page.primaryTitle = "Continue";
    page.primaryURL = "jevdomo://sources";
    page.script = std::move(script);
    page.glyph = false;
    return page;
}

SetupShellPage gettingReadyPage(const GettingReadyView& view) {
    return gettingReadyPage(view, setupResource("getting-ready-body"), setupResource("getting-ready-script"));
}

SetupShellPage installingPage(const InstallingView& view, std::string body, std::string script) {
    const std::string name = escapeHTML(shownName(view.name));
    // The index counts from 0 and the shown step from 1, so index 2 shows 3. The cap keeps an
    // index of 5, with every step done, at 5 instead of 6.
    const int step = std::min(view.installProgressIndex + 1, 5);
    fill(body, {{"__JEV_INSTALL_PROGRESS_PERCENT__", std::to_string(UpdateProgress::stepperPercent(view.installProgressIndex))},
                {"__JEV_INSTALL_PROGRESS_ROWS__", installStepperRows(view.installProgressIndex)},
                {"__JEV_INSTALL_PROGRESS_STEPS_COUNT__", "5"},
                {"__JEV_STEP_NUMBER__", std::to_string(step)},
                {"__JEV_INSTALL_PROGRESS_DETAIL__", escapeHTML(view.installProgressDetail)}});
    SetupShellPage page;
    page.page = SetupPage::install;
    // A pending restore outranks an earlier install: with both flags set the page speaks of
    // memories coming back, not of an update.
    if (view.installedBefore && !view.restorePending) {
        page.title = "Updating " + name + ".";
        page.lead = name + " is putting the update in place. Your memories and settings are kept.";
    } else if (view.restorePending) {
        page.title = "Setting up " + name + ".";
        page.lead = "A few minutes, then your memories come back.";
    } else {
        page.title = "Setting up " + name + ".";
        page.lead = name + " is getting itself ready on " + PlatformWords::kThisComputer +
                    ". The first time takes a few minutes. Nothing from your chats is being read yet.";
    }
    page.body = std::move(body);
    page.script = std::move(script);
    page.glyph = false;
    return page;
}

SetupShellPage installingPage(const InstallingView& view) {
    return installingPage(view, setupResource("installing-body"), setupResource("installing-script"));
}

std::string installStepperRows(int current) {
    std::string html;
    for (int i = 0; i < 5; ++i) {
        // With current 2, rows 0 and 1 are done, row 2 is active and rows 3 and 4 are pending,
        // numbered 4 and 5. Done and active rows get an empty marker. A current of 5 marks every
        // row done, and a negative one leaves every row pending.
        const char* state = i < current ? "done" : (i == current ? "active" : "pending");
        const std::string marker = i > current ? std::to_string(i + 1) : "";
        if (i > 0) html += '\n';
        html += std::string("<div class=\"install-step ") + state + "\">\n  <span class=\"install-marker\">" + marker +
                "</span>\n  <span class=\"install-copy\">\n    <strong>" + escapeHTML(UpdateProgress::steps[i].title) +
                "</strong>\n    <span>" + escapeHTML(UpdateProgress::steps[i].detail) + "</span>\n  </span>\n</div>";
    }
    return html;
}

nlohmann::json installProgressArgument(const UpdateProgress::InstallProgressView& view) {
    // A braced list whose entries are all pairs starting with a string becomes a JSON object, not
    // an array. The rows travel as finished HTML, with their titles and details already escaped.
    return {{"step", view.step},       {"index", view.index},   {"stage", view.stage},
            {"elapsed", view.elapsed}, {"note", view.note},     {"detail", view.detail},
            {"percent", view.percent}, {"rows", installStepperRows(view.index)}};
}

}  // namespace jev::Pages
