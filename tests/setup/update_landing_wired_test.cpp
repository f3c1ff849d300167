// The landing after an update as the product wires it, against the real runtime server: each of its roads from
// the state the install left, and what each one changes (the way into the memories, the set-up page returned to,
// the web interface kept with its tools checked, the ready landing).
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "app/support_files.h"
#include "app/terms_gate.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "shell/last_view.h"
#include "support/app_fixture.h"
#include "support/progress_wait.h"
#include "support/runtime_server.h"
#include "support/test_paths.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

enum class Before { nothing, appPage, webInterface };

struct Road {
    const char* name;
    bool setupComplete;
    bool pendingEntry;
    const char* savedStage;  // the state file's "onboarding_stage"; nullptr: none written
    Before page;
    // What the landing did.
    const char* setupPage;   // the set-up page after it ("" when it does not change it)
    bool memoriesOpened;
    bool toolsChecked;
};

TEST(UpdateLandingWired, EachRoadLandsWhereTheStateLeavesIt) {
    test::ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    test::RuntimeServer server;
    const std::string runtimeUI = "http://127.0.0.1:" + std::to_string(server.apiPort());
    const Road roads[] = {
        {"a way in left by the update", true, true, nullptr, Before::appPage, "", true, false},
        {"the way in wins over the web interface", true, true, nullptr, Before::webInterface, "", true, false},
        {"set-up unfinished, its page saved", false, false, "use-with", Before::appPage, "use-with", false, false},
        {"set-up unfinished, the update's own page saved", false, true, "updating", Before::appPage, "surfaces", false,
         false},
        {"set-up unfinished, nothing saved", false, false, nullptr, Before::nothing, "surfaces", false, false},
        {"the web interface on screen", true, false, nullptr, Before::webInterface, "", false, true},
        {"an app page on screen", true, false, nullptr, Before::appPage, "ready", false, true},
        {"no page at all", true, false, nullptr, Before::nothing, "ready", false, true},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        test::AppFixture fx;
        JevDomoApp& app = fx.make();
        // The runtime's own deploy folder, with the state file the update left in a copy of it.
        fx.stageDeploy();
        fs::copy_file(server.envFile(), fx.deploy() / ".env");
        if (road.savedStage)
            fx.writeState(Json{{"onboarding_stage", road.savedStage}, {"mcp_token", "saved-token"}}.dump());
        app.supportFiles().setDeployDir(fx.deploy());
        app.supportFiles().setOnboardingComplete(road.setupComplete);
        app.supportFiles().setMcpToken(std::string("saved-token"));
        app.terms().recordAcceptance(app.terms().version(), "2026-12-18T05:00:00Z");
        app.session().setSessionCookieHeader(server.login());
        if (road.pendingEntry) app.runtime().leavePendingEntry({"update", app.supportFiles().bundledAppVersion()});
        app.defaults().set(LanternLastView::kNightEndedAtKey, Json(1.0));
        app.defaults().set(ShellApi::kLanternLastViewKey, Json("activity"));
        auto& windows = headless<HeadlessWindowSystem>(fx.platform->windows);
        if (road.page != Before::nothing) {
            app.shell().showWindow();
            ASSERT_NE(windows.mainWindow(), nullptr);
            ASSERT_NE(windows.mainWindow()->webView(), nullptr);
            auto* view = dynamic_cast<HeadlessWebView*>(windows.mainWindow()->webView());
            if (road.page == Before::webInterface)
                view->loadURL(runtimeUI + "/ui/");
            else
                view->loadHTML("<p>updating</p>", "file://" + std::string(JEV_TEST_RESOURCES_DIR) + "/");
        }
        pumpMainPending();
        const std::string pageBefore = app.shell().mainPageURI();
        const std::string setupBefore = app.setup().currentSetupPage();

        app.setup().landAfterUpdate();
        pumpMainPending();

        if (road.memoriesOpened) {
            // The compact window opens on the memories (never the remembered view), in the runtime's interface.
            EXPECT_FALSE(app.runtime().status().pendingEntry);
            EXPECT_FALSE(app.defaults().contains(LanternLastView::kNightEndedAtKey));
            const auto wait = test::waitOnProgress([&] {
                pumpMainPending();
                const std::string uri = app.shell().mainPageURI();
                return test::ProgressLook{uri.rfind(runtimeUI, 0) == 0 && uri.find("memories") != std::string::npos, uri};
            });
            EXPECT_TRUE(wait.done) << wait.says();
            EXPECT_EQ(app.defaults().string(ShellApi::kLanternLastViewKey), "memories");
        } else {
            EXPECT_TRUE(app.defaults().contains(LanternLastView::kNightEndedAtKey));
            EXPECT_EQ(app.defaults().string(ShellApi::kLanternLastViewKey), "activity");
        }
        EXPECT_EQ(app.setup().currentSetupPage(), *road.setupPage ? std::string(road.setupPage) : setupBefore);
        EXPECT_EQ(app.surfaces().state().didVerifySurfaces, road.toolsChecked);
        // The web interface stays where it was when only the tools are checked.
        if (road.toolsChecked && road.page == Before::webInterface) {
            EXPECT_EQ(app.shell().mainPageURI(), pageBefore);
        }
        // A saved "updating" is never the page returned to, and the update's entry is left for the set-up's end.
        if (!road.setupComplete && road.pendingEntry) {
            EXPECT_TRUE(app.runtime().status().pendingEntry);
        }
    }
}

}  // namespace
}  // namespace jev
