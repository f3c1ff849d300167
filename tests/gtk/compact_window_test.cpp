// The compact window against the real runtime server under Xvfb: the first opening cold-loads the compact page
// signed in through the session cookie, a later view switches inside the loaded page (and opens a waiting
// citation there), a page without the switch gets a cold load, a page opened without a session is reloaded once
// a sign-in succeeds, and the full UI opens at a settings item. While a program of another user holds the port,
// the web view asks it for nothing and shows the application's own page instead.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "app/features/shell_api.h"
#include "app/support_files.h"
#include "shell/shell.h"
#include "platform/log.h"
#include "platform/windows.h"
#include "support/foreign_listener.h"
#include "support/page_driver.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "windowed_app.h"
#include "support/progress_wait.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// The application pointed at the test server through a deploy folder of its own: its .env names the server's
// port and holds no UI token and no account (the session must come from the runtime key or not at all).
struct CompactApp {
    RuntimeServer server;
    TempDir deploy{"compactdeploy"};
    WindowedApp w;
    std::string ui;

    CompactApp() {
        deploy.write(".env", "JEV_DOMO_API_PORT=" + std::to_string(server.apiPort()) + "\n");
        ui = "http://127.0.0.1:" + std::to_string(server.apiPort()) + "/ui/";
    }
    void signIn() {
        w.app->supportFiles().setDeployDir(deploy.path());
        w.app->supportFiles().setMcpToken(server.issueOwnerKey(server.login()));
        w.app->supportFiles().setOnboardingComplete(false);
    }
    std::string uri() { return w.shell->webView() ? w.shell->webView()->currentURI() : std::string(); }
    std::string text(const std::string& expression) {
        const ScriptResult r = w.eval(expression);
        const Json value = Json::parse(r.json, nullptr, false);
        return value.is_string() ? value.get<std::string>() : r.json;
    }
    // Waits until the page at an address starting with `prefix` has loaded and `expression` gives `expected`.
    bool waitFor(const std::string& prefix, const std::string& expression, const std::string& expected) {
        return pumpMainUntil([&] { return uri().rfind(prefix, 0) == 0 && text(expression) == expected; },
                             jev::test::kNoProgressLimit);
    }
    std::vector<int> statusesOf(const std::string& path) {
        std::vector<int> out;
        for (const auto& r : server.requests())
            if (r.value("path", "") == path) out.push_back(r.value("status", 0));
        return out;
    }
};

TEST(GtkCompactWindow, ColdLoadWithTheCookieThenWarmSwitchThenFallback) {
    JEV_REQUIRE_DISPLAY();
    CompactApp c;
    LogCapture log;
    const int status = c.w.run([&] {
        c.signIn();
        c.w.app->shell().showCompactWindow("memories", std::nullopt);
        // The first opening: the waiting page, then a cold load signed in by the cookie (no UI token in the
        // address), greeting once.
        ASSERT_TRUE(c.waitFor(c.ui + "?compact=memories&chrome=jev", "document.body.dataset.view", "memories"))
            << c.uri();
        EXPECT_EQ(c.text("document.body.dataset.signedIn"), "true");
        EXPECT_EQ(c.text("document.body.dataset.greet || ''"), "1");
        EXPECT_EQ(c.uri().find("uit="), std::string::npos);
        EXPECT_EQ(c.text("String(document.cookie.indexOf('jev_session'))"), "-1") << "the cookie is HttpOnly";
        EXPECT_FALSE(log.contains("[lantern] warm switch")) << "the waiting page has no switch";
        ASSERT_NE(c.w.shell->window(), nullptr);
        EXPECT_TRUE(pumpMainUntil([&] { return c.w.shell->window()->chrome() == WindowChrome::lantern; }));
        EXPECT_EQ(c.w.app->defaults().string("jevLanternLastView"), std::optional<std::string>("memories"));
        const std::string page = c.text("window.__jevPageId");

        // A later view switches inside the same page, and a waiting citation is opened there.
        c.w.shell->compact().pendingLanternCite() = "#m/Jev:7";
        c.w.app->shell().showCompactWindow("timeline", std::nullopt);
        ASSERT_TRUE(c.waitFor(c.ui, "document.body.dataset.view", "timeline")) << c.uri();
        EXPECT_TRUE(pumpMainUntil([&] { return c.text("document.body.dataset.cite") == "m/Jev:7"; }));
        EXPECT_EQ(c.text("window.__jevPageId"), page) << "the page was not reloaded";
        EXPECT_TRUE(log.contains("[lantern] warm switch to timeline"));
        EXPECT_FALSE(c.w.shell->compact().pendingLanternCite().has_value());

        // The full UI has no switch: the next compact view is a cold load again, without the greeting.
        c.w.shell->openFullView();
        ASSERT_TRUE(c.waitFor(c.ui, "document.body.dataset.settings", "")) << c.uri();
        EXPECT_TRUE(pumpMainUntil([&] { return c.w.shell->window()->chrome() == WindowChrome::classic; }));
        log.clear();
        c.w.app->shell().showCompactWindow("chat", std::nullopt);
        ASSERT_TRUE(c.waitFor(c.ui + "?compact=chat&chrome=jev", "document.body.dataset.view", "chat")) << c.uri();
        EXPECT_FALSE(log.contains("[lantern] warm switch"));
        EXPECT_EQ(c.text("document.body.dataset.greet || ''"), "");
        EXPECT_NE(c.text("window.__jevPageId"), page);
    });
    EXPECT_EQ(status, 0);
}

