#include "pages/pages.h"

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "pages/page_assembly.h"

namespace jev::Pages {

namespace {

const char* classesOf(ActionStyle style) {
    switch (style) {
        case ActionStyle::button: return "jev-btn";
        case ActionStyle::primary: return "jev-btn primary";
        case ActionStyle::secondary: return "jev-btn secondary";
        case ActionStyle::neutral: return "jev-btn neutral";
        case ActionStyle::back: return "jev-back";
        case ActionStyle::siteLink: return "welcome-link";
    }
    return "jev-btn";
}

}  // namespace

std::string actionHTML(const PageAction& action) {
    return std::string("<a class=\"") + classesOf(action.style) + "\" href=\"" + escapeHTML(action.url) + "\">" +
           escapeHTML(action.title) + "</a>";
}

std::string messageDocument(const std::filesystem::path& resourcesDir, const MessagePage& page) {
    std::string actions;
    for (const auto& action : page.actions) actions += actionHTML(action);
    return PageAssembly::loadHTMLDocument(resourcesDir, page.title, page.body, page.detail, actions);
}

std::string setupShellDocument(const std::filesystem::path& resourcesDir, const SetupShellPage& page) {
    std::string body;
    if (!page.eyebrow.empty()) body += "<p class=\"eyebrow\">" + page.eyebrow + "</p>\n";
    if (!page.lead.empty()) body += "<p class=\"lead\">" + page.lead + "</p>\n";
    body += page.body;
    if (!page.detail.empty()) body += "\n<p class=\"detail\">" + page.detail + "</p>";
    // The link titles are HTML already (see SetupShellPage); only the addresses are escaped here.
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
    return PageAssembly::loadHTMLDocument(resourcesDir, page.title, body, page.log, actions);
}

std::string startupDocument(const std::filesystem::path& resourcesDir, const StartupPage& page) {
    nlohmann::json state = nlohmann::json::parse(page.stateJSON, nullptr, false);
    if (state.is_discarded()) state = nlohmann::json::object();
    std::string document = PageAssembly::bundledText(resourcesDir, "starting-page", "html");
    PageAssembly::replaceAll(document, "__JEV_STARTUP__", jsonForScript(state));
    return document;
}

}  // namespace jev::Pages
