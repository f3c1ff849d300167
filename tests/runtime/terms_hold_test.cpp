// The terms hold against the real runtime: a finished install whose accepted terms are too old is held behind
// the terms page, the running jev-runtime is stopped (and stopped again when it comes back), and after the
// operator accepts, the launch carries on and the runtime answers again. Also the wait for a stop still running.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_runtime_host.h"
#include "app/clean_stop.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/files.h"
#include "app/log.h"
#include "platform/main_loop.h"
#include "runtime/resident_test_support.h"
#include "runtime/script_runner.h"
#include "runtime/terms_hold.h"
#include "setup/setup_wizard.h"
#include "shell/shell.h"
#include "support/temp_dir.h"
#include "updates/runtime_staging.h"
#include "wiring/app_setup_host.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using jev::Json;
using jev::test::AppFixture;
using jev::test::ScopedEnv;

namespace {

const char* kStopping = "[terms] services were running on terms not accepted; stopping them";

// The application with the real shell, wizard, staging and runtime services over the headless platform.
class TermsHold : public ::testing::Test {
protected:
    void SetUp() override {
        fx.make([this](jev::JevDomoApp& a, jev::Features& f) {
            f.setup = jev::makeWiredSetup(a);
            f.updates = jev::makeWiredUpdates(a);
            auto r = jev::test::runtimeOnFakeHost(a, host);
            rt = r.get();
            f.runtime = std::move(r);
        });
        app = fx.app.get();
    }
    void TearDown() override {
        if (app->supportFiles().deployDir() && fs::exists(*app->supportFiles().deployDir() / "uninstall.sh")) runScript("uninstall.sh");
        if (auto pid = runtimePid(); pid > 1 && ::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    }
    pid_t runtimePid() {
        auto text = jev::readFile(fx.support() / "native" / "run" / "jev-runtime.pid");
        return text ? static_cast<pid_t>(std::atoi(text->c_str())) : -1;
    }
    std::optional<std::int32_t> runScript(const std::string& name) {
        std::optional<std::int32_t> status;
        // As the install run does, the script records the version it installed for.
        rt->scripts().runScript(name, {}, *app->supportFiles().deployDir(), {{"JEV_APP_VERSION", app->supportFiles().bundledAppVersion()}}, nullptr,
                                [&status](std::int32_t s, const std::string&) {
            jev::onMain([&status, s] { status = s; });
        });
        jev::pumpMainUntil([&] { return status.has_value(); }, std::chrono::seconds(90));
        return status;
    }
    bool answers() {
        std::optional<bool> ok;
        app->api().checkHealth([&ok](bool h) { jev::onMain([&ok, h] { ok = h; }); });
        jev::pumpMainUntil([&] { return ok.has_value(); });
        return ok.value_or(false);
    }
    // Pumps the main loop and moves the clock on, until pred holds. Each step also gives real processes (the
    // scripts, the server starting) 100 ms, so that the clock never runs far ahead of them on a loaded machine.
    bool drive(const std::function<bool()>& pred, double step = 2.0, int seconds = 120) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (jev::pumpMainUntil(pred, std::chrono::milliseconds(100))) return true;
            if (fx.scheduler.pendingCount() > 0) fx.scheduler.advance(step);
        }
        return pred();
    }
    std::string page() {
        auto* window = jev::headless<jev::HeadlessWindowSystem>(fx.platform->windows).mainWindow();
        return window && window->webView() ? dynamic_cast<jev::HeadlessWebView*>(window->webView())->html() : "";
    }

    ScopedEnv preflightOff{"JEV_DOMO_SETUP_PREFLIGHT", "0"};
    ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    ScopedEnv apiPort{"JEV_DOMO_API_PORT", std::to_string(jev::test::unusedLoopbackPort())};
    ScopedEnv mcpPort{"JEV_DOMO_MCP_PORT", std::to_string(jev::test::unusedLoopbackPort())};
    AppFixture fx;
    jev::JevDomoApp* app = nullptr;
    jev::Runtime* rt = nullptr;
    jev::test::FakeRuntimeHost* host = nullptr;
};

}  // namespace