// A citation link handed to the application opens the compact window on that memory: its title and words, not
// the bare location.
TEST(GtkCompactWindow, ACitationLinkOpensThatMemory) {
    JEV_REQUIRE_DISPLAY();
    CompactApp c;
    const HttpReply kept = c.server.request(
        "POST", "/__test__/state",
        Json{{"memories", Json::array({{{"title", "Lisbon"}, {"content", "Moved there in May."}}})}}.dump(),
        c.server.testHeaders());
    ASSERT_EQ(kept.status, 200) << kept.body;
    const std::string id = std::to_string(kept.json()["memories"][0].get<long long>());
    const int status = c.w.run([&] {
        c.signIn();
        c.w.shell->openSystemURLs({"jevdomo://memory/00" + id});
        ASSERT_TRUE(c.waitFor(c.ui + "?compact=memories&chrome=jev", "document.body.dataset.cite", "m/" + id)) << c.uri();
        ASSERT_TRUE(pumpMainUntil([&] { return c.text("document.getElementById('memory').dataset.memory || ''") == id; },
                                  jev::test::kNoProgressLimit));
        EXPECT_EQ(c.text("document.getElementById('memory').hidden"), "false");
        EXPECT_EQ(c.text("document.getElementById('memoryTitle').textContent"), "Lisbon");
        EXPECT_EQ(c.text("document.getElementById('memoryContent').textContent"), "Moved there in May.");
        EXPECT_EQ(c.text("document.getElementById('cite').textContent"), "");

        // A memory that is not there says so.
        c.w.shell->openSystemURLs({"jevdomo://memory/999999"});
        EXPECT_TRUE(pumpMainUntil([&] { return c.text("document.getElementById('memory').dataset.memory || ''") == "missing"; },
                                  jev::test::kNoProgressLimit));
        EXPECT_EQ(c.text("document.getElementById('memoryContent').textContent"), "That memory is not here.");
    });
    EXPECT_EQ(status, 0);
}

