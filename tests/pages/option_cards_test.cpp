// The set-up scan's cards, sentences, inventory rows and detecting page, drawn from options: golden markup for the
// cards (with the bundle's own templates) and both forms of the detecting page, and tables for the rest.
#include "pages/setup/option_cards.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

// Compares with the golden file; JEV_WRITE_GOLDEN=1 writes it instead (to look at, then commit).
void expectGolden(const std::string& name, const std::string& html) {
    // The path is taken from the source tree, so a written file lands where it can be committed.
    const fs::path file = fs::path(JEV_TEST_SOURCE_DIR) / "tests" / "pages" / "golden" / name;
    // Only the exact value "1" switches to writing. The helper then returns before any comparison,
    // so such a run says nothing about whether the markup is right. Both modes use binary streams,
    // so line endings count as bytes.
    if (const char* write = std::getenv("JEV_WRITE_GOLDEN"); write && std::string(write) == "1") {
        std::ofstream(file, std::ios::binary) << html;
        return;
    }
    std::ifstream in(file, std::ios::binary);
    // The assertion returns from this helper alone; a test that calls it goes on with its
    // remaining statements.
    ASSERT_TRUE(in) << "no golden file " << file;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(html, want.str()) << name;
}

// Takes its arguments in a different order from the one the braces below need: count and the two
// flags come before detail and path here, but after them there. That lets most rows leave out the
// trailing texts.
SourceOption option(std::string id, std::string title, std::int64_t count, bool available, bool selected = false,
                    std::string detail = "", std::string path = "") {
    return {std::move(id), std::move(title), std::move(detail), std::move(path), count, available, selected};
}

TEST(OptionCards, ToolCardsMatchTheirGoldenMarkup) {
    // The fields are the assistant's name, whether set-up is complete, the persona setting and the
    // draft's telepathy choice. With all three flags true, the claude-code card gets a ticked
    // telepathy row although that option itself is not selected.
    Pages::OptionCardContext context{"A&B", true, true, true};
    const std::vector<SourceOption> tools = {
        option("cursor", "Cursor", 0, false, false, "Merge into Cursor.", "/h/.cursor/mcp.json"),  // Get it
        option("codex", "ChatGPT", 1, true, true, "Add A&B.", "/h/.codex/config.toml"),
        option("claude-code", "Claude", 0, true, false),  // the telepathy row, ticked from the draft
        option("x&\"y", "Odd <one>", 0, true, false, "d"),  // the id escaped in every attribute
        option("bare", "Bare", 0, true, false),             // no sentence, no detail, no path: no info control
    };
    expectGolden("option-cards-tools.html", Pages::optionCards(tools, "surfaces", context, Pages::bundledOptionCardTemplates()));
}

TEST(OptionCards, SourceCardsAndGroupsMatchTheirGoldenMarkup) {
    // A blank name, set-up not complete, and neither persona nor draft known.
    Pages::OptionCardContext context{"  ", false, std::nullopt, std::nullopt};
    const std::vector<SourceOption> sources = {
        option("codex-history", "Codex sessions", 12, true, true, "Codex conversations Jev can preserve.", "/h/.codex/sessions"),
        option("cursor-history", "Cursor sessions", 0, false),  // no link for a source: the ordinary card, disabled
        option("obsidian-vault", "Obsidian notes", 40, true, false, "A vault.", "/h/Notes"),
    };
    expectGolden("option-cards-sources.html", Pages::sourceGroupsHTML(sources, context, Pages::bundledOptionCardTemplates()));
}

TEST(OptionCards, TheTelepathyRowNeedsSetUpDoneClaudeCodeAToolListAndThePersonaOn) {
    // Templates cut down to the parts under test, so a whole card reads as one short string: the
    // outer tag, the toggle's tag, the state classes and the telepathy row. The row itself shows
    // its checked mark and the name.
    const Pages::OptionCardTemplates templates{"[__JEV_OPTION_TAG__|__JEV_TOGGLE_TAG__|__JEV_OPTION_STATE__|__JEV_OPTION_TELEPATHY__]",
                                               "(__JEV_TELEPATHY_CHECKED__ __JEV_NAME__)"};
    struct Row {
        bool complete;
        // An unknown persona counts as off, so the row is absent; an unknown draft leaves the row
        // in place but unticked.
        std::optional<bool> persona, draft;
        const char* group;
        const char* id;
        const char* card;
    } rows[] = {
        {true, true, std::nullopt, "surfaces", "claude-code", "[div|label| with-options|( Jev)]"},
        {true, true, true, "surfaces", "claude-code", "[div|label| with-options|(checked Jev)]"},
        {false, true, true, "surfaces", "claude-code", "[label|span||]"},
        {true, false, true, "surfaces", "claude-code", "[label|span||]"},
        {true, std::nullopt, true, "surfaces", "claude-code", "[label|span||]"},
        {true, true, true, "imports", "claude-code", "[label|span||]"},
        {true, true, true, "surfaces", "codex", "[label|span||]"},
    };
    // The first case gives "( Jev)": the checked mark is empty, which leaves the space before the
    // name, and the empty name is drawn as Jev. Each case from the third on breaks one condition,
    // and the card falls back to a label holding a span, with no state class and no row.
    for (const Row& r : rows) {
        const Pages::OptionCardContext context{"", r.complete, r.persona, r.draft};
        EXPECT_EQ(Pages::optionCard(option(r.id, "T", 0, true), r.group, context, templates), r.card) << r.group << " " << r.id;
    }
}

