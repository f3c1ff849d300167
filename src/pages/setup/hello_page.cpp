/*
 * Turns a HelloView into the closing set-up page: the greeting and one line of tools or waitlist
 * text become HTML, fill a bundled body, and the remaining page fields come from constants and the
 * assistant's name. Names arrive plain and are escaped here as they enter markup, so a caller that
 * escaped them first would show the entities as text.
 */
#include "pages/setup/hello_page.h"

#include "app/escape.h"
#include "app/text.h"
#include "pages/setup/setup_page_text.h"

namespace jev::Pages {

namespace {

constexpr const char* kWaitlistSentence =
    "You're on the waitlist for a free place. We'll email you when it's ready, and I'll read your chats then. Or "
    "choose your own model any time in Settings, AI models.";

}  // namespace

std::string helloGreeting(const std::string& operatorName) {
    const std::string name = trimWhitespaceAndNewlines(operatorName);
    return name.empty() ? "Hello." : "Hello, " + escapeHTML(name) + ".";
}

std::string helloToolsLine(const std::vector<std::string>& tools, const std::string& jevName) {
    const std::string question = "\xE2\x80\x9CWhat do you know about me?\xE2\x80\x9D";
    std::string sentence;
    // With no tools the line sends the operator to the page's own button, so "Press Open ..." has
    // to match the primaryTitle that helloPage sets.
    if (tools.empty()) {
        sentence = "<b>Try it now.</b> Press Open " + escapeHTML(jevName) + " and ask me " + question;
    } else if (tools.size() == 1) {
        const std::string tool = escapeHTML(tools.front());
        sentence = "<b>" + tool + "</b> is connected. Quit and reopen it once, then ask in " + tool + " " + question;
    } else {
        std::string list;
        // The loop stops before the last name, which follows " and ": A, B, C gives "A, B and C",
        // and A, B gives "A and B". The names stay plain here because the joined list is escaped
        // once below.
        for (std::size_t i = 0; i + 1 < tools.size(); ++i) list += (i ? ", " : "") + tools[i];
        list += " and " + tools.back();
        sentence = "<b>" + escapeHTML(list) + "</b> are connected. Quit and reopen them once, then ask in any of them " +
                   question;
    }
    return "<div class=\"ob5-row\"><span class=\"jev-dot sm\" data-state=\"live\"></span><span class=\"ob5-rt\">" +
           sentence + "</span></div>";
}

SetupShellPage helloPage(const HelloView& view) {
    std::string body = setupResource("hello-body");
    // The waitlist wins even when tools are connected. The greeting and the tools line are already
    // HTML, so escaping them again here would break their markup.
    fill(body, {{"__JEV_HELLO_VOICE__", helloGreeting(view.operatorName)},
                {"__JEV_HELLO_TOOLS__", view.waitlist ? std::string(kWaitlistSentence) : helloToolsLine(view.tools, view.jev)},
                {"__JEV_HELLO_LEARN_HIDDEN__", view.waitlist ? "hidden" : ""},
                {"__JEV_HELLO_NO_HISTORY__", view.noHistory ? "1" : "0"}});
    SetupShellPage page;
    page.page = SetupPage::ready;
    page.title = "I am " + escapeHTML(view.jev) + ".";
    page.body = std::move(body);
    page.primaryTitle = "Open " + escapeHTML(view.jev);
    page.primaryURL = "jevdomo://view-memories";
    page.glyph = false;
    page.script = setupResource("hello-script");
    return page;
}

}  // namespace jev::Pages
