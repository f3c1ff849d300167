// The ask panel and its page bridge over the headless platform: where it opens, the open payload waiting for the
// page, the page's messages, the glass, the trace log and the hand-over of a citation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "app/files.h"
#include "app/log.h"
#include "app/support_files.h"
#include "ask_panel_rig.h"
#include "shell/citations.h"
#include "shell/shell.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

const Monitor kFirst{"first", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true};
const Monitor kSecond{"second", {1920, 0, 1280, 1024}, {1920, 24, 1280, 1000}, false};

void twoMonitorsPointerOnSecond(HeadlessScript& s) {
    s.monitors = {kFirst, kSecond};
    s.pointer = Point{2500, 300};
}

TEST(AskPanel, TheMenuRowOpensOnThePointersMonitorAsTheShortcutDoes) {
    AskRig r(twoMonitorsPointerOnSecond);
    r.ask->showFromMenu();
    ASSERT_NE(r.window(), nullptr);
    EXPECT_EQ(r.window()->frame(), kSecond.frame);  // composited: the whole monitor
    EXPECT_TRUE(r.window()->isVisible());
    // The tray tells no frame on Linux: the shortcut's origin and no `from`, until the page is ready.
    ASSERT_TRUE(r.ask->panel().pendingOpen().has_value());
    EXPECT_EQ(*r.ask->panel().pendingOpen(),
              R"(window.jevAsk && window.jevAsk.open({"name":"Jev","origin":"shortcut"}))");
    EXPECT_TRUE(r.calls("open").empty());
    // The panel's page is the bundled one, on a transparent view.
    pumpMainPending();
    EXPECT_NE(r.web()->html().find("window.jevAsk"), std::string::npos);
    EXPECT_TRUE(r.web()->options().transparentBackground);
}

TEST(AskPanel, WithoutACompositorTheCardSizedPanelMovesWithThePointer) {
    AskRig r([](HeadlessScript& s) {
        twoMonitorsPointerOnSecond(s);
        s.composited = false;
    });
    r.show(AskOrigin::shortcut());
    EXPECT_EQ(r.window()->frame(), askPanelFrame(kSecond, false));
    EXPECT_FALSE(r.web()->options().transparentBackground);
    EXPECT_NE(r.web()->html().find("data-panel=\"card\""), std::string::npos);
    r.f.script.pointer = Point{10, 10};
    r.show(AskOrigin::shortcut());
    EXPECT_EQ(r.window()->frame(), askPanelFrame(kFirst, false));  // one panel, moved
}

TEST(AskPanel, OnlyTheLastOpeningBeforeReadyRunsAndOnlyOnce) {
    AskRig r(twoMonitorsPointerOnSecond);
    r.show(AskOrigin::shortcut());
    r.show(AskOrigin::selection("the words", "Firefox", false));
    EXPECT_TRUE(r.calls("open").empty());
    r.post(R"({"type":"ready"})");
    ASSERT_EQ(r.calls("open").size(), 1u);
    const Json opened = Json::parse(r.calls("open")[0]);
    EXPECT_EQ(opened["origin"], "selection");
    EXPECT_EQ(opened["point"], (Json{{"x", 580.0}, {"y", 300.0}}));
    EXPECT_FALSE(r.ask->panel().pendingOpen().has_value());
    // A second ready finds nothing waiting; a later opening goes to the ready page at once.
    r.post(R"({"type":"ready"})");
    EXPECT_EQ(r.calls("open").size(), 1u);
    r.show(AskOrigin::shortcut());
    EXPECT_EQ(r.calls("open").size(), 2u);
}

