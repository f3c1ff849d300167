// From a home with nothing installed, against the real runtime: startJev stages and installs, the getting-ready
// page follows the install's steps and its download (bytes, attempts, a restart on request), and the trouble
// page's Try again after a forced failure finishes set-up.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/files.h"
#include "app/jev_domo_app.h"
#include "app/setup_wait_box.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "shell/shell.h"
#include "support/app_fixture.h"
#include "support/loopback_port.h"
#include "support/owned_state_seam.h"
#include "support/runtime_server.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

class StartJevRoad : public ::testing::Test {
protected:
    void SetUp() override {
        fx.make();
        app = fx.app.get();
        test::presetSession(app->setup(), [](SetupSession& s) {
            s.jevName = "Nova";
            s.adminAccountEmail = "operator@jev.test";
            s.adminAccountPassword = "a long local password";
        });
        app->supportFiles().setDeployDir(app->updates().prepareRuntime(true));
        ASSERT_TRUE(app->supportFiles().deployDir());
    }

    void TearDown() override {
        // The server runs detached from the scripts: end it by its pidfile.
        if (auto pid = readFile(fx.support() / "native" / "run" / "jev-runtime.pid")) {
            const pid_t p = static_cast<pid_t>(std::atoi(pid->c_str()));
            if (p > 1 && ::kill(p, 0) == 0) ::kill(p, SIGTERM);
        }
    }

    // Pumps the main loop, moving the manual clock past the health wait's pauses, until `pred` holds.
    bool drive(const std::function<bool()>& pred, int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (pumpMainUntil(pred, std::chrono::milliseconds(50))) return true;
            if (fx.scheduler.pendingCount() > 0) fx.scheduler.advance(2.0);
        }
        return pred();
    }

    // The states the getting-ready page was given so far.
    std::vector<Json> states() {
        std::vector<Json> out;
        auto& windows = headless<HeadlessWindowSystem>(fx.platform->windows);
        if (!windows.mainWindow()) return out;
        const auto* view = dynamic_cast<HeadlessWebView*>(windows.mainWindow()->webView());
        const std::string call = "window.jevGettingReady && window.jevGettingReady(";
        for (const std::string& js : view->scripts()) {
            if (!js.starts_with(call)) continue;
            out.push_back(Json::parse(js.substr(call.size(), js.size() - call.size() - 2), nullptr, false));
        }
        return out;
    }

    test::ScopedEnv preflightOff{"JEV_DOMO_SETUP_PREFLIGHT", "0"};
    test::ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    test::ScopedEnv apiPort{"JEV_DOMO_API_PORT", std::to_string(test::unusedLoopbackPort())};
    test::ScopedEnv mcpPort{"JEV_DOMO_MCP_PORT", std::to_string(test::unusedLoopbackPort())};
    test::ScopedEnv noAdminEmail{"JEV_ADMIN_EMAIL", std::nullopt};
    test::ScopedEnv noAdminPassword{"JEV_ADMIN_PASSWORD", std::nullopt};
    // The install script's test switches reach it only together with the secret that guards them.
    test::ScopedEnv testControl{"JEV_RUNTIME_TEST_CONTROL", "1"};
    test::ScopedEnv testSecret{"JEV_RUNTIME_TEST_CONTROL_SECRET", test::RuntimeServer::testControlSecret()};
    test::AppFixture fx;
    JevDomoApp* app = nullptr;
};

TEST_F(StartJevRoad, TheGettingReadyPageFollowsTheStepsAndTheDownloadWhichRestartsOnRequest) {
    test::ScopedEnv download("JEV_TEST_INSTALL_DOWNLOAD", "3");
    app->setup().startJev();
    ASSERT_TRUE(drive([&] { return app->setup().currentSetupPage() == "getting-ready"; }));

    // The download is shown with its bytes; the page's retry restarts it as the next attempt.
    ASSERT_TRUE(drive([&] {
        const auto s = states();
        return !s.empty() && s.back().value("downloading", false) && s.back().value("done", 0) > 0;
    }));
    const Json first = states().back();
    EXPECT_EQ(first["total"], 104857600);
    EXPECT_EQ(first["attempt"], 1);
    EXPECT_EQ(first["attempts"], 3);
    EXPECT_EQ(first["name"], "Nova");
    EXPECT_TRUE(first["running"].get<bool>());
    const Json retry = Json::object();
    EXPECT_TRUE(dynamic_cast<Shell&>(app->shell()).bridge().routes().dispatch(PageCall{"gettingReadyRetry", retry}));
    ASSERT_TRUE(drive([&] {
        const auto s = states();
        return !s.empty() && s.back().value("attempt", 0) == 2;
    }));
    EXPECT_FALSE(fs::exists(fx.support() / "native" / ".pack-download-again"));  // the installer took it

    // The install goes on and first set-up finishes behind the page.
    ASSERT_TRUE(drive([&] { return app->supportFiles().tokenSaved(); }, 120));
    EXPECT_EQ(app->setup().currentSetupPage(), "getting-ready");
    std::vector<int> stages;
    for (const Json& s : states())
        if (stages.empty() || stages.back() != s.value("stage", -1)) stages.push_back(s.value("stage", -1));
    EXPECT_EQ(stages.front(), 0);
    EXPECT_EQ(stages.back(), 4);
    EXPECT_TRUE(std::is_sorted(stages.begin(), stages.end()));
    EXPECT_GE(stages.size(), 4u) << ::testing::PrintToString(stages);
    // Once past the download, the page no longer shows one.
    EXPECT_FALSE(states().back().value("downloading", true));
}

TEST_F(StartJevRoad, TryAgainAfterAForcedFailureFinishesSetUp) {
    {
        test::ScopedEnv fail("JEV_TEST_INSTALL_FAIL", "JEV_NATIVE_NO_SPACE: No space left on device for the test.");
        app->setup().startJev();
        ASSERT_TRUE(drive([&] { return !app->shell().busy() && !setupWait().trouble().kind.empty(); }));
    }
    EXPECT_EQ(setupWait().trouble().kind, "no-space");
    EXPECT_EQ(app->setup().currentSetupPage(), "installing");
    EXPECT_FALSE(app->supportFiles().tokenSaved());

    EXPECT_TRUE(app->setup().handleSetupTroubleLink("trouble-retry"));
    ASSERT_TRUE(drive([&] { return app->supportFiles().tokenSaved(); }, 120));
    EXPECT_TRUE(drive([&] { return !app->shell().busy(); }));
}

}  // namespace
}  // namespace jev