TEST(OptionCards, AnEmptyListAndATitleSpellingAPlaceholder) {
    const auto templates = Pages::bundledOptionCardTemplates();
    // The two functions treat an empty list differently: the card list says that nothing was
    // found, while the grouped sources give no markup at all.
    EXPECT_EQ(Pages::optionCards({}, "imports", {}, templates), "<div class=\"summary-row\">Nothing found yet.</div>");
    EXPECT_EQ(Pages::sourceGroupsHTML({}, {}, templates), "");
    // The option's id is "a". If the title went in before the id placeholder was filled, the label
    // would read "a" instead of the text given.
    const std::string card = Pages::optionCard(option("a", "__JEV_OPTION_ID__", 0, true), "imports", {}, templates);
    EXPECT_NE(card.find("<span class=\"label\">__JEV_OPTION_ID__</span>"), std::string::npos);
}

TEST(OptionCards, InformationSentencesNameTheAssistantAsGiven) {
    struct Row {
        const char* id;
        const char* group;
        const char* name;
        // No value means that the option has no information sentence.
        std::optional<std::string> sentence;
    } rows[] = {
        {"codex", "surfaces", "A&B",
         "Adds A&B's MCP server to ~/.codex/config.toml, a guidance note to ~/.codex/AGENTS.md, and capture hooks to ~/.codex/hooks.json."},
        {"vscode", "surfaces", " ",
         "Adds Jev's MCP server and a guidance note for Copilot, in VS Code's default profile and in ~/.copilot, which "
         "Copilot sessions and the Copilot CLI read, so Copilot wakes Jev without being asked. VS Code stable only."},
        {"claude-code", "surfaces", "Ada",
         "Adds a Jev guidance block to ~/.claude/CLAUDE.md, session hooks to ~/.claude/settings.json, and registers the MCP "
         "server (via the Claude CLI, or ~/.claude.json). Also registers it with the Claude desktop app, which is what lets "
         "your Jev's cards render, so it appears in Claude's chat there too."},
        {"dsh", "surfaces", "Ada", "Adds Ada's MCP server to ~/.dsh/cordis.patch.yml as a @deepseek-ai/dsh-mcp-client plugin instance."},
        {"ollama", "surfaces", "Ada", std::nullopt},
        {"codex-history", "imports", "Ada",
         "Imports your Codex conversations from ~/.codex/sessions (and ~/.codex/archived_sessions on older builds)."},
        {"opencode-history", "imports", "Ada", "Imports your OpenCode sessions from ~/.local/share/opencode/opencode.db."},
        {"vscode-history", "imports", "Ada", std::nullopt},
        {"obsidian-vault", "imports", "Ada", std::nullopt},
        {"codex", "imports", "Ada", std::nullopt},
    };
    // The group takes part in the lookup: codex has a sentence among the surfaces and none among
    // the imports. The result is plain text, as the raw ampersand of A&B shows, so escaping is
    // left to whatever puts it into markup. A blank name becomes Jev. In the claude-code sentence
    // "Jev" is partly fixed wording, which stays even when the name is Ada.
    for (const Row& r : rows) EXPECT_EQ(Pages::optionInfo(option(r.id, "t", 0, true), r.group, r.name), r.sentence) << r.id;
    // The registry's tool: its sentences with the name put in.
    const auto kilo = Pages::optionInfo(option("kilo", "Kilo Code", 0, true), "surfaces", "Ada");
    // Asserted because the next line reads through the optional. A leftover {jev} would mean the
    // name was not put in.
    ASSERT_TRUE(kilo);
    EXPECT_EQ(kilo->find("{jev}"), std::string::npos);
    EXPECT_TRUE(Pages::optionInfo(option("kilo-history", "Kilo", 0, true), "imports", "Ada"));
}

