/*
 * Turns page models into finished HTML documents: the links are built and escaped here, and
 * PageAssembly reads the templates and fills them in.
 */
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
    // Reached only by a value outside the listed styles, which still gets a working class. Leaving
    // out a default case lets compilers warn about a style added without classes.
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

std::string startupDocument(const std::filesystem::path& resourcesDir, const StartupPage& page) {
    // The false argument turns off exceptions, so text that does not parse, such as an empty
    // string, comes back as a discarded value and is replaced by an empty object.
    nlohmann::json state = nlohmann::json::parse(page.stateJSON, nullptr, false);
    if (state.is_discarded()) state = nlohmann::json::object();
    std::string document = PageAssembly::bundledText(resourcesDir, "starting-page", "html");
    PageAssembly::replaceAll(document, "__JEV_STARTUP__", jsonForScript(state));
    return document;
}

}  // namespace jev::Pages