TEST(AskPanel, MessagesThePageSends) {
    AskRig r;
    r.show(AskOrigin::fileAct("/tmp/folder/notes.txt", "confirmKeep"));
    auto& clipboard = dynamic_cast<HeadlessClipboard&>(*r.f.platform->clipboard);
    const auto trace = r.f.support() / "ask-anywhere.log";
    std::filesystem::create_directories(r.f.support());
    LogCapture log;

    // Bodies that are no message are ignored without a trace of them.
    for (const char* body : {"[]", "\"ready\"", "{}", R"({"type":5})", R"({"type":["copy"]})", R"({"type":"shout"})", "not json"}) {
        SCOPED_TRACE(body);
        r.post(body);
        EXPECT_FALSE(r.ask->panel().pageReady());
        EXPECT_EQ(clipboard.text(), "");
        EXPECT_FALSE(std::filesystem::exists(trace));
    }

    // copy: the text, or an empty text without one.
    r.post(R"({"type":"copy","text":"the answer"})");
    EXPECT_EQ(clipboard.text(), "the answer");
    EXPECT_FALSE(clipboard.secret());
    r.post(R"({"type":"copy","text":12})");
    EXPECT_EQ(clipboard.text(), "");

    // trace: an empty text writes nothing; a text becomes one timed line.
    r.post(R"({"type":"trace","text":""})");
    r.post(R"({"type":"trace"})");
    EXPECT_FALSE(std::filesystem::exists(trace));
    r.post(R"({"type":"trace","text":"card drawn"})");
    r.post(R"({"type":"trace","text":"second"})");
    const std::string written = readFile(trace).value_or("");
    EXPECT_TRUE(std::regex_match(written, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ card drawn\n\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ second\n)")))
        << written;

    // keep: the file of the last file origin (which is not there: the page hears that it could not be read).
    r.post(R"({"type":"keep"})");
    pumpMainUntil([&] { return !r.calls("kept").empty(); }, std::chrono::seconds(60));
    ASSERT_FALSE(r.calls("kept").empty());
    EXPECT_EQ(nlohmann::json::parse(r.calls("kept").back()),
              (nlohmann::json{{"text", "Jev could not read that file."}, {"done", false}}));
    EXPECT_EQ(r.ask->panel().currentFile(), std::filesystem::path("/tmp/folder/notes.txt"));

    // closed: no glass, panel out.
    r.post(R"({"type":"glass","shapes":[{"x":10,"y":20,"w":300,"h":200,"r":20}]})");
    EXPECT_EQ(r.window()->glass().size(), 1u);
    EXPECT_EQ(r.window()->inputShapes(), (std::vector<Rect>{{10, 20, 300, 200}}));
    r.post(R"({"type":"closed"})");
    EXPECT_FALSE(r.window()->isVisible());
    EXPECT_TRUE(r.window()->glass().empty());
}

TEST(AskPanel, KeepBeforeAnyFileDoesNothing) {
    AskRig r;
    r.show(AskOrigin::shortcut());
    LogCapture log;
    r.post(R"({"type":"keep"})");
    EXPECT_FALSE(log.contains("keeping"));
    EXPECT_FALSE(r.ask->panel().currentFile().has_value());
}

TEST(AskPanel, OnlyThePanelsOwnPageInItsMainFrameIsHeard) {
    AskRig r;
    r.show(AskOrigin::shortcut());
    auto& clipboard = dynamic_cast<HeadlessClipboard&>(*r.f.platform->clipboard);
    LogCapture log;
    r.post(R"({"type":"copy","text":"from a card"})", /*mainFrame=*/false);
    r.post(R"({"type":"copy","text":"from elsewhere"})", true, "http://127.0.0.1:9/evil");
    r.post(R"({"type":"ready"})", false);
    EXPECT_EQ(clipboard.text(), "");
    EXPECT_FALSE(r.ask->panel().pageReady());
    EXPECT_EQ(log.count("[ask-anywhere] a message not from the panel's own page was ignored"), 3u);
    // Once loaded, the view goes nowhere else; the cards' own frames may load.
    NavigationAction away;
    away.uri = "https://example.com/";
    EXPECT_EQ(r.web()->navigate(away), NavigationDecision::cancel);
    NavigationAction card;
    card.uri = "about:srcdoc";
    EXPECT_EQ(r.web()->navigate(card), NavigationDecision::allow);
    card.isNewWindow = true;
    EXPECT_EQ(r.web()->navigate(card), NavigationDecision::cancel);
}

TEST(AskPanel, GlassFollowsTheShapesAndOnlyOverACompositorShapesTheClicks) {
    for (const bool composited : {true, false}) {
        SCOPED_TRACE(composited);
        AskRig r([composited](HeadlessScript& s) { s.composited = composited; });
        r.show(AskOrigin::shortcut());
        r.post(R"({"type":"glass","shapes":[{"x":1,"y":2,"w":100,"h":50,"r":80},{"x":5,"y":5,"w":28,"h":28,"r":14,"orb":true},{"x":9,"y":9,"w":28,"h":28,"orb":true}]})");
        const auto glass = r.window()->glass();
        ASSERT_EQ(glass.size(), 2u);  // one card, one orb; the second orb gets none
        EXPECT_EQ(glass[0].radius, 25);
        EXPECT_TRUE(glass[1].orb);
        EXPECT_EQ(r.window()->inputShapes().size(), composited ? 2u : 0u);
        r.post(R"({"type":"glass","shapes":"none"})");
        EXPECT_TRUE(r.window()->glass().empty());
        EXPECT_EQ(r.ask->panel().glass().views.size(), 1u);  // pooled, not destroyed
    }
}

TEST(AskPanel, ACitationOpensInTheCompactWindowUnlessTheTermsWait) {
    const std::string route = LanternCite::route("jevdomo://memory/42").value_or("");
    ASSERT_FALSE(route.empty());
    {
        AskRig r;
        r.show(AskOrigin::shortcut());
        LogCapture log;
        r.post(R"({"type":"cite","ref":"42"})");
        EXPECT_FALSE(r.window()->isVisible());
        EXPECT_TRUE(log.contains("[lantern] cite " + route));
        EXPECT_EQ(dynamic_cast<Shell&>(r.f.app->shell()).compact().pendingLanternCite(), std::optional<std::string>(route));
    }
    {
        AskRig r;
        r.f.app->supportFiles().setMcpToken("token");
        r.f.app->supportFiles().setOnboardingComplete(true);
        r.show(AskOrigin::shortcut());
        r.post(R"({"type":"cite","ref":"42"})");
        EXPECT_FALSE(dynamic_cast<Shell&>(r.f.app->shell()).compact().pendingLanternCite().has_value());
    }
    {
        // A reference no citation route understands: the panel hides, nothing else.
        AskRig r;
        r.show(AskOrigin::shortcut());
        LogCapture log;
        r.post(R"({"type":"cite","ref":"a b/<c>"})");
        EXPECT_FALSE(r.window()->isVisible());
        EXPECT_FALSE(log.contains("[lantern] cite"));
    }
}

TEST(AskPanel, TheMenusTalkRowReachesThePanel) {
    AskRig r;
    auto& shell = dynamic_cast<Shell&>(r.f.app->shell());
    EXPECT_TRUE(shell.statusItem().perform({"talkToJev", "talkToJev", ""}));
    ASSERT_NE(r.window(), nullptr);
    EXPECT_TRUE(r.window()->isVisible());
}

}  // namespace
}  // namespace jev::test
