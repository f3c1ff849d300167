// The ask panel in the gtk backend under Xvfb: opened from the tray menu's "Talk to" row on the pointer's monitor,
// a question put in its page and the streamed answer shown; a card's markup drawn in its own frame, whose posts
// are not obeyed; a picture of the panel kept. Xvfb has no compositor: the panel is the card-sized window.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "app/files.h"
#include "app/log.h"
#include "app/support_files.h"
#include "ask/ask_anywhere.h"
#include "support/runtime_server.h"
#include "windowed_app.h"
#include "x_desktop.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The value of an expression in the ask page, as text ("" for none or no answer).
std::string pageText(WebView& view, const std::string& expression) {
    std::optional<ScriptResult> result;
    view.evaluate("(function () { var v = " + expression + "; return v == null ? '' : String(v); })()",
                  [&](const ScriptResult& r) { result = r; });
    pumpMainUntil([&] { return result.has_value(); }, 20s);
    if (!result || !result->ok) return "";
    const Json value = Json::parse(result->json, nullptr, false);
    return value.is_string() ? value.get<std::string>() : "";
}

bool glassLaid(AskAnywhere& ask) {
    for (const auto& v : ask.panel().glass().views)
        if (!v.hidden) return true;
    return false;
}

TEST(GtkAskPanel, OpensFromTheTalkRowTakesAQuestionAndShowsTheStreamedAnswer) {
    JEV_REQUIRE_DISPLAY();
    RuntimeServer server;
    WindowedApp w;
    w.app->supportFiles().setDeployDir(server.deployDir());
    const auto seeded = server.request("POST", "/__test__/state",
                                       Json{{"memories", {{{"title", "Mira teaches piano on Tuesdays"}, {"content", "At five, bring the Czerny book."}}}}}.dump(),
                                       server.testHeaders());
    ASSERT_EQ(seeded.status, 200) << seeded.body;
    std::filesystem::create_directories(w.app->supportFiles().applicationSupportURL());
    auto& ask = dynamic_cast<AskAnywhere&>(w.app->ask());
    LogCapture log;
    w.run([&] {
        // The tray menu's row, as the menu runs it.
        const auto opened = std::chrono::steady_clock::now();
        ASSERT_TRUE(w.shell->statusItem().perform({"talkToJev", "talkToJev", ""}));
        ASSERT_NE(ask.panel().window(), nullptr);
        ASSERT_TRUE(pumpMainUntil([&] { return glassLaid(ask); }, 30s)) << "the page never laid out its card";
        const double coldMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opened).count();
        WebView& view = *ask.panel().web();

        // On the monitor under the pointer; without a compositor, the card-sized window.
        const auto monitor = chooseMonitor(w.platform->screens->monitors(), w.platform->screens->pointer());
        ASSERT_TRUE(monitor.has_value());
        EXPECT_FALSE(ask.panel().window()->supportsTransparency());
        EXPECT_EQ(ask.panel().window()->frame(), askPanelFrame(*monitor, false));
        EXPECT_TRUE(ask.panel().window()->isVisible());
        EXPECT_EQ(pageText(view, "document.getElementById('title').textContent"), "Ask Jev");

        // A question typed into the page and sent as the operator's Enter sends it.
        pageText(view, "(function(){var q=document.getElementById('question');q.focus();q.value='When is piano?';"
                       "q.dispatchEvent(new KeyboardEvent('keydown',{key:'Enter',bubbles:true}));return 1})()");
        ASSERT_TRUE(pumpMainUntil([&] { return pageText(view, "document.getElementById('answer').textContent").find("Mira teaches piano") != std::string::npos; }, 60s))
            << pageText(view, "document.getElementById('convo').innerText");
        EXPECT_NE(pageText(view, "document.getElementById('steps').textContent").find("Found 1 memory"), std::string::npos);

        // A card whose markup tries to talk to the application: drawn in its sandboxed frame, never obeyed.
        const auto scripted = server.request(
            "POST", "/__test__/converse",
            Json{{"script", {{"lines", {R"(data: {"type":"tool_end","tool":"notes","widget":{"tool":"notes","uri":"card/1"}})",
                                         R"(data: {"type":"done","reply":"Here is the card."})"}}}}}.dump(),
            server.testHeaders());
        ASSERT_EQ(scripted.status, 200);
        const std::string card =
            "<p id=c>A card</p><script>try{window.webkit.messageHandlers.ask.postMessage({type:'trace',text:'from the card'});"
            "window.webkit.messageHandlers.ask.postMessage({type:'copy',text:'from the card'})}catch(e){document.getElementById('c').textContent='no bridge'}</script>";
        server.control({{"faults", {{{"path", "/jev/cards/widget"}, {"status", 200}, {"body", Json{{"html", card}, {"csp", Json::object()}}.dump()}}}}});
        pageText(view, "(function(){var q=document.getElementById('question');q.value='Show the card';"
                       "document.getElementById('ask').requestSubmit();return 1})()");
        ASSERT_TRUE(pumpMainUntil([&] { return pageText(view, "document.querySelectorAll('#cards iframe').length") == "1"; }, 60s));
        EXPECT_EQ(pageText(view, "document.querySelector('#cards iframe').getAttribute('sandbox')"), "allow-scripts");
        pumpMainUntil([] { return false; }, 1500ms);  // the card's script has run by now
        const std::string trace = readFile(w.app->supportFiles().applicationSupportURL() / "ask-anywhere.log").value_or("");
        EXPECT_EQ(trace.find("from the card"), std::string::npos) << trace;

        // A picture for the reader of the run.
        const auto png = testOutputDir() / "ask-panel-card.png";
        std::filesystem::remove(png);
        std::optional<bool> written;
        gtkSnapshotPNG(view, png, [&](bool ok) { written = ok; });
        ASSERT_TRUE(pumpMainUntil([&] { return written.has_value(); }, 20s));
        EXPECT_TRUE(*written);

        // Closed from the page, and shown again: the page is not loaded again.
        pageText(view, "(function(){document.getElementById('close').click();return 1})()");
        ASSERT_TRUE(pumpMainUntil([&] { return !ask.panel().window()->isVisible(); }, 20s));
        const auto again = std::chrono::steady_clock::now();
        ask.showFromMenu();
        ASSERT_TRUE(pumpMainUntil([&] { return glassLaid(ask) && pageText(view, "document.getElementById('card').hidden") == "false"; }, 20s));
        const double warmMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - again).count();
        std::printf("[ask-panel] first show %.0f ms cold, %.0f ms warm\n", coldMs, warmMs);
    });
}

}  // namespace
}  // namespace jev::test

