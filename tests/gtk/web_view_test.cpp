// The gtk backend end to end: a real window with a WebKitGTK view on the Xvfb display, driven the way the
// application drives it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>

#include "gtk_world.h"
#include "platform/log.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev::test {
namespace {

std::string fileBase(const TempDir& dir) { return "file://" + dir.path().string() + "/"; }

class GtkWebViewTest : public ::testing::Test {
protected:
    void SetUp() override { JEV_REQUIRE_DISPLAY(); }
    TempDir dir{"gtkview"};
};

TEST_F(GtkWebViewTest, WindowShowsPagePaintsItAndWritesScreenshot) {
    GtkWorld world;
    const int status = world.run([&] {
        Page page(world, {900, 640});
        bool painted = false;
        gtkOnFirstPaint(*page.view, [&] { painted = true; });
        ASSERT_TRUE(page.loadHTML("<!doctype html><title>Welcome</title>"
                                  "<body style='background:#1f6feb;color:white;font:32px sans-serif'>"
                                  "<h1>Welcome to Jev</h1><button>Start</button></body>",
                                  fileBase(dir)))
            << (page.failed.empty() ? "" : page.failed.front());
        EXPECT_EQ(page.finished.back(), fileBase(dir));
        EXPECT_EQ(page.view->currentURI(), fileBase(dir));
        EXPECT_TRUE(pumpMainUntil([&] { return painted; })) << "the page was never drawn";
        EXPECT_TRUE(page.window->isVisibleOnScreen());
        EXPECT_EQ(page.eval("document.title").json, "\"Welcome\"");

        const fs::path png = testOutputDir() / "main-window.png";
        fs::remove(png);
        std::optional<bool> written;
        gtkSnapshotPNG(*page.view, png, [&](bool ok) { written = ok; });
        ASSERT_TRUE(pumpMainUntil([&] { return written.has_value(); }));
        ASSERT_TRUE(*written);
        std::ifstream in(png, std::ios::binary);
        std::string head(8, '\0');
        in.read(head.data(), 8);
        EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_GT(fs::file_size(png), 1000u);  // a blank surface compresses to far less

        // Closing hides the window; it lives on and comes back.
        page.window->hide();
        EXPECT_FALSE(page.window->isVisibleOnScreen());
        page.window->present();
        EXPECT_TRUE(page.window->isVisibleOnScreen());
    });
    EXPECT_EQ(status, 0);
}

// The bridge: what the top document posts arrives as the main frame's, with the page's address; what any
// sub-frame posts (same-origin srcdoc, opaque data: frame, or a forged envelope) never does.
TEST_F(GtkWebViewTest, MessagesAreMarkedByTheFrameThatPosted) {
    GtkWorld world;
    world.run([&] {
        Page page(world);
        std::vector<ScriptMessage> messages;
        page.view->addScriptMessageHandler("jev", [&](const ScriptMessage& m) { messages.push_back(m); });
        const std::string html = R"(<!doctype html><title>Bridge</title><body>
<script>window.webkit.messageHandlers.jev.postMessage({action: "hello", n: 1});</script>
<iframe srcdoc="<script>window.webkit.messageHandlers.jev.postMessage({action: 'fromSrcdoc'});</script>"></iframe>
<iframe src="data:text/html,<script>window.webkit.messageHandlers.jev.postMessage({action: 'fromData'});
window.webkit.messageHandlers.jev.postMessage({__jevFrameSecret: 'guess', href: 'file:///', body: {action: 'forged'}});</script>"></iframe>
</body>)";
        ASSERT_TRUE(page.loadHTML(html, fileBase(dir)));
        ASSERT_TRUE(pumpMainUntil([&] { return messages.size() >= 4; })) << messages.size() << " messages";

        int mainFrame = 0;
        for (const auto& m : messages) {
            const Json body = Json::parse(m.bodyJson, nullptr, false);
            SCOPED_TRACE(m.bodyJson);
            EXPECT_EQ(m.handler, "jev");
            EXPECT_EQ(m.pageURI, fileBase(dir));
            if (body.value("action", "") == "hello") {
                ++mainFrame;
                EXPECT_TRUE(m.isMainFrame);
                EXPECT_EQ(body, (Json{{"action", "hello"}, {"n", 1}}));
                EXPECT_EQ(m.frameURI, fileBase(dir));
                EXPECT_EQ(m.origin.protocol, "file");
            } else {
                EXPECT_FALSE(m.isMainFrame);
                EXPECT_TRUE(m.frameURI.empty());
            }
        }
        EXPECT_EQ(mainFrame, 1);

        // A message posted later by the page's own script is still the main frame's.
        messages.clear();
        page.eval("window.webkit.messageHandlers.jev.postMessage({action: 'later'}); true");
        ASSERT_TRUE(pumpMainUntil([&] { return !messages.empty(); }));
        EXPECT_TRUE(messages.front().isMainFrame);

        // A handler added after the page loaded signs the page's messages too.
        std::vector<ScriptMessage> other;
        page.view->addScriptMessageHandler("ask", [&](const ScriptMessage& m) { other.push_back(m); });
        page.eval("window.webkit.messageHandlers.ask.postMessage('x'); true");
        ASSERT_TRUE(pumpMainUntil([&] { return !other.empty(); }));
        EXPECT_TRUE(other.front().isMainFrame);
        EXPECT_EQ(other.front().bodyJson, "\"x\"");
    });
}