// The first view: the memories newest first with their tool and date, the search, a memory's own page and forget
// once confirmed, and the error and empty states, acted on as the operator acts in the window. Each state's picture
// is kept in the test output.
TEST(GtkCompactWindow, TheMemoriesViewListsSearchesOpensAndForgets) {
    JEV_REQUIRE_DISPLAY();
    CompactApp c;
    const HttpReply provisioned = c.server.request("POST", "/agents/codex/provision", Json{{"surface", "codex"}}.dump(),
                                                   {{"Content-Type", "application/json"}, {"Cookie", c.server.login()}});
    const std::string key = provisioned.json().value("raw_token", "");
    auto remember = [&](const std::string& title, const std::string& text) {
        const Json call = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                           {"params", {{"name", "remember"}, {"arguments", {{"title", title}, {"text", text}}}}}};
        const HttpReply kept = c.server.mcpRequest("POST", "/mcp", call.dump(),
                                                   {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}});
        return kept.json()["result"]["structuredContent"]["id"].get<std::int64_t>();
    };
    remember("The lighthouse on Skye", "Ann wants to see the Neist Point lighthouse at sunset in June.");
    const std::int64_t kept = remember("Build cache", "Set CCACHE_BASEDIR to the folder above both checkouts.");
    remember("Garden plan", "Tomatoes by the south wall, water every second morning in July.");
    const std::string list = "document.getElementById('memories')";
    const int status = c.w.run([&] {
        PageDriver page([&] { return c.w.shell->webView(); });
        c.signIn();
        c.w.app->shell().showCompactWindow("memories", std::nullopt);
        ASSERT_TRUE(c.waitFor(c.ui + "?compact=memories", list + ".dataset.state", "list")) << c.uri();
        EXPECT_EQ(c.text(list + ".dataset.rows"), "3");
        EXPECT_EQ(c.text("document.querySelector('#memoryRows .jev-row-title').textContent"), "Garden plan");
        EXPECT_EQ(c.text("document.querySelector('#memoryRows .jev-row-meta').textContent").rfind("Codex \u00b7 ", 0), 0u)
            << c.text("document.querySelector('#memoryRows .jev-row-meta').textContent");
        EXPECT_EQ(c.text("document.getElementById('memories').hidden"), "false") << "the view is its own page";
        c.w.keepPicture("memories-list.png");

        // The search finds by any of the words, and the row opens the memory's own page.
        ASSERT_TRUE(page.type("#memorySearch", "ccache folder"));
        ASSERT_TRUE(c.waitFor(c.ui, list + ".dataset.state", "search"));
        ASSERT_TRUE(pumpMainUntil([&] { return c.text(list + ".dataset.rows") == "1"; }));
        c.w.keepPicture("memories-search.png");
        ASSERT_TRUE(page.click("#memoryRows .jev-row"));
        ASSERT_TRUE(c.waitFor(c.ui, "document.getElementById('memory').dataset.memory || ''", std::to_string(kept)));
        EXPECT_EQ(c.text("document.getElementById('memoryTitle').textContent"), "Build cache");
        EXPECT_EQ(c.text("document.getElementById('memoryContent').textContent"),
                  "Set CCACHE_BASEDIR to the folder above both checkouts.");
        EXPECT_EQ(c.text("document.getElementById('memorySource').textContent").rfind("From Codex", 0), 0u);
        EXPECT_EQ(c.text("document.getElementById('memoryList').hidden"), "true");
        c.w.keepPicture("memory-page.png");

        // Forget asks first; kept, nothing changes.
        ASSERT_TRUE(page.click("#memoryForget"));
        // The page opens its dialog in its own turn after the click.
        EXPECT_TRUE(pumpMainUntil([&] { return c.text("document.getElementById('forgetDialog').hidden") == "false"; }));
        EXPECT_NE(c.text("document.getElementById('forgetText').textContent").find("Build cache"), std::string::npos);
        c.w.keepPicture("memory-forget.png");
        ASSERT_TRUE(page.click("#forgetCancel"));
        EXPECT_EQ(c.text("document.getElementById('forgetDialog').hidden"), "true");
        EXPECT_EQ(c.server.request("GET", "/ui/api/memories/" + std::to_string(kept) + "?uit=" + c.server.uiToken()).status, 200);
        ASSERT_TRUE(page.click("#memoryForget"));
        ASSERT_TRUE(page.click("#forgetConfirm"));
        ASSERT_TRUE(c.waitFor(c.ui, list + ".dataset.forgotten || ''", std::to_string(kept)));
        EXPECT_EQ(c.server.request("GET", "/ui/api/memories/" + std::to_string(kept) + "?uit=" + c.server.uiToken()).status, 404);
        ASSERT_TRUE(page.type("#memorySearch", ""));
        ASSERT_TRUE(pumpMainUntil([&] { return c.text(list + ".dataset.state") == "list" && c.text(list + ".dataset.rows") == "2"; }));

        // A failed read says so, and Try again reads again.
        c.server.control({{"faults", {{{"path", "/ui/api/memories"}, {"status", 500}}}}});
        ASSERT_TRUE(page.type("#memorySearch", "garden"));
        ASSERT_TRUE(c.waitFor(c.ui, list + ".dataset.state", "error"));
        EXPECT_NE(c.text("document.getElementById('memoryErrorText').textContent").find("could not be read"), std::string::npos);
        EXPECT_EQ(c.text(list + ".dataset.rows"), "0") << "no rows of the read before";
        c.w.keepPicture("memories-error.png");
        ASSERT_TRUE(page.click("#memoryRetry"));
        ASSERT_TRUE(c.waitFor(c.ui, list + ".dataset.state", "search"));

        // Nothing kept: the empty state says where memories come from.
        const Json left = c.server.request("GET", "/ui/api/memories?uit=" + c.server.uiToken()).json();
        for (const auto& m : left["memories"])
            ASSERT_EQ(c.server.request("DELETE", "/ui/api/memories/" + std::to_string(m["id"].get<std::int64_t>()) + "?uit=" + c.server.uiToken()).status, 200);
        ASSERT_TRUE(page.type("#memorySearch", ""));
        ASSERT_TRUE(c.waitFor(c.ui, list + ".dataset.state", "empty"));
        EXPECT_EQ(c.text("document.getElementById('memoryEmpty').hidden"), "false");
        c.w.keepPicture("memories-empty.png");
    });
    EXPECT_EQ(status, 0);
}