namespace jev::test {
namespace {

// With a compositing manager on a desktop of the test's own: the panel covers the whole monitor, transparent, and
// still takes the question and shows the answer. Skipped where no compositing manager (xcompmgr) is installed.
TEST(GtkAskPanel, OverACompositorThePanelCoversTheMonitorTransparently) {
    JEV_REQUIRE_DISPLAY();
    if (::access("/usr/bin/xcompmgr", X_OK) != 0) GTEST_SKIP() << "no compositing manager installed";
    XDesktop desktop;
    if (!desktop.ready()) GTEST_SKIP() << desktop.whyNot();
    desktop.makeDefault();
    const pid_t compositor = ::fork();
    if (compositor == 0) {
        ::setenv("DISPLAY", desktop.display().c_str(), 1);
        ::execl("/usr/bin/xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(compositor, 0);
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{compositor};
    ASSERT_TRUE(pumpMainUntil([] { return gdk_screen_is_composited(gdk_screen_get_default()); }, 20s))
        << "the compositing manager did not start";

    RuntimeServer server;
    WindowedApp w;
    w.app->supportFiles().setDeployDir(server.deployDir());
    auto& ask = dynamic_cast<AskAnywhere&>(w.app->ask());
    w.run([&] {
        ASSERT_TRUE(w.shell->statusItem().perform({"talkToJev", "talkToJev", ""}));
        ASSERT_TRUE(pumpMainUntil([&] { return glassLaid(ask); }, 30s));
        const auto monitor = chooseMonitor(w.platform->screens->monitors(), w.platform->screens->pointer());
        ASSERT_TRUE(monitor.has_value());
        EXPECT_TRUE(ask.panel().window()->supportsTransparency());
        EXPECT_EQ(ask.panel().window()->frame(), monitor->frame);
        WebView& view = *ask.panel().web();
        EXPECT_EQ(pageText(view, "document.documentElement.dataset.panel"), "monitor");
        pageText(view, "(function(){var q=document.getElementById('question');q.value='Anything about piano?';"
                       "document.getElementById('ask').requestSubmit();return 1})()");
        ASSERT_TRUE(pumpMainUntil([&] { return !pageText(view, "document.getElementById('answer').textContent").empty(); }, 60s));
        const auto png = testOutputDir() / "ask-panel-composited.png";
        std::filesystem::remove(png);
        std::optional<bool> written;
        gtkSnapshotPNG(view, png, [&](bool ok) { written = ok; });
        ASSERT_TRUE(pumpMainUntil([&] { return written.has_value(); }, 20s));
        EXPECT_TRUE(*written);
    });
}

}  // namespace
}  // namespace jev::test
