#include "pages/setup/tools_pages.h"

#include "app/escape.h"
#include "app/platform_words.h"
#include "pages/onboarding_shell.h"
#include "pages/page_assembly.h"
#include "pages/selection_page.h"
#include "pages/setup/setup_page_text.h"
#include "pages/surface_changes_page.h"
#include "surfaces/source_registry.h"
#include "surfaces/tool_names.h"

namespace jev::Pages {

// The set gives one row per id in sorted order. Each row starts as "waiting", with the id and the
// state also held in data attributes, apart from the words shown. No ids give no block at all, not
// an empty one.
std::string connectingRows(const std::set<std::string>& surfaceIDs) {
    if (surfaceIDs.empty()) return "";
    std::string rows;
    for (const auto& surface : surfaceIDs) {
        if (!rows.empty()) rows += "\n";
        rows += "<div class=\"apply-surface\" data-surface=\"" + escapeHTML(surface) + "\"><span class=\"apply-name\">" +
                escapeHTML(setupToolName(surface)) +
                "</span><span class=\"apply-state\" data-state=\"waiting\">waiting</span></div>";
    }
    return "<div class=\"apply-surfaces\">" + rows + "</div>";
}

SetupShellPage connectingPage(const ConnectingView& view) {
    const std::string name = escapeHTML(view.jev);
    SetupShellPage page;
    page.page = SetupPage::surfaces;
    if (view.firstSetup) page.lights = SetupPage::model;
    page.title = view.restoring ? "Reconnecting " + name + "." : "Connecting your tools.";
    page.lead = view.restoring ? "Writing " + name + " back into the tools you kept." : "A moment, then " + name + " gets to know you.";
    page.body = setupResource("applying-selection-body");
    // The name goes in first, so a __JEV_NAME__ inside the style or the rows would stay unfilled.
    fill(page.body, {{"__JEV_NAME__", name},
                     {"__JEV_STYLE__", setupResource("applying-selection-1")},
                     {"__JEV_SURFACES_BLOCK__", connectingRows(view.surfaces)}});
    page.glyph = false;
    page.script = setupResource("applying-selection-script");
    return page;
}

// The way back is used here for going on: backURL continues set-up without the failed tools, while
// the main button retries them. Title and lead are passed on just as the view gives them; the rows
// escape their own texts.
SetupShellPage surfaceFailuresPage(const SurfaceFailuresView& view) {
    SetupShellPage page;
    page.page = SetupPage::surfaces;
    if (view.firstSetup) page.lights = SetupPage::model;
    page.title = view.title;
    page.eyebrow = "Connected tools";
    page.lead = view.lead;
    page.body = setupResource("surface-failures-style") + toolTroubleRows(view.rows);
    page.primaryTitle = "Try again";
    page.primaryURL = "jevdomo://retry-surface-setup";
    page.backURL = "jevdomo://continue-surface-setup";
    page.backTitle = "Continue for now";
    return page;
}

namespace {

// Eight bullets, as entities. The reveal script spells the same eight as its own mask, so change
// both together, or a key hidden again will look different from one not yet shown.
constexpr const char* kMask = "&#8226;&#8226;&#8226;&#8226;&#8226;&#8226;&#8226;&#8226;";

// The script finds the span by its class and reads data-key. The browser decodes the attribute, so
// the script gets the key as it was before escaping.
std::string keyHTML(const std::string& key) {
    return "<span class=\"mcp-key\" data-key=\"" + escapeHTML(key) + "\">" + kMask + "</span>";
}

// The script reads aria-pressed to decide what a click does, so "false" must go with keys drawn
// masked: the first click then shows them.
std::string revealControl() {
    return "<button type=\"button\" class=\"jev-btn secondary small mcp-reveal\" aria-pressed=\"false\">Show access key</button>";
}

// The reveal control shows or hides every masked key of the page; the key is set as text, never as markup.
const char* const kRevealScript = R"JS(<script>
(function () {
  var mask = '\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022';
  document.addEventListener('click', function (event) {
    var control = event.target && event.target.closest ? event.target.closest('.mcp-reveal') : null;
    if (!control) return;
    event.preventDefault();
    var show = control.getAttribute('aria-pressed') !== 'true';
    var keys = document.querySelectorAll('.mcp-key');
    for (var i = 0; i < keys.length; i++) keys[i].textContent = show ? keys[i].getAttribute('data-key') : mask;
    var controls = document.querySelectorAll('.mcp-reveal');
    for (var j = 0; j < controls.length; j++) {
      controls[j].setAttribute('aria-pressed', show ? 'true' : 'false');
      controls[j].textContent = show ? 'Hide access key' : 'Show access key';
    }
  });
})();
</script>)JS";

// Only the restoring fallback page has the link: it reconnects no tool.
const char* const kFallbackScript = R"JS(<script>
(function () {
  var link = document.querySelector('a[href="jevdomo://connect-jev"]');
  if (!link) return;
  link.addEventListener('click', function (event) {
    event.preventDefault();
    try { window.webkit.messageHandlers.jev.postMessage({action: 'connectJev', surfaces: []}); } catch (e) {}
  });
})();
</script>)JS";

