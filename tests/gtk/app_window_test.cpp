// The application itself on the gtk backend: its launch on a first run opens the main window with the welcome
// page drawn in the set-up shell, and a page in that window talks to the application and hears back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <set>
#include <vector>

#include "app/escape.h"
#include "app/features/setup_api.h"
#include "app/log.h"
#include "app/jev_domo_app.h"
#include "app/paths.h"
#include "gtk_world.h"
#include "windowed_app.h"
#include "platform/defaults.h"
#include "platform/scheduler.h"
#include "platform/web_view.h"
#include "platform/windows.h"
#include "shell/shell.h"
#include "support/temp_dir.h"
#include "wiring/wire_product.h"
#include "support/test_paths.h"
#include "support/progress_wait.h"
#include "shortcut_turn.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev::test {
namespace {

bool isPNG(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    return head == std::string("\x89PNG\r\n\x1a\n", 8);
}

TEST(GtkAppWindow, FirstLaunchShowsTheWelcomePageInTheMainWindow) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    const int status = w.run([&] {
        w.app->launch().applicationDidFinishLaunching();
        ASSERT_TRUE(pumpMainUntil([&] { return w.shell->webView() != nullptr; }));
        bool painted = false;
        gtkOnFirstPaint(*w.shell->webView(), [&] { painted = true; });
        // The shell document is in place once it answers with its render function and has drawn the card.
        ASSERT_TRUE(pumpMainUntil([&] {
            return w.eval("typeof window.jevRender === 'function' && !!document.querySelector('#card .wordmark')").json ==
                   "true";
        })) << w.shell->webView()->currentURI();
        EXPECT_TRUE(pumpMainUntil([&] { return painted; })) << "the welcome page was never drawn";

        MainWindow* window = w.shell->window();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisibleOnScreen());
        EXPECT_EQ(window->title(), "Jev");
        EXPECT_EQ(window->chrome(), WindowChrome::classic);
        // The page came from the bundle, so its relative references resolve there.
        EXPECT_EQ(w.shell->webView()->currentURI(), "file://" + resourcesDir().string() + "/");

        const Json page = Json::parse(Json::parse(w.eval(R"(JSON.stringify({
            name: document.querySelector('#card .wordmark').textContent,
            start: document.querySelector('#primary a.jev-btn.primary').textContent,
            startLink: document.querySelector('#primary a.jev-btn.primary').getAttribute('href'),
            active: document.querySelector('#scene .scene.active').textContent,
            steps: document.querySelectorAll('#scene .scene').length,
            shell: document.getElementById('shell').className,
            styled: getComputedStyle(document.body).getPropertyValue('--jev-amber').trim(),
            background: getComputedStyle(document.body).backgroundColor
        }))").json).get<std::string>());
        EXPECT_EQ(page["name"], "Jev");
        EXPECT_EQ(page["start"], "Get started");
        EXPECT_EQ(page["startLink"], "jevdomo://welcome");
        EXPECT_EQ(page["active"], "Welcome");
        EXPECT_EQ(page["steps"], 8);
        EXPECT_EQ(page["shell"], "shell open-shell page-welcome ob5");
        // The token sheet reached the page: the palette triple is there and the page is drawn on bg-980.
        EXPECT_EQ(page["styled"], "177, 97, 9");
        EXPECT_EQ(page["background"], "rgb(2, 6, 23)");

        // Let the card's entrance settle, then keep a picture of the window for whoever reads the run.
        pumpMainUntil([] { return false; }, std::chrono::milliseconds(700));
        const fs::path png = testOutputDir() / "welcome-page.png";
        fs::remove(png);
        std::optional<bool> written;
        gtkSnapshotPNG(*w.shell->webView(), png, [&](bool ok) { written = ok; });
        ASSERT_TRUE(pumpMainUntil([&] { return written.has_value(); }));
        EXPECT_TRUE(*written);
        EXPECT_TRUE(isPNG(png));
        EXPECT_GT(fs::file_size(png), 4000u);  // a blank or single-colour window compresses to far less
    });
    EXPECT_EQ(status, 0);
}