// The runtime refuses the key exchange (401): the compact page opens without a session, saying why; once the
// runtime accepts the key again, a recovery attempt (2, 5 and 10 s apart) signs in and reloads it, signed in and
// without the reason. The runtime refuses until the test has seen the page without a session, so that a slow
// machine cannot replace that page before it was shown.
TEST(GtkCompactWindow, RecoversTheSessionAfterA401) {
    JEV_REQUIRE_DISPLAY();
    CompactApp c;
    LogCapture log;
    const int status = c.w.run([&] {
        c.signIn();
        c.server.control({{"faults", Json::array({{{"method", "POST"}, {"path", "/auth/session-from-key"},
                                                   {"status", 401}, {"times", 1000}}})}});
        c.w.app->shell().showCompactWindow("memories", std::nullopt);
        ASSERT_TRUE(c.waitFor(c.ui + "?compact=memories", "document.body.dataset.signedIn", "false")) << c.uri();
        EXPECT_NE(c.uri().find("&authReason="), std::string::npos) << c.uri();
        EXPECT_TRUE(log.contains("[compact-auth] opening the compact window without a session"));

        c.server.control({{"reset", true}});
        ASSERT_TRUE(c.waitFor(c.ui + "?compact=memories", "document.body.dataset.signedIn", "true")) << c.uri();
        EXPECT_EQ(c.uri().find("authReason"), std::string::npos) << c.uri();
        EXPECT_EQ(c.uri().find("greet"), std::string::npos) << c.uri();
        EXPECT_TRUE(log.contains("[compact-auth] session recovered; reloading the compact window"));
        // Refused at the opening and its one retry (and at any recovery attempt before the reset), then accepted.
        const std::vector<int> statuses = c.statusesOf("/auth/session-from-key");
        ASSERT_GE(statuses.size(), 3u);
        EXPECT_EQ(statuses[0], 401);
        EXPECT_EQ(statuses[1], 401);
        EXPECT_EQ(statuses.back(), 200);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    });
    EXPECT_EQ(status, 0);
}

TEST(GtkCompactWindow, WebSettingsOpenTheFullUiAtTheItem) {
    JEV_REQUIRE_DISPLAY();
    CompactApp c;
    const int status = c.w.run([&] {
        c.signIn();
        c.w.app->shell().openWebSettings("ai-models");
        ASSERT_TRUE(c.waitFor(c.ui + "#settings/ai-models", "document.body.dataset.settings", "ai-models")) << c.uri();
        EXPECT_EQ(c.text("document.body.dataset.signedIn"), "true");
        EXPECT_TRUE(pumpMainUntil([&] { return c.w.shell->window()->chrome() == WindowChrome::classic; }));
        // An item with a slash opens the plain UI.
        c.w.app->shell().openWebSettings("models/1");
        ASSERT_TRUE(pumpMainUntil([&] { return c.uri() == c.ui; }, jev::test::kNoProgressLimit)) << c.uri();
    });
    EXPECT_EQ(status, 0);
}

TEST(GtkCompactWindow, NothingLoadsFromAPortAnotherUserHolds) {
    JEV_REQUIRE_DISPLAY();
    JEV_SKIP_WITHOUT_FOREIGN_LISTENER();
    ForeignListener listener;
    ASSERT_GT(listener.port(), 0);
    TempDir deploy{"helddeploy"};
    deploy.write(".env", "JEV_DOMO_API_PORT=" + listener.portText() + "\nJEV_UI_TOKEN=ui-token-secret\n");
    WindowedApp w;
    auto heading = [&] {
        return w.shell->webView() ? w.text("(document.querySelector('h1') || {}).textContent") : std::string();
    };
    const int status = w.run([&] {
        w.app->supportFiles().setDeployDir(deploy.path());
        w.app->supportFiles().setOnboardingComplete(true);
        w.app->shell().openFullView();
        ASSERT_TRUE(pumpMainUntil([&] { return heading() == "The runtime's port is taken"; }, jev::test::kNoProgressLimit))
            << heading();
        // The compact window too, from a page the application drew.
        w.app->shell().showPage(MessagePage{"Elsewhere", "", "", {}});
        ASSERT_TRUE(pumpMainUntil([&] { return heading() == "Elsewhere"; }, jev::test::kNoProgressLimit));
        w.app->shell().showCompactWindowNow("memories", std::nullopt);
        ASSERT_TRUE(pumpMainUntil([&] { return heading() == "The runtime's port is taken"; }, jev::test::kNoProgressLimit))
            << heading();
    });
    EXPECT_EQ(status, 0);
    const ForeignListener::Seen seen = listener.seen();
    EXPECT_EQ(seen.bytes, "");
    EXPECT_EQ(seen.connections, 0) << "the web view never even connected";
}

}  // namespace
}  // namespace jev::test
