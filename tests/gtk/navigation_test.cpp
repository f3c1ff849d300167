// Navigation in a real web view: a trusted page follows the application's own links, outside addresses reach
// the desktop's opener only when the operator clicked, other schemes are refused, and a main-frame load of the
// runtime's UI houses the window in the chrome that its address asks for.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "app/log.h"
#include "app/paths.h"
#include "platform/fake/fakes.h"
#include "platform/windows.h"
#include "support/runtime_server.h"
#include "windowed_app.h"

namespace fs = std::filesystem;

namespace jev::test {
namespace {

std::string ownBase() { return "file://" + resourcesDir().string() + "/"; }

// Loads a page of the application's own into the main window and waits until it has finished.
bool showOwnPage(WindowedApp& w, const std::string& body) {
    bool finished = false;
    w.shell->webView()->onLoadFinished([&](const std::string&) { finished = true; });
    w.shell->webView()->loadHTML("<!doctype html><meta charset=\"utf-8\"><body>" + body + "</body>", ownBase());
    const bool ok = pumpMainUntil([&] { return finished; });
    w.shell->webView()->onLoadFinished({});
    return ok;
}

std::string textOf(WindowedApp& w, const std::string& id) {
    const ScriptResult r = w.eval("document.getElementById('" + id + "').textContent");
    if (!r.ok) return "";
    const auto value = nlohmann::json::parse(r.json, nullptr, false);
    return value.is_string() ? value.get<std::string>() : "";
}

TEST(GtkNavigation, TrustedPageFollowsCopyMcp) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    const int status = w.run([&] {
        w.app->supportFiles().setMcpToken("tok-gtk");
        w.app->supportFiles().setDeployDir(w.dir / "deploy");
        fs::create_directories(*w.app->supportFiles().deployDir());
        std::ofstream(*w.app->supportFiles().deployDir() / ".env") << "JEV_DOMO_MCP_PORT=8299\n";
        w.shell->showWindow();
        ASSERT_TRUE(showOwnPage(w, "<p id='mcpCopyNote'></p><a id='copy' href='jevdomo://copy-mcp'>Copy</a>"));
        w.eval("document.getElementById('copy').click(); 1");
        const std::string copied = "Copied. Paste them into your tool's MCP settings.";
        ASSERT_TRUE(pumpMainUntil([&] { return textOf(w, "mcpCopyNote") == copied; })) << textOf(w, "mcpCopyNote");
        // The link never loaded: the same page is still there.
        EXPECT_EQ(w.shell->webView()->currentURI(), ownBase());
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        ASSERT_NE(text, nullptr);
        const std::string clip(text);
        g_free(text);
        EXPECT_NE(clip.find("\"Authorization\": \"Bearer tok-gtk\""), std::string::npos) << clip;
        EXPECT_NE(clip.find("http://127.0.0.1:8299/mcp"), std::string::npos) << clip;
    });
    EXPECT_EQ(status, 0);
}

TEST(GtkNavigation, OutsideLinksGoToTheOpenerAndOtherSchemesAreRefused) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    LogCapture log;
    auto& workspace = dynamic_cast<FakeWorkspace&>(*w.platform->workspace);
    const int status = w.run([&] {
        w.app->supportFiles().setMcpToken("token");
        w.shell->showWindow();
        // The page's own frame load of an outside address is neither shown nor sent to the browser.
        ASSERT_TRUE(showOwnPage(w, "<a id='out' href='https://example.com/page'>out</a>"
                                   "<a id='mail' href='mailto:someone@example.com'>mail</a>"
                                   "<iframe src='https://example.com/framed'></iframe>"));
        ASSERT_TRUE(pumpMainUntil([&] { return log.contains("https://example.com/framed"); }));
        EXPECT_TRUE(log.contains(
            "[nav] kept a navigation the operator did not start out of the browser: https://example.com/framed"));
        EXPECT_FALSE(workspace.called("example.com/framed"));

        // The operator's click on an outside link: the opener gets it, the page stays.
        w.eval("document.getElementById('out').click(); 1");
        ASSERT_TRUE(pumpMainUntil([&] { return workspace.called("openURL https://example.com/page"); }))
            << "calls: " << workspace.calls().size();
        EXPECT_EQ(w.shell->webView()->currentURI(), ownBase());

        // mailto: refused and logged, never opened.
        w.eval("document.getElementById('mail').click(); 1");
        ASSERT_TRUE(pumpMainUntil([&] { return log.contains("[nav] refused a navigation to mailto:someone@example.com"); }));
        EXPECT_FALSE(workspace.called("mailto:"));
        EXPECT_EQ(w.shell->webView()->currentURI(), ownBase());
    });
    EXPECT_EQ(status, 0);
}

TEST(GtkNavigation, MainFrameLoadOfTheRuntimeUISwitchesTheChrome) {
    JEV_REQUIRE_DISPLAY();
    RuntimeServer server;
    WindowedApp w;
    const int status = w.run([&] {
        w.app->supportFiles().setMcpToken("token");
        w.app->supportFiles().setDeployDir(server.deployDir());
        w.shell->showWindow();
        MainWindow* window = w.shell->window();
        ASSERT_NE(window, nullptr);
        w.shell->applyClassicChrome();
        const std::string ui = "http://127.0.0.1:" + std::to_string(server.apiPort()) + "/ui/";
        w.shell->webView()->loadURL(ui + "?compact=memories");
        EXPECT_TRUE(pumpMainUntil([&] { return window->chrome() == WindowChrome::lantern; }));
        w.shell->webView()->loadURL(ui);
        EXPECT_TRUE(pumpMainUntil([&] { return window->chrome() == WindowChrome::classic; }));
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
