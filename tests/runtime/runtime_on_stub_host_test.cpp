// The runtime's parts on a host that is only a record: what the engine-state reading, the install run and a
// revival ask of their surroundings, with the application core and the runtime server real.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/jev_domo_app.h"
#include "platform/main_loop.h"
#include "runtime/runtime.h"
#include "runtime_status_seam.h"
#include "stub_runtime_host.h"
#include "support/app_fixture.h"
#include "support/loopback_port.h"
#include "support/runtime_server.h"
#include "wiring/app_runtime_host.h"
#include "support/test_paths.h"

using jev::JevState;
using jev::test::StubRuntimeHost;

namespace {

class RuntimeOnStubHost : public ::testing::Test {
protected:
    void SetUp() override {
        fx.make([this](jev::JevDomoApp& app, jev::Features& f) {
            auto owned = std::make_unique<StubRuntimeHost>();
            host = owned.get();
            auto runtime =
                jev::makeRuntime(std::make_unique<jev::AppRuntimeCore>(app), std::move(owned), app.scheduler());
            rt = runtime.get();
            f.runtime = std::move(runtime);
        });
        app = fx.app.get();
    }

    // A deploy folder whose .env names a port where nothing answers, with this build's payload version and an
    // install.sh.
    void deployWithDeadPort(const std::string& installScript) {
        fx.stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(jev::test::unusedLoopbackPort()) + "\n");
        std::ofstream(fx.support() / "runtime" / "VERSION") << app->supportFiles().bundledAppVersion() << "\n";
        std::ofstream(fx.deploy() / "install.sh") << "#!/bin/bash\n" << installScript;
        app->supportFiles().setDeployDir(fx.deploy());
    }

    // Pumps the main loop and moves the clock 2 s at a time while timers wait, until pred holds.
    bool drive(const std::function<bool()>& pred, int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (jev::pumpMainUntil(pred, std::chrono::milliseconds(15))) return true;
            if (fx.scheduler.pendingCount() > 0) fx.scheduler.advance(2.0);
        }
        return pred();
    }

    jev::test::ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    jev::test::ScopedEnv notLocalOnly{"JEV_LOCAL_ONLY", std::nullopt};
    jev::test::AppFixture fx;
    jev::JevDomoApp* app = nullptr;
    jev::Runtime* rt = nullptr;
    StubRuntimeHost* host = nullptr;
};

TEST_F(RuntimeOnStubHost, AHealthyTickReadsTheEngineAndAFailedOneCountsTheOutage) {
    jev::test::RuntimeServer server;
    app->supportFiles().setDeployDir(server.deployDir());
    rt->pollJevStateTick();
    ASSERT_TRUE(drive([&] { return host->count("engine ") == 1; }));
    EXPECT_EQ(host->calls, (std::vector<std::string>{"runtimeAnswered", "engine healthy", "deferredUpdateCheck"}));
    EXPECT_EQ(rt->status().jevState, JevState::healthy);

    // A runtime that was never seen running: the failures are counted, no revival and no down notice is owed.
    deployWithDeadPort("exit 0\n");
    host->calls.clear();
    jev::test::presetStatus(*rt, [](jev::RuntimeStatus& s) { s.jevState = JevState::unknown; });
    for (int tick = 1; tick <= 3; ++tick) {
        rt->pollJevStateTick();
        ASSERT_TRUE(drive([&] { return host->count("engine ") == static_cast<std::size_t>(tick); })) << tick;
    }
    EXPECT_EQ(host->calls, (std::vector<std::string>(3, "engine stopped")));
    EXPECT_EQ(rt->status().consecutiveHealthFails, 3);
    EXPECT_FALSE(rt->status().downNotifyArmed);
    EXPECT_FALSE(rt->status().autoReviveAttempted);
}

TEST_F(RuntimeOnStubHost, AFailedInstallEndsOnItsTroublePage) {
    deployWithDeadPort("echo 'JEV_NATIVE_PORT_TAKEN: port 8111 is taken'\nexit 1\n");
    rt->stageAndRunInstall(fx.deploy(), false);
    ASSERT_TRUE(drive([&] { return !host->pages.empty(); }));
    EXPECT_EQ(host->calls, (std::vector<std::string>{"setStatus Installing", "installing", "setStatus Needs attention",
                                                     "setupStopped in-the-way", "page trouble in-the-way"}));
    const auto& trouble = std::get<jev::SetupTroubleView>(host->pages[0]);
    EXPECT_EQ(trouble.detail, "JEV_NATIVE_PORT_TAKEN: port 8111 is taken\n");
    EXPECT_EQ(trouble.backURL, "jevdomo://soul");
    EXPECT_EQ(rt->install().setupWaitTrouble()->kind, "in-the-way");
}

TEST_F(RuntimeOnStubHost, ARevivalWhoseInstallFailsEndsNotRunning) {
    deployWithDeadPort("echo 'JEV_NOTE starting the services'\nexit 1\n");
    rt->reviveStack(false);
    ASSERT_TRUE(drive([&] { return host->count("setStatus Not running") == 1; }));
    EXPECT_EQ(host->calls, (std::vector<std::string>{"setStatus Waking Jev", "setStatus Not running"}));
    EXPECT_FALSE(host->busy());
    EXPECT_FALSE(rt->status().startupStep);
    EXPECT_EQ(rt->status().startupFailure, "Jev's services did not start");
}

// An operator who has the window on screen after set-up watches the revival on the start-up page: its steps while
// it runs, its failure when it ends so; a hidden window, or set-up under way, keeps the page it had.
TEST_F(RuntimeOnStubHost, ARevivalShowsItsStartupPageToAnOperatorWatchingTheWindow) {
    struct Case {
        const char* what;
        bool windowShown;
        bool setupDone;
        bool holds;
    } cases[] = {
        {"window hidden", false, true, false},
        {"set-up under way", true, false, false},
        {"window on screen after set-up", true, true, true},
    };
    deployWithDeadPort("exit 1\n");
    // What the shell does when it holds the window for the start-up: the runtime puts its page up.
    host->onHold = [this] { rt->showStartupPage(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->calls.clear();
        host->shownPages.clear();
        host->startupStates.clear();
        host->windowShown = c.windowShown;
        app->supportFiles().setOnboardingComplete(c.setupDone);
        rt->reviveStack(false);
        ASSERT_TRUE(drive([&] { return host->count("setStatus Not running") == 1; }));
        EXPECT_EQ(host->count("holdForStartup"), c.holds ? 1u : 0u);
        ASSERT_EQ(host->shownPages.size(), c.holds ? 1u : 0u);
        if (!c.holds) continue;
        const auto* page = std::get_if<jev::StartupPage>(&host->shownPages[0]);
        ASSERT_NE(page, nullptr);
        const auto state = nlohmann::json::parse(page->stateJSON);
        EXPECT_EQ(state["sentence"], "Starting Jev's services");
        EXPECT_EQ(state["steps"], nlohmann::json::parse(R"([{"label":"Jev's services","state":"current"},
                                                            {"label":"Ready to answer","state":"todo"}])"));
        ASSERT_FALSE(host->startupStates.empty());
        EXPECT_EQ(host->startupStates.back()["failure"], "Jev's services did not start") << host->startupStates.back();
    }
}

}  // namespace