// The page sends nothing for a while and works hard meanwhile: its garbage collector runs, and a message posted
// afterwards must still come signed as the main frame's (WebKit remakes a handler object nothing holds).
TEST_F(GtkWebViewTest, MessagesStaySignedAfterThePageCollectsItsGarbage) {
    GtkWorld world;
    world.run([&] {
        Page page(world);
        std::vector<ScriptMessage> messages;
        page.view->addScriptMessageHandler("jev", [&](const ScriptMessage& m) { messages.push_back(m); });
        ASSERT_TRUE(page.loadHTML("<!doctype html><title>Busy</title><body>quiet</body>", fileBase(dir)));
        page.eval("(function () { var keep = 0; for (var i = 0; i < 400; i++) { var a = new Array(50000).fill(i); "
                  "keep += a.length; } return keep; })()");
        page.eval("window.webkit.messageHandlers.jev.postMessage({action: 'afterWork'}); true");
        ASSERT_TRUE(pumpMainUntil([&] { return !messages.empty(); }));
        EXPECT_TRUE(messages.front().isMainFrame);
        EXPECT_EQ(messages.front().frameURI, fileBase(dir));
    });
}

TEST_F(GtkWebViewTest, ScriptsAnswerWithThePagesValues) {
    GtkWorld world;
    world.run([&] {
        Page page(world);
        ASSERT_TRUE(page.loadHTML("<!doctype html><script>window.jevAnswer = function (x) {"
                                  " return {got: x, doubled: x * 2, text: 'a\\u2028b'}; };"
                                  "window.jevLater = function () { return new Promise(r => setTimeout(() => r('done'), 10)); };"
                                  "</script>",
                                  fileBase(dir)));
        const ScriptResult answer = page.eval("window.jevAnswer(" + Json(21).dump() + ")");
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(Json::parse(answer.json), (Json{{"got", 21}, {"doubled", 42}, {"text", "a\u2028b"}}));

        EXPECT_EQ(page.eval("undefined").json, "null");
        const ScriptResult thrown = page.eval("window.jevMissing()");
        EXPECT_FALSE(thrown.ok);
        EXPECT_FALSE(thrown.error.empty());

        std::optional<ScriptResult> awaited;
        page.view->callAsync("return await window.jevLater();", [&](const ScriptResult& r) { awaited = r; });
        ASSERT_TRUE(pumpMainUntil([&] { return awaited.has_value(); }));
        EXPECT_TRUE(awaited->ok) << awaited->error;
        EXPECT_EQ(awaited->json, "\"done\"");
    });
}

