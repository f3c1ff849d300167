// The closing pages of a restore: the "restored" page (from Settings) and hello again (from the welcome road),
// their exact markup, and the service choosing between them and ending the restore.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "pages/restore/restore_pages.h"
#include "recording_restore_host.h"
#include "restore/restore_decisions.h"
#include "restore/restore_service.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

namespace fs = std::filesystem;

// The false in the view says that no key was minted, which brings the first amber note; the
// failures bring the second, joined by a space. The name and the failure texts are escaped, and
// the emerald note and closing paragraph follow in both cases.
TEST(RestoreClosingPages, TheRestoredPageWithBothNotesIsExactAndEscaped) {
    const auto page = Pages::restoredPage({"A&B", {"Cursor <failed>.", "Zed too."}, false});
    // The escaped form is spelled out here and used wherever the name is expected, so a single
    // place in the page that forgot to escape would break the comparison.
    const std::string n = "A&amp;B";
    const std::string expected =
        "<div class=\"stack\">\n  <div class=\"jev-note\" data-accent=\"amber\">\n  <b>" + n +
        " could not give this app its own key.</b> Everything restored, but\n  opening " + n +
        " will ask you to sign in. Use the email and password you chose\n  two screens ago; they are the ones this " + n +
        " now knows.\n</div>\n  <div class=\"jev-note\" data-accent=\"amber\">\n  <b>One thing did not reconnect.</b> "
        "Cursor &lt;failed&gt;. Zed too.\n  You can add it again from Surfaces in Settings.\n</div>\n  <div "
        "class=\"jev-note\" data-accent=\"emerald\">\n    <b>Everything you told " + n +
        " is back.</b> Its memories, its name, your settings,\n    and the way it speaks to you.\n  </div>\n  <p "
        "class=\"muted\" style=\"font-size:13px;line-height:1.6;margin:0\">\n    Two things are left, and neither of "
        "them blocks you. " + n + " needs the keys a backup\n    never carries, and it is tracking down the "
        "conversations it used to read. You can open it now\n    and do both later; anything it cannot find by itself "
        "will be waiting in Data sources.\n  </p>\n</div>\n<style>\n  .stack { display:flex; flex-direction:column; "
        "gap:14px; }\n</style>";
    EXPECT_EQ(page.body, expected);
    EXPECT_EQ(page.page, SetupPage::welcome);
    EXPECT_EQ(page.title, "I am " + n + ".");
    EXPECT_EQ(page.eyebrow, "Restored");
    EXPECT_EQ(page.lead, "Hello again.");
    EXPECT_EQ(page.primaryTitle, "Open " + n);
    EXPECT_EQ(page.primaryURL, "jevdomo://view-memories");
    EXPECT_EQ(page.backURL, std::nullopt);
    EXPECT_TRUE(page.script.empty());

    // Nothing to note: the opening piece, the line break and two spaces, then the closing piece with its own.
    const auto plain = Pages::restoredPage({"Nova", {}, true});
    // rfind with position 0 can match at the very start alone, so this is a "starts with" check.
    // The two "\n  " runs in a row are the places of the absent notes, whose line breaks stay.
    EXPECT_EQ(plain.body.rfind("<div class=\"stack\">\n  \n  \n  <div class=\"jev-note\" data-accent=\"emerald\">", 0), 0u)
        << plain.body;
}

