// The conversation chooser in a real web view over a real main window: the rows of the bundled page (a title that
// spells "</script>" stays text), the page's "continue" closing it with only or everything, and its trust: a
// sub-frame's answer is refused and nothing navigates once the page has loaded.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "gtk_world.h"
#include "history/conversation_chooser.h"
#include "pages/conversation_chooser_page.h"
#include "pages/page_assembly.h"
#include "platform/web_view.h"
#include "platform/windows.h"
#include "support/test_paths.h"

using Json = nlohmann::json;

namespace jev::test {
namespace {

using Kind = ConversationChoice::Kind;

// The trailing slash makes this a folder address. Pages here are loaded from a string under it,
// and the navigation test expects the view to report exactly this address.
const std::string kBase = std::string("file://") + JEV_TEST_RESOURCES_DIR + "/";

// Put into the page as markup, the first title would end an inline script early and create a real
// b element, which the first test looks for.
const std::vector<WebChatExportSelection::Conversation> kRows = {
    {"0:0", "</script><b>bold</b>", "2024-01-02", 3}, {"0:1", "two", "", 1}, {"0:2", "three", "", 0}};
// The keys the chooser is told it listed. An answer is measured against this set, so it has to
// stay in step with the first field of kRows: all three keys count as everything, two of them as
// only.
const std::set<std::string> kListed = {"0:0", "0:1", "0:2"};

// Makes the asynchronous evaluate synchronous by pumping the main loop until the callback has run;
// blocking instead would keep the callback from ever arriving. Gives null when no result came or
// the script failed, and a discarded value, not an exception, when the result does not parse.
// Neither equals true, so polling callers read both as not ready yet.
Json eval(WebView& view, const std::string& script) {
    std::optional<ScriptResult> result;
    view.evaluate(script, [&](const ScriptResult& r) { result = r; });
    pumpMainUntil([&] { return result.has_value(); });
    if (!result || !result->ok) return nullptr;
    return Json::parse(result->json, nullptr, false);
}

// Finds a visible toplevel by its exact title, or null. A hidden window still in GTK's list does
// not count, so a closed sheet is not mistaken for an open one. The pointer is borrowed and is
// good only while the window lives.
GtkWindow* toplevelTitled(const std::string& title) {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = all; l; l = l->next) {
        // A window without a title gives null here, which must not reach the string comparison.
        const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
        if (t && title == t && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WINDOW(l->data);
    }
    g_list_free(all);
    return found;
}

// Shows a chooser over `host` and waits until its page holds its rows.
ConversationChooser& showChooser(MainWindow* host, WindowSystem& windows, const std::string& html,
                                 std::optional<ConversationChoice>& answer, const std::string& ready) {
    // The callback writes through a reference, so the caller's answer has to outlive the chooser.
    auto chooser = std::make_unique<ConversationChooser>(windows, host, html, kBase, kListed,
                                                         [&answer](const ConversationChoice& c) { answer = c; });
    // Taken before the move, which leaves the unique_ptr empty. Callers must not use the returned
    // reference once the chooser has answered and closed.
    ConversationChooser& shown = *chooser;
    ConversationChooser::show(std::move(chooser));
    // EXPECT, since ASSERT needs a function returning void; a page that never gets ready is
    // recorded and the caller goes on.
    EXPECT_TRUE(pumpMainUntil([&] { return eval(shown.web(), ready) == Json(true); }));
    return shown;
}

TEST(GtkConversationChooser, ShowsItsRowsAsTextAndContinuesWithOnlyOrEverything) {
    JEV_REQUIRE_DISPLAY();
    GtkWorld world;
    world.run([&] {
        Page host(world);
        const std::string text = PageAssembly::bundledText(JEV_TEST_RESOURCES_DIR, "choose-conversations", "html");
        // The bundled page must still carry the marker; otherwise a missing list would only show
        // later as a wait that runs out.
        ASSERT_NE(text.find("__JEV_CONVERSATIONS__"), std::string::npos);
        const std::string html = Pages::conversationChooserPage({"Ava", kRows}, text);
        const std::string ready = "document.querySelectorAll('#rows li').length === 3";
        // Everything is expected with an empty key list, only with the keys themselves. In the
        // third case x:y is not in kListed and is dropped, which leaves two of the three listed
        // keys and so only, not everything.
        struct Case {
            const char* what;
            const char* script;
            ConversationChoice expected;
        } cases[] = {
            {"all ticked", "document.getElementById('continue').click(); true", {Kind::everything, {}}},
            {"one unticked",
             "document.querySelector('input[value=\"0:1\"]').click(); document.getElementById('continue').click(); true",
             {Kind::only, {"0:0", "0:2"}}},
            {"keys the page made up",
             "window.webkit.messageHandlers.jevChoose.postMessage({action: 'continue', keys: ['0:0', '0:1', 'x:y']}); true",
             {Kind::only, {"0:0", "0:1"}}},
            {"cancel", "document.getElementById('cancel').click(); true", {Kind::cancelled, {}}},
        };
        // An answer closes the chooser, so each case opens a fresh one with an answer of its own.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::optional<ConversationChoice> answer;
            ConversationChooser& chooser = showChooser(host.window.get(), *world.gui.windows, html, answer, ready);
            GtkWindow* sheet = toplevelTitled("Choose conversations");
            ASSERT_TRUE(sheet);
            EXPECT_FALSE(gtk_window_get_deletable(sheet));
            int width = 0, height = 0;
            gtk_window_get_default_size(sheet, &width, &height);
            EXPECT_EQ(width, 720);
            EXPECT_EQ(height, 640);
            // Parsed as markup, the title would read just "bold" here; the next check confirms
            // that no b element was made.
            EXPECT_EQ(eval(chooser.web(), "document.querySelector('#rows .title').textContent"), "</script><b>bold</b>");
            EXPECT_EQ(eval(chooser.web(), "document.querySelectorAll('#rows b').length"), 0);
            EXPECT_EQ(eval(chooser.web(), "document.querySelector('h1').textContent"), "Which conversations may Ava read?");
            // The answer closes the sheet and its view: the script's own result never comes back.
            chooser.web().evaluate(c.script);
            ASSERT_TRUE(pumpMainUntil([&] { return answer.has_value(); }));
            EXPECT_EQ(*answer, c.expected);
            EXPECT_EQ(ConversationChooser::current(), nullptr);
            EXPECT_FALSE(toplevelTitled("Choose conversations"));
        }
    });
}

// The contrast ratio (WCAG 2) of the element's text against what it is drawn on: its own background or, where that
// is transparent, the nearest ancestor's (a translucent one laid over what lies beneath it).
const char* const kContrastOf = R"(function (selector) {
  var el = document.querySelector(selector);
  if (!el) return -1;
  function rgba(text) {
    var m = text.match(/rgba?\(([^)]*)\)/);
    if (!m) return [0, 0, 0, 0];
    var p = m[1].split(',').map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  }
  function over(top, below) {
    var a = top[3] + below[3] * (1 - top[3]);
    if (a === 0) return [0, 0, 0, 0];
    return [0, 1, 2].map(function (i) { return (top[i] * top[3] + below[i] * below[3] * (1 - top[3])) / a; }).concat([a]);
  }
  var layers = [];
  for (var e = el; e; e = e.parentElement) layers.push(rgba(getComputedStyle(e).backgroundColor));
  var ground = [255, 255, 255, 1];  // what the view shows beneath the page
  for (var i = layers.length - 1; i >= 0; i--) ground = over(layers[i], ground);
  var ink = over(rgba(getComputedStyle(el).color), ground);
  function luminance(c) {
    var l = [0, 1, 2].map(function (i) { var v = c[i] / 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
  }
  var a = luminance(ink), b = luminance(ground);
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
})";