// A page posts a message; it reaches the platform layer marked as the main frame of the page shown; the
// application answers by calling the page's jev function; the page's reply comes back the same way.
TEST(GtkAppWindow, PageMessageIsAnsweredThroughAPageFunction) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    const int status = w.run([&] {
        w.app->supportFiles().setMcpToken("token");  // not in set-up: the window shows whatever page is loaded
        w.shell->showWindow();
        WebView* view = w.shell->webView();
        ASSERT_NE(view, nullptr);
        std::vector<ScriptMessage> messages;
        view->addScriptMessageHandler("jev", [&](const ScriptMessage& m) {
            messages.push_back(m);
            const Json body = Json::parse(m.bodyJson, nullptr, false);
            if (m.isMainFrame && body.is_object() && body.value("action", "") == "ping") {
                const Json answer{{"n", body.value("n", 0) + 1}, {"text", "</script><b>\u2028"}};
                w.app->shell().evaluateInPage("window.jevPong && window.jevPong(" + jsonForScript(answer) + ")");
            }
        });
        w.shell->showWindow();
        w.shell->webView()->loadHTML(R"(<!doctype html><meta charset="utf-8"><title>Bridge</title><body class="jev">
<script>
window.jevPong = function (answer) {
  window.webkit.messageHandlers.jev.postMessage({action: 'pong', got: answer});
};
window.webkit.messageHandlers.jev.postMessage({action: 'ping', n: 41});
</script></body>)", "file://" + resourcesDir().string() + "/");
        ASSERT_TRUE(pumpMainUntil([&] { return messages.size() >= 2; })) << messages.size() << " messages";
        const std::string base = "file://" + resourcesDir().string() + "/";
        for (const auto& m : messages) {
            SCOPED_TRACE(m.bodyJson);
            EXPECT_TRUE(m.isMainFrame);
            EXPECT_EQ(m.pageURI, base);
            EXPECT_EQ(m.frameURI, base);
        }
        EXPECT_EQ(Json::parse(messages[0].bodyJson), (Json{{"action", "ping"}, {"n", 41}}));
        EXPECT_EQ(Json::parse(messages[1].bodyJson),
                  (Json{{"action", "pong"}, {"got", {{"n", 42}, {"text", "</script><b>\u2028"}}}}));
    });
    EXPECT_EQ(status, 0);
}

// The product's bridge on a real page: "log" reaches the log, "askAnywhere" is answered through the page's
// window.jevAskAnywhere, and a sub-frame's message is refused with the bridge's line.
TEST(GtkAppWindow, BridgeAnswersThePageAndRefusesItsSubFrames) {
    JEV_REQUIRE_DISPLAY();
    StandardShortcutTurn shortcutTurn;
    WindowedApp w;
    LogCapture log;
    const int status = w.run([&] {
        w.app->supportFiles().setMcpToken("token");
        w.shell->showWindow();
        w.shell->webView()->loadHTML(R"(<!doctype html><meta charset="utf-8"><body>
<script>
window.jevAskAnywhere = function (on) {
  window.webkit.messageHandlers.jev.postMessage({action: 'log', text: 'ask anywhere is ' + on});
};
window.webkit.messageHandlers.jev.postMessage({action: 'log', text: 'hello from the page'});
window.webkit.messageHandlers.jev.postMessage({action: 'askAnywhere', on: true});
</script>
<iframe srcdoc="<script>window.webkit.messageHandlers.jev.postMessage({action: 'log', text: 'from a child'});</script>"></iframe>
</body>)", "file://" + resourcesDir().string() + "/");
        ASSERT_TRUE(pumpMainUntil([&] {
            return log.contains("[page] ask anywhere is true") &&
                   log.contains("[bridge] refused a message from an untrusted frame (mainFrame=false");
        })) << "log: " << log.lines().size() << " lines";
        EXPECT_TRUE(log.contains("[page] hello from the page"));
        EXPECT_FALSE(log.contains("[page] from a child"));
        EXPECT_EQ(w.defaults->boolValue("askAnywhereEnabled"), std::optional<bool>(true));
    });
    EXPECT_EQ(status, 0);
}