// A memory count of 0 gives "My memories" in place of a number. One failed surface turns the whole
// tools row to attention and names all three tools, while the failure's own sentence is not shown.
// The third row is there because keyMinted is false.
TEST(RestoreClosingPages, HelloAgainIsExact) {
    HelloAgainView v;
    v.name = "Nova";
    v.operatorName = "Ada <3";
    v.memoryCount = 0;
    v.toolNames = {"Claude Code", "Cursor", "Zed & Co"};
    v.surfacesFailed = {"Zed did not answer."};
    v.keyMinted = false;
    const auto page = Pages::helloAgainPage(v);
    EXPECT_EQ(page.body,
              "<p class=\"ob5-voice\">Hello again, Ada &lt;3. Everything you told me is back.</p><div class=\"jev-card "
              "ob5-hello-card\"><div class=\"ob5-row\"><span class=\"jev-dot sm\" data-state=\"live\"></span><span "
              "class=\"ob5-rt\"><b>My memories</b>, my name and your settings.</span></div><div class=\"ob5-row\"><span "
              "class=\"jev-dot sm\" data-state=\"attention\"></span><span class=\"ob5-rt\"><b>Claude Code, Cursor and "
              "Zed &amp; Co</b> could not all be reconnected. Try again from the Lantern.</span></div><div "
              "class=\"ob5-row\"><span class=\"jev-dot sm\" data-state=\"attention\"></span><span class=\"ob5-rt\"><b>Your "
              "AI tools need reconnecting.</b> The Lantern's Connected tools does it in a click.</span></div></div>");
    EXPECT_EQ(page.page, SetupPage::ready);
    EXPECT_EQ(page.title, "I am Nova.");
    EXPECT_TRUE(page.eyebrow.empty());
    EXPECT_TRUE(page.lead.empty());
    EXPECT_EQ(page.glyph, std::optional<bool>(false));
    EXPECT_EQ(page.primaryURL, "jevdomo://view-memories");
}

// Without an operator name the greeting closes with a full stop right after "again", and without
// tools there is no tools row. One tool takes "is" and "it", two take "are" and "them". The views
// leave keyMinted at its default, and the missing attention dot shows that this default brings no
// reconnect row.
TEST(RestoreClosingPages, HelloAgainRowsFollowTheCountsAndTools) {
    struct Row {
        std::int64_t memories;
        std::vector<std::string> tools;
        std::string operatorName;
        std::string contains;
        std::string absent;
    };
    const std::vector<Row> rows = {
        {1, {}, "", "<p class=\"ob5-voice\">Hello again. Everything", "ob5-rt\"><b>Cursor"},
        {12345, {}, "", "memories</b>, my name and your settings.", "My memories"},
        {5, {"Cursor"}, "", "<b>Cursor</b> is connected. Restart it once.", "data-state=\"attention\""},
        {5, {"Cursor", "Zed"}, "", "<b>Cursor and Zed</b> are connected. Restart them once.", "attention"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.contains);
        HelloAgainView v;
        v.name = "Nova";
        v.memoryCount = row.memories;
        v.toolNames = row.tools;
        v.operatorName = row.operatorName;
        const auto body = Pages::helloAgainPage(v).body;
        EXPECT_NE(body.find(row.contains), std::string::npos) << body;
        EXPECT_EQ(body.find(row.absent), std::string::npos) << body;
    }
    HelloAgainView many;
    many.name = "Nova";
    many.memoryCount = 12345;
    // The expected number goes through formatCount as well, so the check holds whatever grouping
    // that function applies to 12345.
    EXPECT_NE(Pages::helloAgainPage(many).body.find("<b>" + formatCount(12345) + " memories</b>"), std::string::npos);
}

// The host points at a small restore.sh that prints a fixed answer, so the name "Nova" on the
// pages comes from reading the chosen archive and not from the host. The archive's content is just
// "x", since the script does not look at it.
class RestoreClosingTest : public ::testing::Test {
protected:
    test::TempDir root{"jevrestoreclosing"};
    test::RecordingHost host;
    std::unique_ptr<RestoreService> service;

    void SetUp() override {
        // canonical() needs a path that exists, so it resolves the temporary root and "support" is
        // added afterwards. Resolved paths compare equal even where the temporary folder is
        // reached through a link.
        host.support = fs::canonical(root.path()) / "support";
        host.home = fs::canonical(root.path());
        host.deploy = host.support / "runtime" / "deploy" / "domo";
        root.write("support/runtime/deploy/domo/restore.sh",
                   "#!/bin/bash\necho '{\"jev\":\"Nova\",\"counts\":{\"memories\":3}}'\n");
        service = std::make_unique<RestoreService>(host);
    }
    // Brings the service to the state that the closing pages need: an archive is chosen and
    // pending, with its origin remembered. The preview is complete only after settle(). The ASSERT
    // ends this helper alone, not the test that called it.
    void choose(const std::string& origin) {
        const fs::path archive = fs::canonical(root.write("support/backups/b.zip", "x"));
        service->beginRestorePreview(archive, origin);
        host.settle();
        ASSERT_TRUE(service->state().pendingRestoreArchive);
    }
};

