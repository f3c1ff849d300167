#include "runtime/setup_shell_page.h"

#include "app/escape.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"

namespace jev {

void showSetupShellPage(JevDomoApp& app, const SetupShellPage& page) {
    std::string body;
    if (!page.eyebrow.empty()) body += "<p class=\"eyebrow\">" + page.eyebrow + "</p>\n";
    if (!page.lead.empty()) body += "<p class=\"lead\">" + page.lead + "</p>\n";
    body += page.body;
    if (!page.detail.empty()) body += "\n<p class=\"detail\">" + page.detail + "</p>";
    std::string actions;
    if (page.primaryDisabledTitle) {
        actions += "<span class=\"jev-btn disabled\">" + *page.primaryDisabledTitle + "</span>";
    } else if (!page.primaryTitle.empty()) {
        actions += "<a class=\"jev-btn\" href=\"" + escapeHTML(page.primaryURL) + "\">" + page.primaryTitle + "</a>";
    }
    if (!page.backTitle.empty()) {
        const char* cls = page.backIsButton ? "jev-btn neutral" : "jev-back";
        actions += "<a class=\"" + std::string(cls) + "\" href=\"" + escapeHTML(page.backURL) + "\">" +
                   page.backTitle + "</a>";
    }
    app.shell().loadHTML(page.title, body, page.log, actions);
}

std::string setupSignalLine(const std::string& text) {
    return "<div class=\"signal\"><span>" + escapeHTML(text) + "</span></div>";
}

}  // namespace jev
