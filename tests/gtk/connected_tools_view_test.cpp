// The runtime's connected-tools view in the real compact window under Xvfb, against the real runtime server and a
// real temporary home: the operator's switch for Cursor makes a real connect and the page hears the result, a fresh
// look answers the rows, and the switch takes the connection out again; Codex's card switches, repairs and removes
// by clicks, with its config.toml changed on disk as each should, and shows the files connecting it changes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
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
#include "resident_window.h"
#include "wiring/app_setup_host.h"
#include "support/progress_wait.h"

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

// The compact window of a resident application whose set-up found Cursor and Codex.
struct ToolsView : ResidentWindow {
    ToolsView() : ResidentWindow([] {
        Overrides overrides;
        overrides.setup = [](JevDomoApp& a) { return std::make_unique<ToolsWizard>(wiredSetupParts(a)); };
        return overrides;
    }()) {}
    // Runs `act`, then answers the rows of the first detect pass the page heard after it (rows that say whether each
    // tool is here). The view asks again for the state and a detect whenever its window becomes active, so other
    // answers may come between; they are passed over.
    Json detectRowsAfter(const std::function<void()>& act) {
        const Json earlier = calls("jevSurfaces");
        const std::size_t before = earlier.is_array() ? earlier.size() : 0;
        act();
        Json found;
        pumpMainUntil([&] {
            const Json all = calls("jevSurfaces");
            for (std::size_t i = before; all.is_array() && i < all.size(); ++i) {
                const Json& rows = all[i][1];
                if (rows.is_array() && !rows.empty() && rows[0].contains("available")) {
                    found = rows;
                    return true;
                }
            }
            return false;
        }, std::chrono::seconds(60));
        return found;
    }
};