TEST(OptionCards, DownloadLinksAreHttpsConstantsWithNothingToEscape) {
    // Pins the size of the table, so adding or removing a download link means changing this number
    // too.
    EXPECT_EQ(Pages::toolDownloadLinks().size(), 13u);
    for (const auto& [surface, link] : Pages::toolDownloadLinks()) {
        EXPECT_TRUE(link.starts_with("https://")) << surface;
        // Covers quotes, angle brackets, ampersand, backslash and space, so a link can stand in a
        // quoted attribute as it is.
        EXPECT_EQ(link.find_first_of("\"'<>&\\ "), std::string::npos) << surface;
    }
    EXPECT_EQ(Pages::toolDownloadLink("kilo"), "https://kilocode.ai");
    // An import's id has no link, which is why an unavailable source is drawn as a disabled card
    // and not as an offer to get it.
    EXPECT_FALSE(Pages::toolDownloadLink("codex-history"));
}

TEST(OptionCards, InventoryRowsSayWhatWasFound) {
    struct Row {
        std::int64_t count;
        bool available;
        const char* kind;
        const char* klass;
        const char* status;
    } rows[] = {{12, true, "Source", "ok", "12 available"}, {0, true, "Source", "ok", "available"},
                {1, true, "Tool", "ok", "detected"},        {0, true, "Tool", "ok", "available"},
                {5, false, "Source", "muted", "not found"}, {0, false, "Tool", "muted", "not found"}};
    // Availability is decided first: a count of 5 still reads "not found" when the option is
    // unavailable. Among available options a positive count gives "12 available" for a source but
    // "detected" for a tool, and a count of 0 gives plain "available" for both.
    for (const Row& r : rows) {
        // Title, detail and path each hold a different character that HTML needs escaped, so a
        // field that skips escaping shows up in the comparison.
        const std::string html = Pages::scanRow(option("i", "T<1>", r.count, r.available, false, "d&", "/p\""), r.kind);
        EXPECT_EQ(html, std::string("<div class=\"scan-row ") + r.klass + "\"><span class=\"scan-kind\">" + r.kind +
                            "</span><span class=\"scan-main\"><b>T&lt;1&gt;</b><span>d&amp;</span></span><span "
                            "class=\"scan-path\">/p&quot;</span><span class=\"scan-status\">" + r.status + "</span></div>");
    }
}

TEST(DetectingPage, NotReadyShowsTheProgressAndNoWayOn) {
    // The fields are the name, whether the local set-up is ready, the sources and the tools.
    const SetupShellPage page = Pages::detectingPage({"A<B>", false, {}, {}});
    EXPECT_EQ(page.page, SetupPage::areas);
    EXPECT_EQ(page.eyebrow, "Detecting");
    EXPECT_EQ(page.title, "Scanning this computer.");
    // The lead and the disabled button's title are HTML already, with the name escaped inside
    // them; escaping them again would show the entities to the reader.
    EXPECT_EQ(page.lead, "This is only a scan. Nothing has been imported or connected yet while A&lt;B&gt; finishes local setup.");
    // Without a title and an address there is no button to follow; the disabled title takes their
    // place.
    EXPECT_FALSE(page.primaryTitle);
    EXPECT_FALSE(page.primaryURL);
    EXPECT_EQ(page.primaryDisabledTitle, "Starting A&lt;B&gt;...");
    EXPECT_EQ(page.detail, "Choices unlock after the local Jev API is ready.");
    EXPECT_FALSE(page.backURL);
    // The title is set even though there is no address to go back to.
    EXPECT_EQ(page.backTitle, "Back");
    EXPECT_FALSE(page.backIsButton);
    EXPECT_TRUE(page.strip);
    expectGolden("detecting-not-ready.html", page.body);
}

TEST(DetectingPage, ReadyListsSourcesThenToolsAndLeadsToTheAreas) {
    const SetupShellPage page = Pages::detectingPage(
        {"Ada", true,
         {option("codex-history", "Codex sessions", 12, true, false, "Codex conversations.", "/h/.codex/sessions")},
         {option("cursor", "Cursor", 1, true), option("vscode", "VS Code", 0, false)}});
    EXPECT_EQ(page.lead, "Nothing has been imported yet. You choose your areas, sources, and tools over the next few screens.");
    // The reverse of the page that is not ready: title and address are set and the disabled title
    // is gone, so exactly one form of the button is present.
    EXPECT_EQ(page.primaryTitle, "Continue");
    EXPECT_EQ(page.primaryURL, "jevdomo://areas");
    EXPECT_FALSE(page.primaryDisabledTitle);
    EXPECT_EQ(page.detail, "Next, organise your memory into areas, then choose your sources and where to use Ada.");
    expectGolden("detecting-ready.html", page.body);
}

}  // namespace
}  // namespace jev