// A user style sheet reaches every page loaded after it, frames included, and its !important custom properties hold
// over those the page's own :root rule gives, wherever the page's sheet stands; its plain ones do not.
TEST_F(GtkWebViewTest, AUserStyleSheetsImportantPropertiesHoldOverThePagesOwn) {
    GtkWorld world;
    world.run([&] {
        Page page(world);
        page.view->addUserStyleSheet(":root {--jev-font-body: 'Here Sans', sans-serif !important; --jev-plain: user;}");
        ASSERT_TRUE(page.loadHTML("<!doctype html><title>Tokens</title>"
                                  "<style>:root {--jev-font-body: 'Nowhere Sans', serif; --jev-plain: page;}</style>"
                                  "<iframe srcdoc=\"<style>:root {--jev-font-body: 'Nowhere Mono', serif;}</style>\"></iframe>",
                                  fileBase(dir)));
        // The value as the engine gives it back (it may write the quotes its own way), quotes left out.
        auto read = [&](const std::string& document, const std::string& name) {
            std::string value = Json::parse(page.eval("getComputedStyle(" + document +
                                                      ".documentElement).getPropertyValue('" + name + "').trim()").json)
                                    .get<std::string>();
            std::erase_if(value, [](char c) { return c == '\'' || c == '"'; });
            return value;
        };
        EXPECT_EQ(read("document", "--jev-font-body"), "Here Sans, sans-serif");
        EXPECT_EQ(read("document", "--jev-plain"), "page");
        ASSERT_TRUE(pumpMainUntil([&] {
            return page.eval("document.querySelector('iframe').contentDocument.readyState").json == "\"complete\"";
        }));
        EXPECT_EQ(read("document.querySelector('iframe').contentDocument", "--jev-font-body"), "Here Sans, sans-serif");
    });
}

// A jevdomo: link is the application's business: the policy hears it, cancels it, and the page stays.
TEST_F(GtkWebViewTest, JevdomoLinkReachesThePolicyAndThePageStays) {
    GtkWorld world;
    world.run([&] {
        Page page(world);
        std::vector<NavigationAction> asked;
        page.view->onNavigation([&](const NavigationAction& action) {
            asked.push_back(action);
            return action.uri.rfind("jevdomo:", 0) == 0 ? NavigationDecision::cancel : NavigationDecision::allow;
        });
        ASSERT_TRUE(page.loadHTML("<!doctype html><title>Links</title>"
                                  "<a id='open' href='jevdomo://open?view=memories'>open</a>"
                                  "<a id='win' href='jevdomo://ask?q=1' target='_blank'>new window</a>",
                                  fileBase(dir)));
        const std::size_t commits = page.committed.size();
        asked.clear();
        page.eval("document.getElementById('open').click(); document.getElementById('win').click(); true");
        ASSERT_TRUE(pumpMainUntil([&] { return asked.size() >= 2; }));
        EXPECT_EQ(asked[0].uri, "jevdomo://open?view=memories");
        EXPECT_FALSE(asked[0].isNewWindow);
        EXPECT_EQ(asked[1].uri, "jevdomo://ask?q=1");
        EXPECT_TRUE(asked[1].isNewWindow);

        // Still the same document: its title answers and nothing committed or failed.
        EXPECT_EQ(page.eval("document.title").json, "\"Links\"");
        EXPECT_EQ(page.view->currentURI(), fileBase(dir));
        EXPECT_EQ(page.committed.size(), commits);
        EXPECT_TRUE(page.failed.empty());
    });
}