TEST_F(TermsHold, KeepsTheRealRuntimeStoppedUntilAcceptedThenItRunsAgain) {
    app->supportFiles().setDeployDir(app->updates().prepareRuntime(true));
    ASSERT_TRUE(app->supportFiles().deployDir());
    ASSERT_EQ(runScript("install.sh"), 0);
    ASSERT_TRUE(drive([&] { return answers(); }));
    ASSERT_EQ(app->updates().installedAppVersion(), app->supportFiles().bundledAppVersion());

    // A finished install whose operator last accepted terms older than this build needs.
    app->supportFiles().setMcpToken("a-saved-token");
    app->supportFiles().setOnboardingComplete(true);
    app->terms().recordAcceptance("2026-12-03");
    jev::LogCapture log;
    app->terms().holdForTerms();
    EXPECT_TRUE(log.contains("[terms] accepted 2026-12-03, this build ships 2026-12-06; holding Jev stopped"));
    EXPECT_TRUE(rt->status().userInitiatedStop);

    // The gate page is up, and the first pass, at once, stops the running runtime (a "quit" record, no operator
    // marker). The clock stands still meanwhile: the next pass is a minute away.
    ASSERT_TRUE(jev::pumpMainUntil([&] { return log.contains(kStopping) && !rt->status().termsStopRunning; },
                                   std::chrono::seconds(60)));
    EXPECT_EQ(app->shell().statusText(), "Waiting for the terms");
    EXPECT_EQ(app->setup().currentSetupPage(), "terms-change");
    EXPECT_NE(page().find("Terms, version 2026-12-06"), std::string::npos);
    EXPECT_NE(page().find("jevdomo://terms-accept"), std::string::npos);
    EXPECT_NE(page().find("jevdomo://terms-quit"), std::string::npos);
    auto stop = jev::CleanStop::from(Json::parse(*jev::readFile(fx.support() / "last-stop.json")));
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->how, jev::CleanStopHow::quit);
    EXPECT_FALSE(fs::exists(fx.support() / ".operator-stopped"));
    EXPECT_FALSE(answers());

    // A minute later the next pass finds nothing answering and only looks again.
    fx.scheduler.advance(60);
    jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(log.count(kStopping), 1u);
    EXPECT_FALSE(answers());

    // The runtime comes back up during the hold: the next pass stops it again.
    ASSERT_EQ(runScript("install.sh"), 0);
    ASSERT_TRUE(jev::pumpMainUntil([&] { return answers(); }, std::chrono::seconds(30)));
    fx.scheduler.advance(60);
    ASSERT_TRUE(jev::pumpMainUntil([&] { return log.count(kStopping) == 2 && !rt->status().termsStopRunning; },
                                   std::chrono::seconds(60)));
    EXPECT_FALSE(answers());

    // Accepting records the terms, clears the stop flags and carries on the launch, which starts the runtime.
    app->setup().acceptTermsAtGate();
    EXPECT_TRUE(log.contains("[terms] accepted 2026-12-06"));
    auto state = Json::parse(*jev::readFile(*app->supportFiles().deployDir() / ".jev-domo-state.json"));
    EXPECT_EQ(state["terms_accepted_version"], "2026-12-06");
    EXPECT_FALSE(rt->status().userInitiatedStop);
    ASSERT_TRUE(drive([&] { return !app->shell().busy() && !rt->status().startupStep && answers(); }, 2.0, 180));

    // The hold's pending pass ends the loop: the runtime is never stopped for the terms again.
    fx.scheduler.advance(60);
    jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(log.count(kStopping), 2u);
    EXPECT_TRUE(answers());
}

TEST_F(TermsHold, AcceptanceWaitsForAStopStillRunning) {
    fx.stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(jev::test::unusedLoopbackPort()) + "\n");
    app->supportFiles().setDeployDir(fx.deploy());
    app->supportFiles().setMcpToken("tok");
    app->terms().recordAcceptance(app->terms().version());
    rt->noteOperatorStop();
    rt->takeAutoReviveTurn();
    rt->noteTermsStopRunning(true);
    rt->carryOnAfterTerms();
    for (int i = 0; i < 5; ++i) fx.scheduler.advance(1.0);
    EXPECT_TRUE(rt->status().userInitiatedStop);  // the launch has not carried on
    EXPECT_TRUE(rt->status().autoReviveAttempted);

    rt->noteTermsStopRunning(false);  // the stop script's completion
    fx.scheduler.advance(1.0);
    EXPECT_FALSE(rt->status().userInitiatedStop);
    EXPECT_FALSE(rt->status().autoReviveAttempted);
}

TEST_F(TermsHold, EndsSilentlyWhenTheHoldNoLongerApplies) {
    fx.stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(jev::test::unusedLoopbackPort()) + "\n");
    struct Case {
        const char* name;
        bool token, complete, deploy;
        const char* accepted;
    } cases[] = {
        {"no token", false, true, true, "2026-12-03"},
        {"set-up unfinished", true, false, true, "2026-12-03"},
        {"no deploy folder", true, true, false, "2026-12-03"},
        {"terms accepted", true, true, true, "2026-12-05"},
    };
    for (const auto& c : cases) {
        app->supportFiles().setMcpToken(c.token ? std::optional<std::string>("tok") : std::nullopt);
        app->supportFiles().setOnboardingComplete(c.complete);
        app->supportFiles().setDeployDir(c.deploy ? std::optional(fx.deploy()) : std::nullopt);
        app->terms().recordAcceptance(c.accepted);
        const std::size_t before = fx.scheduler.pendingCount();
        rt->stopServicesForTerms();
        jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(fx.scheduler.pendingCount(), before) << c.name;  // no next pass
    }
}