// Set-up entries on a real page: "draftImports" with nothing readable asks the page's own
// window.jevConfirmWakeEmpty (whose answer ends the entry), "connectVault" without a detected vault is answered
// through window.jevVaultConnected, and "telegramGate" through window.jevTelegramGate.
TEST(GtkAppWindow, SetUpEntriesAreAnsweredThroughThePagesFunctions) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    LogCapture log;
    const int status = w.run([&] {
        w.app->supportFiles().setOnboardingComplete(false);
        w.shell->showWindow();
        w.shell->webView()->loadHTML(R"(<!doctype html><meta charset="utf-8"><body>
<script>
const post = (m) => window.webkit.messageHandlers.jev.postMessage(m);
window.jevConfirmWakeEmpty = function () { post({action: 'log', text: 'asked to wake empty'}); };
window.jevVaultConnected = function (r) { post({action: 'log', text: 'vault ' + r.ok + ' ' + r.message}); };
window.jevTelegramGate = function (on) { post({action: 'log', text: 'telegram ' + on}); };
post({action: 'draftImports', imports: ['nothing-here'], empty: false});
post({action: 'connectVault'});
post({action: 'telegramGate'});
</script></body>)", "file://" + resourcesDir().string() + "/");
        ASSERT_TRUE(pumpMainUntil([&] {
            return log.contains("[page] asked to wake empty") &&
                   log.contains("[page] vault false No Obsidian vault found on this computer.") &&
                   log.contains("[page] telegram true");
        })) << "log: " << log.lines().size() << " lines";
        EXPECT_EQ(w.app->setup().session().selectedImportIDs, std::set<std::string>{"nothing-here"});
        EXPECT_EQ(w.defaults->boolValue("jevSetupWakesEmpty"), std::optional<bool>(false));
    });
    EXPECT_EQ(status, 0);
}

// A hidden window comes back only once its page has painted: the two animation frames are real here.
TEST(GtkAppWindow, HiddenWindowComesForwardOnceDrawn) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    const int status = w.run([&] {
        w.app->supportFiles().setMcpToken("token");
        w.shell->showWindow();
        w.shell->webView()->loadHTML("<!doctype html><body style='background:#123'>page</body>",
                                     "file://" + resourcesDir().string() + "/");
        ASSERT_TRUE(pumpMainUntil([&] { return w.eval("document.body && document.body.textContent").json == "\"page\""; }));
        w.shell->hideMainWindow();
        ASSERT_FALSE(w.shell->window()->isVisibleOnScreen());
        int runs = 0;
        w.shell->comeForwardOnceDrawn([&] { ++runs; });
        ASSERT_TRUE(pumpMainUntil([&] { return runs > 0; }));
        EXPECT_TRUE(w.shell->window()->isVisibleOnScreen());
        // The paint answers well before the fallback; when the fallback comes too, nothing runs again.
        pumpMainUntil([] { return false; }, std::chrono::milliseconds(700));
        EXPECT_EQ(runs, 1);
    });
    EXPECT_EQ(status, 0);
}

// The application's own main menu on GTK: its accelerators (Ctrl in place of Command) are bound and reach the
// menu's rows; the editing rows stay with the web view's own keys.
TEST(GtkAppWindow, MainMenuAcceleratorsReachTheirRows) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    std::vector<std::string> chosen;
    const int status = w.run([&] {
        w.platform->host->setMainMenu(Launch::mainMenu());
        w.platform->host->onMenuAction([&](const MenuActivation& a) { chosen.push_back(a.action); });
        for (const char* key : {"<Control>q", "<Control>plus", "<Control>minus", "<Control>0"})
            EXPECT_TRUE(gtkActivateAccelerator(*w.platform->host, key)) << key;
        for (const char* key : {"<Control>c", "<Control>v", "<Control>x", "<Control>a", "<Alt>q"})
            EXPECT_FALSE(gtkActivateAccelerator(*w.platform->host, key)) << key;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "zoomTextIn", "zoomTextOut", "zoomTextReset"}));
}

// The message page in the real view: title and body are markup, the detail is shown as the very text given.
TEST(GtkAppWindow, MessagePageShowsTheDetailAsText) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    const int status = w.run([&] {
        w.app->supportFiles().setMcpToken("token");
        w.shell->showPage(MessagePage{"Jev could not start",
                                      "<p>The runtime did not answer on <b>127.0.0.1:8111</b>.</p>",
                                      "install.sh exited 1\n<script>alert(1)</script> & more",
                                      {{"Try again", "jevdomo://retry", ActionStyle::primary}}});
        ASSERT_TRUE(pumpMainUntil([&] { return w.shell->webView() && w.eval("!!document.querySelector('h1')").json == "true"; }));
        const Json page = Json::parse(Json::parse(w.eval(R"(JSON.stringify({
            title: document.querySelector('h1').textContent,
            bold: document.querySelector('.body b').textContent,
            detail: document.querySelector('details pre').textContent,
            scripts: document.querySelectorAll('script').length,
            action: document.querySelector('.actions a.jev-btn.primary').getAttribute('href')
        }))").json).get<std::string>());
        EXPECT_EQ(page["title"], "Jev could not start");
        EXPECT_EQ(page["bold"], "127.0.0.1:8111");
        EXPECT_EQ(page["detail"], "install.sh exited 1\n<script>alert(1)</script> & more");
        EXPECT_EQ(page["scripts"], 0);
        EXPECT_EQ(page["action"], "jevdomo://retry");
        w.eval("document.querySelector('details').open = true; true");
        pumpMainUntil([] { return false; }, std::chrono::milliseconds(300));
        std::optional<bool> written;
        gtkSnapshotPNG(*w.shell->webView(), testOutputDir() / "message-page.png", [&](bool ok) { written = ok; });
        ASSERT_TRUE(pumpMainUntil([&] { return written.has_value(); }));
        EXPECT_TRUE(*written);
    });
    EXPECT_EQ(status, 0);
}