// "settings" leads to the restored page and "welcome" to hello again. Loading either one clears
// the pending archive, which is why the second half has to choose an archive again before it can
// load its page.
TEST_F(RestoreClosingTest, TheOriginChoosesTheClosingPageAndEitherEndsTheRestore) {
    choose("settings");
    service->loadRestoredPage({"Cursor did not answer."}, false);
    ASSERT_TRUE(host.restoredPage);
    // The failures and the key flag pass through unchanged from the call, while the name is the
    // one the script printed.
    EXPECT_EQ(*host.restoredPage, (RestoredPageView{"Nova", {"Cursor did not answer."}, false}));
    EXPECT_FALSE(host.helloAgain);
    EXPECT_EQ(host.setupPages.back(), "restored");
    EXPECT_EQ(host.statusItems, 1);
    EXPECT_FALSE(service->state().pendingRestoreArchive);

    // Cleared by hand, as the host keeps the last page it was given; otherwise the later check
    // that no restored page came would see the one from the first half.
    host.restoredPage.reset();
    choose("welcome");
    host.memories = 42;
    host.operatorNameText = "  Ada\n";
    host.selected = {"zed", "cursor"};
    service->loadRestoredPage({}, true);
    ASSERT_TRUE(host.helloAgain);
    EXPECT_FALSE(host.restoredPage);
    // The host's text "  Ada\n" is trimmed on both sides before it reaches the greeting.
    EXPECT_EQ(host.helloAgain->operatorName, "Ada");
    // The count is the host's 42 and not the 3 from the backup's answer.
    EXPECT_EQ(host.helloAgain->memoryCount, 42);
    // The ids were set as zed, cursor and come out in id order, each turned into its display name.
    EXPECT_EQ(host.helloAgain->toolNames, (std::vector<std::string>{"Tool cursor", "Tool zed"}));
    EXPECT_EQ(host.helloSettled, 1);
    EXPECT_EQ(host.setupPages.back(), "restored");
    EXPECT_FALSE(service->state().pendingRestoreArchive);
}

}  // namespace
}  // namespace jev