TEST(GtkConnectedToolsView, TheSwitchConnectsCursorAndALookAnswersTheRows) {
    JEV_REQUIRE_DISPLAY();
    ToolsView t;
    const int status = t.w.run([&] {
        t.resident();
        // Shown, the view asks for the state and a detect: the detect's rows have the two tools found and the
        // Claude app last.
        const Json detected = t.detectRowsAfter([&] { t.w.app->shell().showCompactWindow("where-jev-lives", std::nullopt); });
        ASSERT_EQ(t.value("document.body.dataset.view"), "where-jev-lives")
            << (t.w.shell->webView() ? t.w.shell->webView()->currentURI() : "no page") << " "
            << t.value("document.documentElement.outerHTML").dump().substr(0, 400);
        EXPECT_EQ(t.calls("jevSurfaces")[0][1].size(), 12u) << "the state comes first, one row per tool";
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
        const Json again = t.detectRowsAfter([&] { t.click("#toolsDetect"); });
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

std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

TEST(GtkConnectedToolsView, CodexsCardSwitchesRepairsAndRemovesItsConfigOnDisk) {
    JEV_REQUIRE_DISPLAY();
    ToolsView t;
    // The operator's own Codex settings, with a server of their own.
    const std::filesystem::path config = t.w.dir / "home" / ".codex" / "config.toml";
    const std::string operators = "model = \"o3\"\n\n[mcp_servers.docs]\nurl = \"https://docs.example/mcp\"\n";
    writeBytes(config, operators);
    const std::string ours = "127.0.0.1:" + std::to_string(t.server.mcpPort());
    const std::string card = "li[data-surface=\"codex\"]";
    auto state = [&] { return t.value("document.querySelector('" + card + "').dataset.state"); };
    const int status = t.w.run([&] {
        t.resident();
        ASSERT_FALSE(t.detectRowsAfter([&] { t.w.app->shell().showCompactWindow("where-jev-lives", std::nullopt); }).is_null());
        EXPECT_EQ(state(), "off");
        EXPECT_FALSE(t.shown(card + " [data-control=\"repair\"]"));
        // Beside the rows, the files connecting it changes, as set-up showed them.
        ASSERT_TRUE(t.waitForCalls("jevSurfaceChanges", 1));
        EXPECT_TRUE(t.shown(card + " details.changes"));
        EXPECT_EQ(t.value("Array.from(document.querySelectorAll('" + card + " .jev-change-path'), function (c) { return c.textContent; })"),
                  (Json{"~/.codex/AGENTS.md", "~/.codex/hooks.json", "~/.codex/config.toml"}));

        // On: our server joins the operator's.
        t.click(card + " input.toggle");
        ASSERT_TRUE(t.waitForCalls("jevSurfaceResult", 1));
        const Json on = t.calls("jevSurfaceResult")[0][1];
        EXPECT_EQ(on["ok"], true) << on;
        EXPECT_EQ(on["on"], true) << on;
        EXPECT_EQ(on.value("message", "").rfind("Codex connected", 0), 0u) << on;
        EXPECT_NE(bytesOf(config).find(ours), std::string::npos) << bytesOf(config);
        EXPECT_NE(bytesOf(config).find("[mcp_servers.docs]\nurl = \"https://docs.example/mcp\"\n"), std::string::npos);
        EXPECT_EQ(state(), "connected");

        // Off: the file is the operator's again, byte for byte.
        t.click(card + " input.toggle");
        ASSERT_TRUE(t.waitForCalls("jevSurfaceResult", 2));
        EXPECT_EQ(t.calls("jevSurfaceResult")[1][1]["ok"], true);
        EXPECT_EQ(bytesOf(config), operators);
        EXPECT_EQ(state(), "off");

        // On again, then the operator takes our server out by hand while the runtime still holds Codex's key: a
        // fresh look finds the drift, the card offers Repair, and Repair puts the server back.
        t.click(card + " input.toggle");
        ASSERT_TRUE(t.waitForCalls("jevSurfaceResult", 3));
        ASSERT_EQ(t.calls("jevSurfaceResult")[2][1]["on"], true);
        writeBytes(config, operators);
        const Json drifted = t.detectRowsAfter([&] { t.click("#toolsDetect"); });
        ASSERT_EQ(drifted.size(), 3u) << drifted;
        EXPECT_EQ(drifted[1], (Json{{"surface", "codex"}, {"available", true}, {"on", false}, {"drift", true}}));
        EXPECT_EQ(state(), "drift");
        EXPECT_EQ(t.value("document.querySelector('" + card + " .state-words').textContent"), "Needs repair");
        EXPECT_EQ(t.value("document.querySelector('" + card + " .said').textContent"), "")
            << "the earlier \"connected\" stays beside a card that needs repair";
        ASSERT_TRUE(t.shown(card + " [data-control=\"repair\"]"));
        t.w.keepPicture("connected-tools-codex-drift.png");
        t.click(card + " [data-control=\"repair\"]");
        ASSERT_TRUE(t.waitForCalls("jevSurfaceResult", 4));
        EXPECT_EQ(t.calls("jevSurfaceResult")[3][1]["ok"], true) << t.calls("jevSurfaceResult")[3];
        EXPECT_NE(bytesOf(config).find(ours), std::string::npos) << bytesOf(config);
        EXPECT_NE(bytesOf(config).find("[mcp_servers.docs]\nurl = \"https://docs.example/mcp\"\n"), std::string::npos);
        EXPECT_EQ(state(), "connected");

        // Remove, confirmed: the server goes and the operator's file is as it was.
        ASSERT_TRUE(t.shown(card + " [data-control=\"remove\"]"));
        t.click(card + " [data-control=\"remove\"]");
        ASSERT_TRUE(t.shown(card + " [data-control=\"remove-now\"]"));
        t.click(card + " [data-control=\"remove-now\"]");
        ASSERT_TRUE(t.waitForCalls("jevSurfaceRemoved", 1));
        EXPECT_EQ(t.calls("jevSurfaceRemoved")[0][1]["ok"], true) << t.calls("jevSurfaceRemoved")[0];
        EXPECT_EQ(bytesOf(config), operators);
        EXPECT_EQ(state(), "off");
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
                                  jev::test::kNoProgressLimit));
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