// Links on the command line reach the application as given (GIO keeps an unknown scheme's address whole).
TEST(GtkAppWindow, CommandLineLinksArriveUnchanged) {
    JEV_REQUIRE_DISPLAY();
    const std::vector<std::string> links{"jevdomo://ask?act=keep&path=%2Ftmp%2Fa%20b.txt&token=t0k",
                                         "jevdomo://memory/notes:42"};
    GtkWorld world;
    GtkGuiConfig config;
    config.applicationId = "com.jev.domo.gtktest.links.p" + std::to_string(getpid());
    config.openURIs = links;
    world.gui = makeGtkGui(config);
    std::vector<std::string> opened;
    bool launched = false;
    // The links come after the launch has run; the run ends when they are in (or after 20 s without them).
    world.gui.host->onOpenURLs([&](const std::vector<std::string>& uris) {
        opened.insert(opened.end(), uris.begin(), uris.end());
        if (opened.size() >= links.size()) world.gui.host->quit(0);
    });
    AppHost* host = world.gui.host.get();
    const guint fallback = g_timeout_add_seconds(20, +[](gpointer h) -> gboolean {
        static_cast<AppHost*>(h)->quit(0);
        return G_SOURCE_REMOVE;
    }, host);
    const int status = world.gui.host->run([&] { launched = true; });
    if (opened.size() >= links.size()) g_source_remove(fallback);  // it never fired: the links ended the run
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(launched);
    EXPECT_EQ(opened, links);
}

// Two real processes: this test is the running instance (under the application's own id on the test's bus);
// a second `jevdomo` with a link hands the link over to it and ends.
TEST(GtkAppWindow, SecondJevdomoHandsItsLinkToTheRunningInstance) {
    JEV_REQUIRE_DISPLAY();
    TempDir dir("handover");
    GtkWorld world;
    GtkGuiConfig config;
    config.applicationId = JEV_BUNDLE_ID;
    world.gui = makeGtkGui(config);
    std::vector<std::string> opened;
    int reopened = 0;
    world.gui.host->onOpenURLs([&](const std::vector<std::string>& uris) { opened.insert(opened.end(), uris.begin(), uris.end()); });
    world.gui.host->onReopen([&] { ++reopened; });
    int childStatus = -1;
    std::string childLog;
    const int status = world.run([&] {
        const fs::path log = dir / "second.log";
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            setenv("HOME", dir.path().c_str(), 1);
            setenv("JEV_DOMO_SUPPORT_DIR", (dir / "support").c_str(), 1);
            setenv("JEV_DOMO_HOME_DIR", dir.path().c_str(), 1);
            setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
            const std::string exe = std::string(JEV_TEST_BIN_DIR) + "/jevdomo";
            execl(exe.c_str(), exe.c_str(), "jevdomo://open?view=memories", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The main loop keeps running while the second process talks to us over the bus.
        int raw = 0;
        pumpMainUntil([&] { return waitpid(pid, &raw, WNOHANG) == pid; }, jev::test::kNoProgressLimit);
        childStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        pumpMainUntil([&] { return !opened.empty(); }, std::chrono::seconds(5));
        std::ifstream in(log);
        childLog.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(childStatus, 0) << childLog;
    EXPECT_NE(childLog.find("handed over"), std::string::npos) << childLog;
    EXPECT_EQ(opened, (std::vector<std::string>{"jevdomo://open?view=memories"}));
    EXPECT_EQ(reopened, 0) << "a link is an open request, not a reopen";
}

}  // namespace
}  // namespace jev::test
