// The indexing page and the hello page in a real web view against the real runtime (pictures kept for the reader
// of the run): the reading of two imported chats reaches the page, its Meet asks for the waking moment once the
// reading is ready, the hello page greets the operator and shows what the reading found. On a desktop with a window
// manager, the hello page's Open lands in the runtime's memories view in a window that keeps its title bar.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "app/terms_gate.h"
#include "desktop_test.h"
#include "gtk_world.h"
#include "platform/gtk/gtk_gui.h"
#include "platform/web_view.h"
#include "platform/windows.h"
#include "setup/setup_wizard.h"
#include "shell/shell.h"
#include "support/runtime_server.h"
#include "windowed_app.h"
#include "support/progress_wait.h"

using Json = nlohmann::json;

namespace jev::test {
namespace {

bool waitFor(WindowedApp& w, const std::string& expression, const std::string& value) {
    return pumpMainUntil([&] { return w.shell->webView() && w.text(expression) == value; }, jev::test::kNoProgressLimit);
}

// The runtime as set-up leaves it before the first reading: a model connector and two imported chats.
void seedTwoChats(RuntimeServer& server) {
    const std::string cookie = server.login();
    auto call = [&](const std::string& path, const Json& body, const char* method = "POST") {
        return server.request(method, path, body.dump(), {{"Content-Type", "application/json"}, {"Cookie", cookie}});
    };
    ASSERT_EQ(call("/llm-connectors/default", {{"provider", "openai"}, {"model", "m"}, {"api_key", "k"}}, "PUT").status, 200);
    ASSERT_EQ(call("/chat/sessions/import", {{"surface", "cursor"}, {"external_id", "a"}, {"title", "Garden plans"},
                                             {"transcript", "{\"role\":\"user\",\"content\":\"Plan the spring beds\"}\n"}})
                  .status,
              200);
    ASSERT_EQ(call("/chat/sessions/import", {{"surface", "cursor"}, {"external_id", "b"},
                                             {"transcript", "{\"role\":\"user\",\"content\":\"Why does the build fail?\"}\n"}})
                  .status,
              200);
}

// The application at the end of set-up, pointed at the server, with the first reading asked for.
void beginFirstReading(WindowedApp& w, RuntimeServer& server) {
    w.app->supportFiles().setDeployDir(server.deployDir());
    w.app->session().setSessionCookieHeader(server.login());
    server.keepRecoveryKey();
    w.app->supportFiles().setOnboardingComplete(false);
    w.app->updateStateFile(Json{{"onboarding_source_receipt", "folder:test"}});
    SetupIdentity identity;
    identity.operatorName = "Sam";
    w.app->setup().setIdentity(identity);
    w.shell->showWindow();
    w.app->setup().beginExtraction();
}

TEST(GtkFirstLight, TheReadingReachesTheIndexingPageAndMeetOpensTheHelloPage) {
    JEV_REQUIRE_DISPLAY();
    RuntimeServer server;
    seedTwoChats(server);
    const std::string cookie = server.login();
    auto call = [&](const std::string& path, const Json& body, const char* method = "POST") {
        return server.request(method, path, body.dump(), {{"Content-Type", "application/json"}, {"Cookie", cookie}});
    };
    WindowedApp w;
    const int status = w.run([&] {
        beginFirstReading(w, server);
        ASSERT_TRUE(waitFor(w, "!!document.getElementById('firstLight')", "true"));
        EXPECT_EQ(w.text("document.querySelector('.waking-greeting').textContent"), "Hello, Sam.");
        // The watch asks every 2 s; once the reading is ready the Meet button opens.
        ASSERT_TRUE(waitFor(w, "document.querySelector('#primary a').getAttribute('aria-disabled')", "false"))
            << w.text("document.getElementById('flReading').textContent") << " | "
            << w.text("document.querySelector('#primary').innerHTML") << " | "
            << call("/ingest/extraction-status", nullptr, "GET").body;
        EXPECT_EQ(w.text("document.querySelectorAll('#flRecent li').length"), "2");
        EXPECT_TRUE(w.app->setup().session().firstDreamQualified);
        w.keepPicture("setup-indexing.png");

        w.eval("document.querySelector('#primary a').click(); document.querySelector('#primary a').click(); true");
        ASSERT_TRUE(waitFor(w, "(document.querySelector('#card h1') || {}).textContent", "I am Jev."));
        EXPECT_EQ(w.text("document.getElementById('helloVoice').textContent"), "Hello, Sam.");
        EXPECT_NE(w.text("document.querySelector('.ob5-rt').textContent").find("Try it now."), std::string::npos);
        // The listener reaches the page within its first tries: the two memories are shown.
        ASSERT_TRUE(waitFor(w, "document.querySelectorAll('#helloLearnList li').length", "2"));
        EXPECT_EQ(w.text("document.querySelector('#helloLearnList li b').textContent"), "Why does the build fail?");
        EXPECT_TRUE(w.app->setup().session().helloOnScreen);
        EXPECT_EQ(w.app->setup().currentSetupPage(), "ready");
        EXPECT_EQ(w.text("document.querySelector('#primary a').getAttribute('href')"), "jevdomo://view-memories");
        w.keepPicture("setup-hello.png");
    });
    EXPECT_EQ(status, 0);
}

using GtkDesktopFirstLight = DesktopTest;

// The road from the indexing page through Meet and the hello page's Open into the runtime's memories view, on a
// desktop whose window manager frames the window: the window keeps its title bar (with its close button) in the
// runtime's view as on the set-up pages.
TEST_F(GtkDesktopFirstLight, OpenOnTheHelloPageKeepsTheWindowsTitleBar) {
    RuntimeServer server;
    seedTwoChats(server);
    WindowedApp w;
    const int status = w.run([&] {
        // A key for the runtime's view and this build's terms accepted: Open leads into the view, not the terms.
        w.app->supportFiles().setMcpToken(server.issueOwnerKey(server.login()));
        w.app->terms().recordAcceptance(w.app->terms().version());
        beginFirstReading(w, server);
        ASSERT_TRUE(pumpMainUntil([&] { return desktop().clientsOf(getpid()).size() == 1; }))
            << desktop().clientsOf(getpid()).size() << " windows";
        const unsigned long xid = desktop().clientsOf(getpid()).front();
        ASSERT_TRUE(pumpMainUntil([&] { return desktop().titleBarHeight(xid) > 0; })) << "the set-up pages' window is framed";
        const long setupTitleBar = desktop().titleBarHeight(xid);

        ASSERT_TRUE(waitFor(w, "document.querySelector('#primary a').getAttribute('aria-disabled')", "false"));
        w.eval("document.querySelector('#primary a').click(); true");
        ASSERT_TRUE(waitFor(w, "(document.querySelector('#card h1') || {}).textContent", "I am Jev."));
        ASSERT_TRUE(waitFor(w, "document.querySelector('#primary a').getAttribute('href')", "jevdomo://view-memories"));
        w.eval("document.querySelector('#primary a').click(); true");

        const std::string view = "http://127.0.0.1:" + std::to_string(server.apiPort()) + "/ui/?compact=memories";
        ASSERT_TRUE(pumpMainUntil([&] { return w.shell->webView()->currentURI().rfind(view, 0) == 0; },
                                  jev::test::kNoProgressLimit))
            << w.shell->webView()->currentURI();
        ASSERT_TRUE(waitFor(w, "document.body.dataset.view", "memories"));
        ASSERT_EQ(w.shell->window()->chrome(), WindowChrome::lantern);
        EXPECT_TRUE(gtkDecorated(*w.shell->window()));
        // The window manager had the time of the view's whole load to take the frame away; it is still there.
        pumpMainUntil([] { return false; }, std::chrono::milliseconds(400));
        EXPECT_EQ(desktop().titleBarHeight(xid), setupTitleBar);
        EXPECT_EQ(desktop().clientsOf(getpid()), std::vector<unsigned long>{xid});
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