namespace jev {
namespace {

// Ids that were asked for are first cut down to those available on this computer. For {"cursor",
// "zed"} that leaves cursor, so the summary reads 1/1 and zed is not counted as a failure. In the
// last row codex is available but fails, giving 2/3 and one failure sentence. With nothing left
// after the cut, the flow goes straight to hello again without a summary.
TEST_F(RestoreClosingTest, ReconnectingTakesOnlyTheToolsOnThisComputerThenOffersTelegramAndCloses) {
    struct Row {
        std::string name;
        bool token;
        std::set<std::string> asked;
        std::set<std::string> connected;  // none: no reconnect
        std::string summary;
        std::vector<std::string> failed;
        std::string firstEvent;
    };
    const std::vector<Row> rows = {
        {"no key", false, {"cursor"}, {}, "", {}, "model step: Finish setting up Nova before connecting surfaces."},
        {"nothing on this computer", true, {"vscode", "zed"}, {}, "", {}, "hello again"},
        {"an unavailable id ignored", true, {"cursor", "zed"}, {"cursor"}, "1/1 surfaces reconnected", {}, "applying"},
        {"two of three", true, {"claude-code", "codex", "cursor"}, {"claude-code", "codex", "cursor"},
         "2/3 surfaces reconnected", {"Codex failed: no answer."}, "applying"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new host drops what the last row recorded, so folders, token and tools are all set
        // again before a service is built on it.
        host = test::RecordingHost{};
        host.support = fs::canonical(root.path()) / "support";
        host.home = fs::canonical(root.path());
        host.deploy = host.support / "runtime" / "deploy" / "domo";
        host.env["JEV_TELEGRAM_ENABLED"] = "0";
        host.mcpToken = row.token;
        host.available = {"claude-code", "codex", "cursor"};
        host.connectFailures = {{"codex", "Codex failed: no answer."}};
        service = std::make_unique<RestoreService>(host);
        choose("welcome");
        // Choosing the archive may record events too; they are dropped so that the first event
        // below belongs to the reconnecting.
        host.events.clear();
        service->applyRestoreSurfaces(row.asked);
        host.settle();
        // Fatal, because front() on an empty list is undefined.
        ASSERT_FALSE(host.events.empty());
        EXPECT_EQ(host.events.front(), row.firstEvent);
        EXPECT_EQ(host.summary, row.summary);
        EXPECT_FALSE(host.busy);
        if (row.connected.empty()) {
            // The host's connected set is optional: unset means that no reconnect was asked for,
            // which is different from one asked for with an empty set.
            EXPECT_FALSE(host.connected);
        } else {
            // This is the set that was attempted, so it still includes codex, which fails in the
            // last row.
            EXPECT_EQ(host.connected, row.connected);
            EXPECT_EQ(host.applying, row.connected);
            EXPECT_EQ(host.statuses.back(), "Ready");
        }
        if (row.token) {
            ASSERT_TRUE(host.helloAgain);
            EXPECT_EQ(host.helloAgain->surfacesFailed, row.failed);
            // Holds for the row with nothing to connect as well: the flag follows the token and
            // not the number of tools.
            EXPECT_TRUE(host.helloAgain->keyMinted);
            EXPECT_FALSE(service->state().pendingRestoreArchive);
        } else {
            // Without a token the user is sent back to the model step, and the archive stays
            // pending so the restore is not lost.
            EXPECT_TRUE(service->state().pendingRestoreArchive);
        }
    }
}

}  // namespace
}  // namespace jev

namespace jev {
namespace {

// The name as the tools page's script reads it: the JSON literal after "var jevName = ".
Json scriptName(const std::string& script) {
    // Cuts the literal out between the mark and the first ";\n" after it. A line break inside the
    // name is written as an escape in JSON, so it cannot end the search early.
    const std::string mark = "var jevName = ";
    const auto at = script.find(mark);
    // A missing mark gives JSON null, which equals none of the names, so the comparison fails
    // instead of the helper throwing.
    if (at == std::string::npos) return nullptr;
    const auto end = script.find(";\n", at);
    // With exceptions switched off, broken JSON comes back as a discarded value, and that also
    // compares unequal to the name.
    return Json::parse(script.substr(at + mark.size(), end - at - mark.size()), nullptr, false);
}

// Each name carries something that could break out of a script string: quotes, a backslash, a
// closing script tag, a carriage return and a line feed, and the UTF-8 bytes of U+2028 and U+2029.
// The name must parse back unchanged and yet not appear raw.
TEST(RestoreToolsPage, TheNameReachesTheScriptAsOneSafeLiteral) {
    const std::vector<std::string> names = {"Nova", "Ada's \"x\"", "back\\slash", "</script><b>", "one\rtwo\nthree",
                                            "p\xE2\x80\xA8q\xE2\x80\xA9r"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const auto page = Pages::useWithRestoredPage({name, {{"cursor", "Cursor"}}, "Thinks with your own model."});
        EXPECT_EQ(scriptName(page.script), Json(name));
        // Nothing raw that ends the script or its string: no "<" but the script tags, no CR, no separators.
        EXPECT_EQ(page.script.find('\r'), std::string::npos);
        // JSON allows these two separators unescaped, but older JavaScript takes them as line ends
        // inside a string, so they have to be written as escapes.
        EXPECT_EQ(page.script.find("\xE2\x80\xA8"), std::string::npos);
        EXPECT_EQ(page.script.find("\xE2\x80\xA9"), std::string::npos);
        EXPECT_EQ(page.script.find("</script><b>"), std::string::npos);
        // The same name needs HTML escaping in the title, as that text goes into markup and not
        // into a script.
        EXPECT_EQ(page.title, escapeHTML(name) + " was here before.");
    }
}

// The labels travel as JSON in the script, so "Claude <Code>" parses back as it was, while the
// model sentence goes into the body and has its "&" escaped. Tools that the backup knew start
// switched on.
TEST(RestoreToolsPage, RowsLeadModelWordsAndLinks) {
    const auto page = Pages::useWithRestoredPage(
        {"Nova", {{"claude-code", "Claude <Code>"}, {"cursor", "Cursor"}}, "Thinks on sponsored credit & more."});
    const auto rowsAt = page.script.find("var rows = ");
    ASSERT_NE(rowsAt, std::string::npos);
    const auto rowsEnd = page.script.find(";\n", rowsAt);
    // 11 is the length of "var rows = ", so the parsed text starts at the bracket and stops before
    // the semicolon.
    const Json rows = Json::parse(page.script.substr(rowsAt + 11, rowsEnd - rowsAt - 11));
    EXPECT_EQ(rows, Json::parse(R"([{"surface":"claude-code","label":"Claude <Code>","meta":"Connected before","on":true},
                                    {"surface":"cursor","label":"Cursor","meta":"Connected before","on":true}])"));
    EXPECT_NE(page.body.find("Thinks on sponsored credit &amp; more."), std::string::npos);
    EXPECT_EQ(page.body.find("__JEV"), std::string::npos);
    EXPECT_EQ(page.script.find("__JEV"), std::string::npos);
    EXPECT_EQ(page.lead, "Switch off anything you have moved on from.");
    EXPECT_EQ(page.page, SetupPage::sources);
    EXPECT_EQ(page.primaryTitle, "Continue");
    EXPECT_EQ(page.primaryURL, "jevdomo://use-with-restored");
    EXPECT_EQ(page.backURL, "jevdomo://api-key");
    EXPECT_EQ(page.glyph, std::nullopt);

    // With no tools left the lead changes, since there is nothing to switch off, and the script
    // still gets a valid empty array.
    const auto none = Pages::useWithRestoredPage({"Nova", {}, "Thinks on this computer."});
    EXPECT_EQ(none.lead, "None of the tools it knew are on this computer. Connect one later from the Lantern.");
    EXPECT_NE(none.script.find("var rows = [];"), std::string::npos);
}

// One provider has the sponsored sentence and two have the local one; any other text, the empty
// one included, falls to "your own model".
TEST(RestoreToolsPage, TheModelSentenceFollowsTheProvider) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"jev", "Thinks on sponsored credit."},      {"ollama", "Thinks on this computer."},
        {"lmstudio", "Thinks on this computer."},    {"openai", "Thinks with your own model."},
        {"", "Thinks with your own model."},         {"anthropic", "Thinks with your own model."},
    };
    for (const auto& [provider, words] : rows) EXPECT_EQ(restoreModelWords(provider), words) << provider;
}