// An empty list counts as nothing available.
bool anyAvailable(const std::vector<SourceOption>& tools) {
    for (const SourceOption& tool : tools)
        if (tool.available) return true;
    return false;
}

}  // namespace

std::string skipToolsLinkHTML(const std::string& jev) {
    return "<p class=\"writes-note\"><a class=\"jev-btn link sentence\" href=\"jevdomo://skip-surfaces\">Skip for now, I'll chat with " +
           escapeHTML(shownName(jev)) + " in the app</a></p>";
}

// Without a key the control is a plain span with no address, so there is nothing to follow. With
// one it is a link, and the masked key and its reveal control come with it.
std::string mcpCopyControlHTML(const std::string& jev, const std::optional<std::string>& accessKey) {
    const std::string name = escapeHTML(shownName(jev));
    if (!accessKey)
        return "<span class=\"web-chats-button unavailable\" aria-disabled=\"true\">Copy connection details</span>"
               "<p class=\"web-chats-note\">Ready once " + name + " is installed.</p>";
    return "<a class=\"web-chats-button\" href=\"jevdomo://copy-mcp\">Copy connection details</a>"
           "<p class=\"web-chats-note\" id=\"mcpCopyNote\">Includes " + name +
           "'s address and its access key, so treat it like a password.</p>"
           "<p class=\"web-chats-note mcp-key-line\">Access key " + keyHTML(*accessKey) + " " + revealControl() + "</p>";
}

// Cuts the raw connection at each occurrence of the key and escapes the pieces between, since a
// search in escaped text would miss a key whose characters escaping changes. With the key "k1",
// the text "a=k1;b=k1" gives "a=", a masked key, ";b=", another masked key and an empty tail.
std::string maskedConnectionHTML(const std::string& connection, const std::optional<std::string>& accessKey) {
    // An empty key must leave here: it would be found at every position without moving "from" on,
    // and the loop would never end.
    if (!accessKey || accessKey->empty()) return escapeHTML(connection);
    std::string html;
    std::size_t from = 0;
    for (std::size_t at = connection.find(*accessKey); at != std::string::npos; at = connection.find(*accessKey, from)) {
        html += escapeHTML(connection.substr(from, at - from)) + keyHTML(*accessKey);
        from = at + accessKey->size();
    }
    return html + escapeHTML(connection.substr(from));
}

// Names the failed tools in the order of their ids and leaves the reasons out. One failure reads
// "needs" and "connection", two or more "need" and "connections". The names are joined first and
// escaped once.
std::string surfaceFailureNoticeHTML(const std::map<std::string, std::string>& failures) {
    if (failures.empty()) return "";
    std::vector<std::string> names;
    for (const auto& [surface, reason] : failures) names.push_back(SourceRegistry::displayName(surface));
    const bool one = failures.size() == 1;
    return "<div class=\"jev-note\" data-accent=\"amber\"><b>" + escapeHTML(joinSurfaceLabels(names)) + " still " +
           (one ? "needs" : "need") +
           " attention.</b> Your other setup choices are safe. <a href=\"jevdomo://retry-surface-setup\">Retry the connection" +
           (one ? "" : "s") + "</a>.</div>";
}

