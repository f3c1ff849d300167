// The runtime's connected-tools view in the real compact window under Xvfb, against the real runtime server: the
// operator's switch for Cursor makes a real connect and the page hears the result, a fresh look answers the rows,
// and the switch takes the connection out again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/resident_session.h"
#include "app/support_files.h"
#include "app/terms.h"
#include "platform/menu_model.h"
#include "platform/tray.h"
#include "shell/shell.h"
#include "setup/setup_wizard.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "windowed_app.h"
#include "wiring/app_setup_host.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// The wizard with two tools found on this computer.
class ToolsWizard final : public SetupWizard {
public:
    using SetupWizard::SetupWizard;
    std::vector<SourceOption> detectedSurfaces() override {
        return {{"cursor", "Cursor", "", "", 0, true, false}, {"codex", "Codex", "", "", 0, true, false}};
    }
};

struct ToolsView {
    RuntimeServer server;
    TempDir deploy{"toolsdeploy"};
    WindowedApp w{[] {
        Overrides overrides;
        overrides.setup = [](JevDomoApp& a) { return std::make_unique<ToolsWizard>(a, wiredSetupParts(a)); };
        return overrides;
    }()};

    ToolsView() {
        deploy.write(".env", "JEV_DOMO_API_PORT=" + std::to_string(server.apiPort()) +
                                 "\nJEV_DOMO_MCP_PORT=" + std::to_string(server.mcpPort()) + "\n");
    }
    Json value(const std::string& script) {
        if (!w.shell->webView()) return Json();  // the window is not there yet
        const ScriptResult r = w.eval(script);
        return r.ok ? Json::parse(r.json, nullptr, false) : Json();
    }
    // The page's record of the application's calls to `function`, oldest first.
    Json calls(const std::string& function) {
        return value("window.__jevCalls ? window.__jevCalls.filter(function (c) { return c[0] === '" + function +
                     "'; }) : []");
    }
    bool waitForCalls(const std::string& function, std::size_t count) {
        return pumpMainUntil([&] {
            const Json got = calls(function);
            return got.is_array() && got.size() >= count;
        }, std::chrono::seconds(60));
    }
    void click(const std::string& selector) {
        value("document.querySelector('" + selector + "').click(); true");
    }
    // Set up and signed in: set-up is over, so the main window is the compact window's.
    void resident() {
        w.app->supportFiles().setDeployDir(deploy.path());
        w.app->supportFiles().setMcpToken(server.issueOwnerKey(server.login()));
        w.app->supportFiles().setOnboardingComplete(true);
        w.app->terms().recordAcceptance(w.app->terms().version());
    }
};

TEST(GtkConnectedToolsView, TheSwitchConnectsCursorAndALookAnswersTheRows) {
    JEV_REQUIRE_DISPLAY();
    ToolsView t;
    const int status = t.w.run([&] {
        t.resident();
        t.w.app->shell().showCompactWindow("where-jev-lives", std::nullopt);
        ASSERT_TRUE(pumpMainUntil([&] { return t.value("document.body.dataset.view") == "where-jev-lives"; },
                                  std::chrono::seconds(30)))
            << (t.w.shell->webView() ? t.w.shell->webView()->currentURI() : "no page") << " "
            << t.value("document.documentElement.outerHTML").dump().substr(0, 400);
        // Shown, the view asks for the state and a detect: two answers of rows, the detect's with the two tools
        // found and the Claude app last.
        ASSERT_TRUE(t.waitForCalls("jevSurfaces", 2));
        const Json detected = t.calls("jevSurfaces")[1][1];
        ASSERT_EQ(detected.size(), 3u) << detected;
        EXPECT_EQ(detected[0], (Json{{"surface", "cursor"}, {"available", true}, {"on", false}, {"drift", false}}));
        EXPECT_EQ(detected[2]["surface"], "claude-desktop");
        EXPECT_EQ(t.value("document.querySelector('li[data-surface=\"cursor\"]').dataset.on"), "false");

        // The operator switches Cursor on: a real connect, and the page hears how it went.
        t.click("li[data-surface=\"cursor\"] input.toggle");
        ASSERT_TRUE(t.waitForCalls("jevSurfaceResult", 1));
        EXPECT_EQ(t.calls("jevSurfaceResult")[0][1],
                  (Json{{"surface", "cursor"}, {"ok", true}, {"on", true}, {"message", "Cursor connected"}}));
        EXPECT_TRUE(t.w.app->surfaces().surfaceConfigPresent("cursor", std::nullopt));
        EXPECT_EQ(t.value("document.querySelector('li[data-surface=\"cursor\"] input.toggle').checked"), true);

        // A fresh look: the rows say Cursor is on and in step with the runtime.
        t.click("#toolsDetect");
        ASSERT_TRUE(t.waitForCalls("jevSurfaces", 3));
        const Json again = t.calls("jevSurfaces")[2][1];
        ASSERT_EQ(again.size(), 3u) << again;
        EXPECT_EQ(again[0], (Json{{"surface", "cursor"}, {"available", true}, {"on", true}, {"drift", false}}));
        t.w.keepPicture("connected-tools-view.png");

        // Switched off, the connection is gone.
        t.click("li[data-surface=\"cursor\"] input.toggle");
        ASSERT_TRUE(t.waitForCalls("jevSurfaceResult", 2));
        EXPECT_EQ(t.calls("jevSurfaceResult")[1][1],
                  (Json{{"surface", "cursor"}, {"ok", true}, {"on", false}, {"message", "Cursor disconnected"}}));
        EXPECT_FALSE(t.w.app->surfaces().surfaceConfigPresent("cursor", std::nullopt));
    });
    EXPECT_EQ(status, 0);
}

// The tray's Settings row leads to the connected tools: Settings opens in the compact window, and its
// "Connected tools" shows the tools' view, which asks for its rows.
TEST(GtkConnectedToolsView, TheTraysSettingsRowLeadsToIt) {
    JEV_REQUIRE_DISPLAY();
    ToolsView t;
    const int status = t.w.run([&] {
        t.resident();
        t.w.shell->ensureStatusItem();
        const MenuItem* settings = t.w.platform->tray->menu().find("settings");
        ASSERT_NE(settings, nullptr);
        ASSERT_TRUE(t.w.shell->statusItem().perform({settings->id, settings->action, settings->argument}));
        ASSERT_TRUE(pumpMainUntil([&] { return t.value("document.body.dataset.view") == "settings"; },
                                  std::chrono::seconds(30)));
        EXPECT_EQ(t.value("document.getElementById('tools').hidden"), true);
        t.click("#settingsTools");
        ASSERT_TRUE(pumpMainUntil([&] { return t.value("document.body.dataset.view") == "where-jev-lives"; }));
        EXPECT_EQ(t.value("document.getElementById('tools').hidden"), false);
        EXPECT_TRUE(t.waitForCalls("jevSurfaces", 1));
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