// The backup lists zed, cursor, vscode, claude-code, cursor. Those not available are dropped and
// the second cursor is ignored, which leaves cursor, then claude-code: the backup's order, not the
// sorted order of the available set. codex is available but was not in the backup, so it is not
// offered, and the second row ends up with an empty list.
TEST_F(RestoreClosingTest, TheToolsPageListsOnlyTheBackupsToolsOnThisComputerInItsOrder) {
    // Replaces the fixture's script before the first choose(), because the surfaces are taken from
    // the answer read at that moment.
    root.write("support/runtime/deploy/domo/restore.sh",
               "#!/bin/bash\necho '{\"jev\":\"Nova\",\"surfaces\":[\"zed\",\"cursor\",\"vscode\",\"claude-code\",\"cursor\"]}'\n");
    struct Row {
        std::set<std::string> available;
        std::string provider;
        std::vector<UseWithRestoredRow> rows;
        std::string words;
    };
    const std::vector<Row> rows = {
        {{"claude-code", "cursor", "codex"}, "ollama", {{"cursor", "Tool cursor"}, {"claude-code", "Tool claude-code"}},
         "Thinks on this computer."},
        {{"codex"}, "jev", {}, "Thinks on sponsored credit."},
    };
    for (const auto& row : rows) {
        host.available = row.available;
        host.model.provider = row.provider;
        // Choosing again in each row replaces the restore still pending from the row before.
        choose("welcome");
        service->loadUseWithRestoredPage();
        ASSERT_TRUE(host.useWithRestored);
        EXPECT_EQ(host.useWithRestored->rows, row.rows);
        EXPECT_EQ(host.useWithRestored->modelWords, row.words);
        EXPECT_EQ(host.useWithRestored->name, "Nova");
        EXPECT_EQ(host.setupPages.back(), "use-with-restored");
        // The restore is still under way until its closing page.
        EXPECT_TRUE(service->state().pendingRestoreArchive);
    }
}

}  // namespace
}  // namespace jev
