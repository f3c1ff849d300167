#pragma once
// The pages the application shows, as plain values. Services and the core fill them in and hand them to the
// shell (ShellApi::showPage); src/pages builds the documents from them; tests compare them.
// A field whose comment says "HTML" is markup ready to insert: whoever fills it escapes every outside text in
// it (escapeHTML). Every other text is plain and is escaped by the page builder.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/features/setup_page.h"
#include "app/terms.h"

namespace jev {

// How a link of a page is drawn.
enum class ActionStyle {
    button,     // "jev-btn"
    primary,    // "jev-btn primary"
    secondary,  // "jev-btn secondary"
    neutral,    // "jev-btn neutral"
    back,       // "jev-back", the quiet way back
    siteLink,   // "welcome-link", the product site under the welcome page
};

struct PageAction {
    std::string title;
    std::string url;
    ActionStyle style = ActionStyle::primary;
    bool operator==(const PageAction&) const = default;
};

// The window's message page ("load-html"): a title, a body, the details for support folded away, and links.
struct MessagePage {
    std::string title;  // HTML
    std::string body;   // HTML
    std::string detail;
    std::vector<PageAction> actions;
    bool operator==(const MessagePage&) const = default;
};

// The start-up page ("starting-page"), drawn with its state and redrawn in place through window.jevStartup.
struct StartupPage {
    std::string stateJSON;  // the state as JSON text (StartupProgress::stateJSON); not JSON: an empty object
    bool operator==(const StartupPage&) const = default;
};

// The first set-up page at its least, in the set-up shell: the product's name and a start button.
struct WelcomePage {
    std::string displayName;  // the assistant's name as texts use it
    std::string siteHost;     // the product web site's host name, shown in the site link
    bool operator==(const WelcomePage&) const = default;
};

// The terms page in the set-up shell. Without a description of the change it shows the built-in texts and
// this build's version.
struct TermsGatePage {
    std::optional<TermsChange> change;
    std::string displayName;
    std::string termsVersion;
    bool operator==(const TermsGatePage&) const = default;
};

// The page shown while an update's install runs, in the lantern chrome: the resource "updating-page" with its
// payload placed.
struct UpdatingPage {
    std::string html;
    bool operator==(const UpdatingPage&) const = default;
};

using Page = std::variant<MessagePage, SetupShellPage, StartupPage, WelcomePage, TermsGatePage, UpdatingPage>;

}  // namespace jev