// The session cookie goes in through the cookie manager (HttpOnly, never a script); a runtime page loaded
// after that is served as signed in, and the page's scripts cannot read the cookie.
TEST_F(GtkWebViewTest, CookieSignsTheRuntimePageIn) {
    RuntimeServer server;
    const std::string pair = server.login();  // "jev_session=<value>"
    const std::string value = pair.substr(pair.find('=') + 1);
    const std::string ui = "http://127.0.0.1:" + std::to_string(server.apiPort()) + "/ui/";

    GtkWorld world;
    world.run([&] {
        Page page(world);
        // Without the cookie the server refuses.
        page.view->loadURL(ui);
        ASSERT_TRUE(pumpMainUntil([&] { return !page.finished.empty() || !page.failed.empty(); }));
        EXPECT_EQ(page.eval("document.body && document.body.dataset.signedIn === 'true'").json, "false");

        std::optional<bool> added;
        page.view->addCookie("jev_session", value, "127.0.0.1", "/", true, [&](bool ok) { added = ok; });
        ASSERT_TRUE(pumpMainUntil([&] { return added.has_value(); }));
        ASSERT_TRUE(*added);
        const std::size_t before = page.finished.size();
        page.view->loadURL(ui);
        ASSERT_TRUE(pumpMainUntil([&] { return page.finished.size() > before; })) << (page.failed.empty() ? "" : page.failed.back());
        EXPECT_EQ(page.finished.back(), ui);
        EXPECT_EQ(page.eval("document.body.dataset.signedIn").json, "\"true\"");
        EXPECT_EQ(page.eval("document.getElementById('session').textContent").json, "\"Signed in.\"");
        EXPECT_EQ(page.eval("document.cookie.indexOf('jev_session') >= 0").json, "false");
    });
}

// A view without a background of its own shows the under-page colour behind a page that paints none.
TEST_F(GtkWebViewTest, ClearPageShowsTheUnderPageColour) {
    GtkWorld world;
    world.run([&] {
        auto window = world.gui.windows->createMainWindow(MainWindowSpec{"Under page", {400, 300}, std::nullopt});
        window->present();
        WebViewOptions options;
        options.transparentBackground = true;
        options.underPageBackground = "#020617";
        WebView& view = window->createWebView(options);
        bool finished = false;
        view.onLoadFinished([&](const std::string&) { finished = true; });
        bool painted = false;
        gtkOnFirstPaint(view, [&] { painted = true; });
        view.loadHTML("<!doctype html><body style='margin:0;background:transparent'>"
                      "<div style='width:20px;height:20px;background:#ff0000'></div></body>",
                      fileBase(dir));
        ASSERT_TRUE(pumpMainUntil([&] { return finished && painted; }));
        const fs::path png = dir / "under.png";
        std::optional<bool> written;
        gtkSnapshotPNG(view, png, [&](bool ok) { written = ok; });
        ASSERT_TRUE(pumpMainUntil([&] { return written.has_value(); }));
        ASSERT_TRUE(*written);
        cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
        ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
        cairo_surface_flush(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        auto pixel = [&](int x, int y) {
            const auto* p = reinterpret_cast<const std::uint32_t*>(data + y * stride) + x;
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%06x", *p & 0xffffff);  // ARGB32: alpha in the top byte
            return std::string(hex);
        };
        EXPECT_EQ(pixel(10, 10), "#ff0000");
        EXPECT_EQ(pixel(200, 150), "#020617");
        cairo_surface_destroy(image);
    });
}

TEST_F(GtkWebViewTest, LoadFailureIsReportedWithoutAnErrorPage) {
    GtkWorld world;
    world.run([&] {
        Page page(world);
        // A port nothing listens on: the test server's own port after it stopped.
        RuntimeServer server;
        const std::string uri = "http://127.0.0.1:" + std::to_string(server.apiPort()) + "/ui/";
        server.stop();
        page.view->loadURL(uri);
        ASSERT_TRUE(pumpMainUntil([&] { return !page.failed.empty(); }));
        EXPECT_EQ(page.failed.front().rfind(uri, 0), 0u) << page.failed.front();
        EXPECT_TRUE(page.finished.empty());
    });
}

}  // namespace
}  // namespace jev::test