SetupShellPage surfacesPage(const SurfacesPageView& view) {
    // The fallback is given no restored tools, so its lead names none even while restoring. The
    // message is turned into HTML here because the fallback puts it into the body as markup.
    if (!anyAvailable(view.tools))
        return surfacesFallbackPage({view.jev, view.restoring, {}, view.connection, view.accessKey,
                                     OnboardingShell::onboardingMessageHTML(view.message)});
    // Two forms are kept: the plain name for the script, which does its own quoting, and the
    // escaped one for markup.
    const std::string shown = shownName(view.jev);
    const std::string name = escapeHTML(shown);
    SetupShellPage page;
    page.page = SetupPage::surfaces;
    page.title = "Connected tools";
    // The copy control further down gets the key only when there is a connection too; otherwise it
    // shows its "Ready once" state.
    page.eyebrow = "Your AI tools";
    page.lead = view.restoring ? "Your backup remembers where " + name +
                                     " was reachable from, so those are already ticked. Untick anything you have moved on from."
                               : "Choose the AI tools " + name +
                                     " should work with. Tools you brought history from are already ticked. No AI tool? "
                                     "Skip this and chat with " + name + " in the app.";
    // One pass, so that a value spelling a placeholder stays text.
    page.body = setupResource("tools-pages-style") + PageAssembly::fillPlaceholders(
        setupResource("surfaces-body"), {{"__JEV_NAME__", name},
                    {"__JEV_SURFACE_CARDS__", optionCards(view.tools, "surfaces", view.cards, bundledOptionCardTemplates())},
                    {"__JEV_SURFACE_CHANGES__", surfaceChanges(view.changes, bundledSurfaceChangesTemplates())},
                    {"__JEV_MCP_COPY_BUTTON__", mcpCopyControlHTML(view.jev, view.connection ? view.accessKey : std::nullopt)},
                    {"__JEV_SKIP_TOOLS__", view.restoring ? "" : skipToolsLinkHTML(view.jev)},
                    {"__JEV_MESSAGE_HTML__", OnboardingShell::onboardingMessageHTML(view.message)}});
    // The reveal script is added after the filling, so it is not searched for placeholders.
    page.script = PageAssembly::fillPlaceholders(setupResource("surfaces-script"),
                                                 {{"__JEV_NAME_JS__", singleQuotedScript(shown)},
                                                  {"__JEV_ONBOARDING_VALIDATE_JS__", OnboardingShell::validationScript()}}) +
                  kRevealScript;
    page.primaryTitle = view.restoring ? "Reconnect" : "Add these tools";
    page.primaryURL = "jevdomo://connect-jev";
    // A restore has no sources page to return to from here, so the address stays unset.
    if (!view.restoring) page.backURL = "jevdomo://sources";
    page.backTitle = "Back";
    page.backIsButton = false;
    return page;
}

SetupShellPage surfacesFallbackPage(const SurfacesFallbackView& view) {
    const std::string name = escapeHTML(shownName(view.jev));
    // With a connection the note holds the text to paste, its key masked, and a reveal control
    // only if there is a key to reveal. Without one it only says where to add a tool later.
    std::string note;
    if (view.connection)
        note = "<p class=\"writes-note\">Already use an AI tool " + name + " did not find? Paste this into its settings, ask it to wake " +
               name + ", then check the connection.</p><pre class=\"mcp-config\">" +
               maskedConnectionHTML(*view.connection, view.accessKey) + "</pre>" +
               (view.accessKey ? "<p class=\"writes-note\">" + revealControl() + "</p>" : "");
    else
        note = "<p class=\"writes-note\">You can add " + name + " to a tool later from " + PlatformWords::kTray + ", under Connected tools.</p>";

    SetupShellPage page;
    page.page = SetupPage::surfaces;
    page.title = view.restoring ? "Connect " + name + " yourself" : "No AI tools found";
    page.eyebrow = "Connected tools";
    if (view.restoring && !view.restoredSurfaces.empty()) {
        // Collects plain display names, which are escaped once when they join the lead. Three
        // tools read "A and B and C".
        std::string tools;
        for (const std::string& surface : view.restoredSurfaces)
            tools += (tools.empty() ? "" : " and ") + SourceRegistry::displayName(surface);
        page.lead = name + " used to live in " + escapeHTML(tools) +
                    ", and that isn't on " + PlatformWords::kThisComputer +
                    ". The details below connect it to another AI tool, or come back later from " + PlatformWords::kTray + ".";
    } else {
        page.lead = "That's fine. You can chat with " + name +
                    " right here in the app, and connect a tool like Claude or Cursor later if you start using one.";
    }
    // messageHTML goes in as it is, so the caller must have escaped it. A restore shows the note
    // openly; otherwise it is folded away together with the link that checks the connection.
    page.body = setupResource("tools-pages-style") + "  " + view.messageHTML + "<div class=\"choice-scroll\">" +
                (view.restoring ? note
                                : "<details class=\"jev-disclosure\"><summary>I use an AI tool " + name +
                                      " did not find <span class=\"chev\">&#8250;</span></summary><div class=\"jev-disclosure-body\">" +
                                      note + "<p class=\"writes-note\"><a class=\"jev-btn link sentence\" "
                                             "href=\"jevdomo://verify-onboarding-surface\">Check connection</a></p></div></details>") +
                "<p class=\"writes-note\">You can always add a tool later from " + PlatformWords::kTray + ", under Connected tools.</p></div>";
    // While restoring, the button has the connecting address, and the fallback script catches its
    // click to post connectJev with an empty list of surfaces. Otherwise the page has no such link
    // and that script returns at once.
    page.primaryTitle = view.restoring ? "Finish" : "Skip for now, I'll chat with " + name + " in the app";
    page.primaryURL = view.restoring ? "jevdomo://connect-jev" : "jevdomo://skip-surfaces";
    if (!view.restoring) page.backURL = "jevdomo://sources";
    page.backTitle = "Back";
    page.backIsButton = false;
    // One side must be a std::string, as two C strings cannot be added.
    page.script = std::string(kFallbackScript) + kRevealScript;
    return page;
}

}  // namespace jev::Pages
