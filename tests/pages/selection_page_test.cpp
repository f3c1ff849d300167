// The set-up page of history sources drawn from its view: only available sources as cards, the name escaped for
// markup and for the page's script, refused folders named and the way on held.
#include "pages/selection_page.h"

#include <gtest/gtest.h>

#include "app/escape.h"
#include "app/files.h"
#include "support/test_paths.h"

namespace jev {
namespace {

// Each raw name goes through pageName first and the two escapers then work on its result, so both
// expected columns describe the trimmed name.
TEST(SelectionPage, TheNameIsEscapedForMarkupAndForAScriptString) {
    struct Case {
        std::string name, html, script;
    };
    // A blank name falls back to Jev; outer whitespace goes while inner line breaks stay.
    // escapeHTML leaves the apostrophe, the backslash and line breaks alone, whereas
    // singleQuotedScript escapes those and the opening angle bracket but not double quotes or the
    // ampersand. U+2028 and U+2029 (E2 80 A8 and E2 80 A9) become escapes for the script, yet the
    // dash E2 80 94 must pass through, so matching on the two lead bytes alone would fail.
    const Case cases[] = {
        {"  \n ", "Jev", "Jev"},
        {" Ada's <b>\"x\"</b> & co \n", "Ada's &lt;b&gt;&quot;x&quot;&lt;/b&gt; &amp; co", "Ada\\'s \\u003Cb>\"x\"\\u003C/b> & co"},
        {"a\\b", "a\\b", "a\\\\b"},
        {"one\rtwo\nthree", "one\rtwo\nthree", "one\\rtwo\\nthree"},
        {"p\xE2\x80\xA8q\xE2\x80\xA9r\xE2\x80\x94s", "p\xE2\x80\xA8q\xE2\x80\xA9r\xE2\x80\x94s", "p\\u2028q\\u2029r\xE2\x80\x94s"},
    };
    for (const Case& c : cases) {
        const std::string name = Pages::pageName(c.name);
        EXPECT_EQ(escapeHTML(name), c.html) << c.name;
        EXPECT_EQ(singleQuotedScript(name), c.script) << c.name;
    }
}

SelectionPageView pageView(const std::string& name) {
    SelectionPageView f;
    f.name = name;
    f.detected = {{.id = "codex-history", .title = "Codex", .detail = "12 sessions", .count = 12, .available = true},
                  {.id = "cursor-history", .title = "Cursor", .count = 3, .available = false},
                  {.id = "obsidian-vault", .title = "Notes <vault>", .count = 40, .available = true}};
    // cursor-history is selected but not available and obsidian-vault is available but not
    // selected, so a test can tell that availability decides the card and selection decides the
    // tick.
    f.selected = {"codex-history", "cursor-history"};
    f.exportState = {{"status", "running"}, {"provider", "chatgpt"}, {"conversations", 30}};
    return f;
}

// Reads the real body and script, so the tests depend on their placeholders and wording. A file
// that cannot be read becomes an empty string and shows up as a failed search in the tests below.
// The last field is a short marker that is easy to find and count in the finished script.
Pages::SelectionPageTemplates templates(const std::string& deniedCard = "") {
    const std::filesystem::path dir = JEV_TEST_RESOURCES_DIR;
    return {readFile(dir / "selection-body.html").value_or(""), readFile(dir / "selection-script.html").value_or(""),
            deniedCard, "/* validation */"};
}

TEST(SelectionPage, TheSelectionPageCardsOnlyAvailableSourcesAndEscapesTheName) {
    SetupShellPage page = Pages::selectionPage(pageView(" Ada's <b>\r\xE2\x80\xA8x\n"), templates());
    EXPECT_EQ(page.lead, "Give Ada's &lt;b&gt;\r\xE2\x80\xA8x something to learn from. Your ChatGPT or Claude history is a good "
                         "start. Reading happens at the end of setup.");
    EXPECT_NE(page.body.find("Ada's &lt;b&gt;"), std::string::npos);
    EXPECT_NE(page.script.find("'Ada\\'s \\u003Cb>\\r\\u2028x'"), std::string::npos);
    // A raw CR or U+2028 would end the script's string literal: none may reach the script.
    EXPECT_EQ(page.script.find('\r'), std::string::npos);
    EXPECT_EQ(page.script.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_NE(page.script.find("/* validation */"), std::string::npos);

    EXPECT_NE(page.body.find("value=\"codex-history\" checked"), std::string::npos);
    EXPECT_EQ(page.body.find("cursor-history"), std::string::npos);  // not available: no card, though selected
    EXPECT_NE(page.body.find("From notes on this computer"), std::string::npos);
    EXPECT_NE(page.body.find("Notes &lt;vault&gt;"), std::string::npos);
    EXPECT_NE(page.body.find("value=\"obsidian-vault\">"), std::string::npos);  // available, not ticked
    // The export state sits in an attribute as JSON, so its quotes become entities. The keys come
    // out alphabetically, not in the order pageView writes them, because nlohmann::json keeps
    // object keys sorted by default.
    EXPECT_NE(page.body.find("data-state=\"{&quot;conversations&quot;:30,&quot;provider&quot;:&quot;chatgpt&quot;,"
                             "&quot;status&quot;:&quot;running&quot;}\""),
              std::string::npos);
    EXPECT_EQ(page.body.find("__JEV_"), std::string::npos);
    EXPECT_EQ(page.script.find("__JEV_"), std::string::npos);
    EXPECT_EQ(page.primaryTitle, "Continue");
    EXPECT_EQ(page.primaryURL, "jevdomo://surfaces");
    EXPECT_EQ(page.backURL, "jevdomo://areas");
    EXPECT_EQ(page.page, SetupPage::sources);
}

TEST(SelectionPage, ANameThatSpellsAPlaceholderStaysText) {
    SetupShellPage page = Pages::selectionPage(pageView("__JEV_ONBOARDING_VALIDATE_JS__ __JEV_SOURCE_GROUPS__"), templates());
    // find and rfind agree when the text occurs at most once. Scanning the inserted name again for
    // placeholders would expand it a second time and make them differ.
    EXPECT_EQ(page.script.find("/* validation */"), page.script.rfind("/* validation */"));
    EXPECT_NE(page.script.find("'__JEV_ONBOARDING_VALIDATE_JS__ __JEV_SOURCE_GROUPS__'"), std::string::npos);
    EXPECT_EQ(page.body.find("value=\"codex-history\""), page.body.rfind("value=\"codex-history\""));
}

TEST(SelectionPage, ADeniedFolderHoldsThePageWaitingOnPermission) {
    SelectionPageView f = pageView("Jev");
    f.message = "Pick <one>";
    f.survey.denied = {{"Codex", "/h/.codex/sessions"}};
    f.survey.readable = {{"Claude Code", "/h/.claude/projects"}};
    SetupShellPage page = Pages::selectionPage(f, templates("<aside>__JEV_DENIED_NAMES__ for __JEV_NAME__</aside>"));
    // While permission is missing the main button has neither title nor address, just a disabled
    // label, so there is nothing to press on to the next step.
    EXPECT_FALSE(page.primaryTitle);
    EXPECT_FALSE(page.primaryURL);
    EXPECT_EQ(page.primaryDisabledTitle, "Waiting on permission");
    EXPECT_NE(page.body.find("<aside>Codex for Jev</aside>"), std::string::npos);
    // The message box follows the card, its text escaped.
    EXPECT_LT(page.body.find("<aside>"), page.body.find("Pick &lt;one&gt;"));
}

TEST(SelectionPage, TheAccessDeniedCardEscapesWhatItNames) {
    const std::string card = "<p>__JEV_DENIED_NAMES__|__JEV_NAME__</p>";
    // An empty list gives no card at all. Labels are joined with a comma and a space and escaped.
    // The last row guards the order of filling: if the labels went in first and the result were
    // scanned again for the name, it would read Ada|Ada.
    const struct {
        const char* what;
        std::vector<std::string> denied;
        std::string name;
        std::string html;
    } rows[] = {
        {"none denied", {}, "Ada", ""},
        {"labels joined", {"Cursor", "VS Code"}, "Ada", "<p>Cursor, VS Code|Ada</p>"},
        {"markup in a label and the name", {"<b>&\"x\""}, "A<i>", "<p>&lt;b&gt;&amp;&quot;x&quot;|A&lt;i&gt;</p>"},
        {"a blank name", {"Codex"}, " \n\t", "<p>Codex|Jev</p>"},
        {"a label spelling a placeholder", {"__JEV_NAME__"}, "Ada", "<p>__JEV_NAME__|Ada</p>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ProtectedAccess::Survey survey;
        survey.denied = row.denied;
        EXPECT_EQ(Pages::accessDeniedHTML(survey, row.name, card), row.html);
    }
    // The bundled card carries both places.
    const std::string bundled = Pages::bundledSelectionTemplates().deniedCard;
    EXPECT_NE(bundled.find("__JEV_DENIED_NAMES__"), std::string::npos);
    EXPECT_NE(bundled.find("__JEV_NAME__"), std::string::npos);
}

}  // namespace
}  // namespace jev