TEST(GtkConversationChooser, EveryTextOfThePageIsReadableOnItsGround) {
    JEV_REQUIRE_DISPLAY();
    GtkWorld world;
    world.run([&] {
        Page host(world);
        const std::string text = PageAssembly::bundledText(JEV_TEST_RESOURCES_DIR, "choose-conversations", "html");
        std::optional<ConversationChoice> answer;
        ConversationChooser& chooser = showChooser(host.window.get(), *world.gui.windows, Pages::conversationChooserPage({"Ava", kRows}, text),
                                                   answer, "document.querySelectorAll('#rows li').length === 3");
        for (const char* selector : {"h1", "header p", "#rows .title", "#rows .facts", "#count", "#all", "#cancel",
                                     "#continue", "#filter"}) {
            // The parentheses turn the function into an expression that can be called at once. The
            // selector lands inside single quotes, so it must not contain one.
            const Json ratio = eval(chooser.web(), std::string("(") + kContrastOf + ")('" + selector + "')");
            // Catches a failed script. A selector that matches nothing gives -1, which passes here
            // and fails the ratio below.
            ASSERT_TRUE(ratio.is_number()) << selector;
            // 4.5:1, the least for body text.
            EXPECT_GE(ratio.get<double>(), 4.5) << selector;
        }
        // No button was pressed, so the chooser is closed by hand before the host window and the
        // answer it writes to go out of scope.
        chooser.close({Kind::cancelled, {}});
    });
}

TEST(GtkConversationChooser, RefusesASubFramesAnswerAndEveryNavigation) {
    JEV_REQUIRE_DISPLAY();
    GtkWorld world;
    world.run([&] {
        Page host(world);
        // A small page stands in for the bundled one. Its frame posts all three listed keys as it
        // loads, so a chooser that accepted them would have an answer without any click.
        const std::string html = R"(<!doctype html><title>Chooser</title><body>
<a id="away" href="https://example.com/">away</a>
<iframe srcdoc="<script>window.webkit.messageHandlers.jevChoose.postMessage({action: 'continue', keys: ['0:0', '0:1', '0:2']});
window.loadedInside = true;</script>"></iframe>
</body>)";
        std::optional<ConversationChoice> answer;
        // The frame sets loadedInside after its postMessage, so once this holds the frame's answer
        // has already been sent.
        ConversationChooser& chooser = showChooser(host.window.get(), *world.gui.windows, html, answer,
                                                   "document.readyState === 'complete' && !!document.querySelector('iframe').contentWindow.loadedInside");
        const std::string address = chooser.web().currentURI();
        EXPECT_EQ(address, kBase);
        // Three ways out: a followed link, an address set by script, and a new window.
        for (const char* away : {"document.getElementById('away').click(); true", "location.href = 'file:///etc/'; true",
                                 "window.open('https://example.com/'); true"}) {
            eval(chooser.web(), away);
        }
        // Time for a refused answer or a navigation to show.
        pumpMainUntil([] { return false; }, std::chrono::milliseconds(800));
        EXPECT_FALSE(answer.has_value());
        EXPECT_EQ(chooser.web().currentURI(), address);
        EXPECT_EQ(eval(chooser.web(), "document.title"), "Chooser");

        // The same handler takes an answer from the main frame, which shows that the earlier
        // silence was a refusal and not a dead handler. The result is not awaited, because the
        // answer closes the view.
        chooser.web().evaluate("window.webkit.messageHandlers.jevChoose.postMessage({action: 'cancel'}); true");
        ASSERT_TRUE(pumpMainUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer->kind, Kind::cancelled);
    });
}

}  // namespace
}  // namespace jev::test
