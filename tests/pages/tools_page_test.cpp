// The tools page and its fallback drawn from their views: the words and links of the four forms (tools found or
// not, restoring or not), the assistant's name inside the page script, the access key drawn masked behind a
// reveal control, the skip link and the copy control, and the amber notice of tools still not connected.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pages/setup/tools_pages.h"

namespace jev {
namespace {

// Fills only the fields that these tests vary and leaves the rest empty or zero.
SourceOption tool(std::string id, std::string title, bool available, bool ticked = false) {
    return {std::move(id), std::move(title), "", "", 0, available, ticked};
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr const char* kKey = "k3y-SECRET";
// The key sits inside a longer JSON text, after "Bearer ", so masking has to find it there rather
// than replace a whole value.
const std::string kConnection = std::string("{\"mcpServers\":{\"ada\":{\"headers\":{\"Authorization\":\"Bearer ") + kKey +
                                "\"}}}}";

TEST(ToolsPage, FormsByToolsFoundAndRestoring) {
    // One expected page per row. "restored" also chooses the function under test: if it is empty
    // the tools page is drawn, otherwise the fallback page. "why" labels a failure.
    struct Row {
        const char* why;
        std::vector<SourceOption> tools;
        bool restoring;
        std::vector<std::string> restored;
        const char* title;
        const char* eyebrow;
        const char* primary;
        const char* primaryURL;
        bool back;
        bool skip;
        const char* leadPart;
    };
    // A tool counts as found only when it is available. In the first row Codex is enough although
    // Cursor is not there, while in the third a list holding just an unavailable Cursor gives the
    // form for no tools. Both restoring rows lose the back link and the skip link.
    const std::vector<Row> rows = {
        {"tools found", {tool("codex", "Codex", true, true), tool("cursor", "Cursor", false)}, false, {},
         "Connected tools", "Your AI tools", "Add these tools", "jevdomo://connect-jev", true, true,
         "Choose the AI tools Ada should work with."},
        {"tools found while restoring", {tool("codex", "Codex", true)}, true, {}, "Connected tools", "Your AI tools",
         "Reconnect", "jevdomo://connect-jev", false, false, "Your backup remembers where Ada was reachable from"},
        {"none available", {tool("cursor", "Cursor", false)}, false, {}, "No AI tools found", "Connected tools",
         "Skip for now, I'll chat with Ada in the app", "jevdomo://skip-surfaces", true, false,
         "That's fine. You can chat with Ada right here in the app"},
        {"none while restoring", {}, true, {"codex", "cursor"}, "Connect Ada yourself", "Connected tools", "Finish",
         "jevdomo://connect-jev", false, false, "Ada used to live in Codex and Cursor, and that isn't on this computer."},
    };
    for (const Row& r : rows) {
        SetupShellPage page;
        if (r.restored.empty()) {
            Pages::SurfacesPageView view;
            // The white space around the name must be trimmed, since the expected leads contain
            // "Ada" with single spaces around it.
            view.jev = "  Ada\n";
            view.restoring = r.restoring;
            view.tools = r.tools;
            page = Pages::surfacesPage(view);
        } else {
            // The restored ids come back as titles in the lead: "codex" and "cursor" read as
            // "Codex and Cursor".
            page = Pages::surfacesFallbackPage({"Ada", r.restoring, r.restored, std::nullopt, std::nullopt, ""});
        }
        EXPECT_EQ(page.title, r.title) << r.why;
        EXPECT_EQ(page.eyebrow, r.eyebrow) << r.why;
        // Comparing with a wrapped optional makes a missing title a plain mismatch instead of an
        // access to an empty value.
        EXPECT_EQ(page.primaryTitle, std::optional<std::string>(r.primary)) << r.why;
        EXPECT_EQ(page.primaryURL, std::optional<std::string>(r.primaryURL)) << r.why;
        EXPECT_EQ(page.backURL.has_value(), r.back) << r.why;
        if (r.back) {
            EXPECT_EQ(*page.backURL, "jevdomo://sources") << r.why;
        }
        EXPECT_EQ(has(page.body, "jevdomo://skip-surfaces"), r.skip) << r.why;
        EXPECT_TRUE(has(page.lead, r.leadPart)) << r.why << ": " << page.lead;
        EXPECT_FALSE(page.lights.has_value()) << r.why;
    }
}

TEST(ToolsPage, CardsCarryThePreTicksAndTheNameIsSafeInTheScript) {
    Pages::SurfacesPageView view;
    // A quote, an angle bracket and a line break: the quote and the break could end a script
    // string, and the bracket could open a tag.
    view.jev = "O'<b>\nx";
    view.tools = {tool("codex", "Codex", true, true), tool("cursor", "Cursor", true, false)};
    const SetupShellPage page = Pages::surfacesPage(view);
    EXPECT_TRUE(has(page.body, "value=\"codex\" checked")) << page.body;
    EXPECT_FALSE(has(page.body, "value=\"cursor\" checked"));
    EXPECT_TRUE(has(page.script, "var jevName = 'O\\'\\u003Cb>\\nx';")) << page.script;
    EXPECT_FALSE(has(page.script, "__JEV_"));
    EXPECT_FALSE(has(page.body, "__JEV_"));
    EXPECT_FALSE(has(page.body + page.lead, "O'<b>")) << "the name is escaped in markup";
    EXPECT_TRUE(has(page.lead, "O'&lt;b&gt;"));
    EXPECT_TRUE(has(page.script, "draftSurfaces"));
    EXPECT_TRUE(has(page.script, "connectJev"));
}

TEST(ToolsPage, TheAccessKeyIsDrawnMaskedBehindARevealControl) {
    // The copy control on the tools page.
    const std::string copy = Pages::mcpCopyControlHTML("Ada", std::string(kKey));
    EXPECT_TRUE(has(copy, "<a class=\"web-chats-button\" href=\"jevdomo://copy-mcp\">Copy connection details</a>"));
    EXPECT_TRUE(has(copy, "Includes Ada's address and its access key, so treat it like a password."));
    EXPECT_TRUE(has(copy, "<button type=\"button\" class=\"jev-btn secondary small mcp-reveal\" aria-pressed=\"false\">"));
    // The key itself is in the page, in the data-key attribute. The visible text begins with a
    // bullet, so the mask hides the key on screen but not in the markup.
    EXPECT_TRUE(has(copy, "data-key=\"k3y-SECRET\">&#8226;"));
    // Without a key the link turns into a span with no address, and the reveal button is left out.
    EXPECT_EQ(Pages::mcpCopyControlHTML("", std::nullopt),
              "<span class=\"web-chats-button unavailable\" aria-disabled=\"true\">Copy connection details</span>"
              "<p class=\"web-chats-note\">Ready once Jev is installed.</p>");

    // The fallback page's connection text: the key shows only as the mask until revealed.
    const SetupShellPage page = Pages::surfacesFallbackPage({"Ada", false, {}, kConnection, std::string(kKey), "<p>m</p>"});
    const std::size_t pre = page.body.find("<pre class=\"mcp-config\"");
    ASSERT_NE(pre, std::string::npos) << page.body;
    // Cuts out the connection block alone, so the checks below cannot be met by the key or the
    // mask elsewhere on the page.
    const std::string shown = page.body.substr(pre, page.body.find("</pre>", pre) - pre);
    EXPECT_TRUE(has(shown, "Bearer <span class=\"mcp-key\" data-key=\"k3y-SECRET\">&#8226;")) << shown;
    // The first and the last occurrence coincide only if there is one. The check before this has
    // already shown that the key is present, so both being "not found" is ruled out.
    EXPECT_EQ(shown.find(kKey), shown.rfind(kKey)) << "only the reveal attribute holds the key";
    EXPECT_TRUE(has(page.body, "mcp-reveal"));
    EXPECT_TRUE(has(page.script, "textContent")) << "the key is put in as text";
    // The last field of the view is ready-made markup: it goes in unescaped, directly before the
    // disclosure.
    EXPECT_TRUE(has(page.body, "  <p>m</p><div class=\"choice-scroll\"><details class=\"jev-disclosure\">"));
    EXPECT_TRUE(has(page.body, "href=\"jevdomo://verify-onboarding-surface\">Check connection</a>"));

    // Without a key: the note about adding a tool later, and nothing to reveal.
    const SetupShellPage later = Pages::surfacesFallbackPage({"Ada", false, {}, std::nullopt, std::nullopt, ""});
    EXPECT_TRUE(has(later.body, "You can add Ada to a tool later from the tray, under Connected tools."));
    EXPECT_FALSE(has(later.body, "mcp-reveal"));

    // A key that is not where the text is looked up is never drawn in the clear by accident: the text is escaped.
    EXPECT_EQ(Pages::maskedConnectionHTML("a<b", std::nullopt), "a&lt;b");
}

TEST(ToolsPage, TheNoticeOfToolsStillNotConnected) {
    struct Row {
        std::map<std::string, std::string> failures;
        const char* html;
    };
    // The number of failures chooses the wording: one gives "needs" and "connection", two are
    // joined by "or", three by commas with a final "or". The order in which they are written here
    // does not matter, because the map sorts by id and "codex" comes before "cursor" and "vscode".
    // The mapped values appear nowhere in the notice.
    const std::vector<Row> rows = {
        {{}, ""},
        {{{"codex", "x"}},
         "<div class=\"jev-note\" data-accent=\"amber\"><b>Codex still needs attention.</b> Your other setup choices are "
         "safe. <a href=\"jevdomo://retry-surface-setup\">Retry the connection</a>.</div>"},
        {{{"cursor", "x"}, {"codex", "y"}},
         "<div class=\"jev-note\" data-accent=\"amber\"><b>Codex or Cursor still need attention.</b> Your other setup "
         "choices are safe. <a href=\"jevdomo://retry-surface-setup\">Retry the connections</a>.</div>"},
        {{{"vscode", "x"}, {"cursor", "y"}, {"codex", "z"}},
         "<div class=\"jev-note\" data-accent=\"amber\"><b>Codex, Cursor, or VS Code still need attention.</b> Your other "
         "setup choices are safe. <a href=\"jevdomo://retry-surface-setup\">Retry the connections</a>.</div>"},
    };
    for (const Row& r : rows) EXPECT_EQ(Pages::surfaceFailureNoticeHTML(r.failures), r.html);
    // An id the registry does not know is shown as given, escaped.
    EXPECT_TRUE(has(Pages::surfaceFailureNoticeHTML({{"a<b", "x"}}), "<b>a&lt;b still needs attention.</b>"));
}

}  // namespace
}  // namespace jev
