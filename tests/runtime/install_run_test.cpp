#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/owned_state_seam.h"
#include "fake_runtime_host.h"
#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "pages/runtime_pages.h"
#include "platform/defaults.h"
#include "platform/fake/fakes.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "runtime/failure_records.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "support/app_fixture.h"
#include "support/loopback_port.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "runtime/install_progress.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using jev::Json;
using jev::test::AppFixture;
using jev::test::RuntimeServer;
using jev::test::ScopedEnv;

namespace {

std::optional<unsigned> modeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 07777;
}

Json readJson(const fs::path& p) {
    std::ifstream in(p);
    return Json::parse(in, nullptr, false);
}

class RuntimeTest : public ::testing::Test {
protected:
    void make() {
        fx.make([this](jev::JevDomoApp& app, jev::Features& f) {
            auto r = jev::test::runtimeOnFakeHost(app, host);
            rt = r.get();
            f.runtime = std::move(r);
        });
        app = fx.app.get();
        host->runtimePage = [this](const jev::RuntimePage& page) {
            if (const auto* failure = std::get_if<jev::InstallFailureView>(&page))
                installFailures.push_back(failure->output);
            if (const auto* trouble = std::get_if<jev::SetupTroubleView>(&page)) {
                // A failed install.sh retries with the start link; its output is the trouble's detail.
                if (trouble->primary.url == "jevdomo://start") installFailures.push_back(trouble->detail);
                pages.push_back(*trouble);
            }
            host->AppRuntimeHost::showRuntimePage(page);
        };
        host->finishedDuringChoice = [this] { setupFinished = true; };
    }

    // The update failure the runtime's records keep, if any.
    std::optional<Json> updateFailure() { return app->defaults().value(jev::kLastUpdateFailureKey); }

    // The staged payload of this build in the fixture's support folder, with a .env and an install.sh.
    void stagePayload(const std::string& env, const std::string& installBody) {
        fx.stageDeploy(env);
        std::ofstream(fx.support() / "runtime" / "VERSION") << app->supportFiles().bundledAppVersion() << "\n";
        std::ofstream(fx.deploy() / "install.sh") << "#!/bin/bash\n" << installBody;
        app->supportFiles().setDeployDir(fx.deploy());
    }

    // The page the main window shows now.
    std::string shownHTML() {
        auto& windows = jev::headless<jev::HeadlessWindowSystem>(fx.platform->windows);
        auto* window = windows.mainWindow();
        if (!window || !window->webView()) return {};
        return dynamic_cast<jev::HeadlessWebView*>(window->webView())->html();
    }

    bool pumpUntil(const std::function<bool()>& pred, double seconds = 20) {
        return jev::pumpMainUntil(pred, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    }

    RuntimeServer& startServer(RuntimeServer::Options options = {}) {
        server = std::make_unique<RuntimeServer>(std::move(options));
        return *server;
    }

    ScopedEnv preflightOff{"JEV_DOMO_SETUP_PREFLIGHT", "0"};
    ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    // Declared before the application, so that the application (and its open connections) goes first.
    std::unique_ptr<RuntimeServer> server;
    AppFixture fx;
    jev::JevDomoApp* app = nullptr;
    jev::Runtime* rt = nullptr;
    jev::test::FakeRuntimeHost* host = nullptr;
    // The trouble pages shown, and the outputs of failed installs.
    std::vector<jev::SetupTroubleView> pages;
    std::vector<std::string> installFailures;
    bool setupFinished = false;
};

// ---- Health wait at first set-up ------------------------------------------------------------------------------

TEST_F(RuntimeTest, FirstInstallWaitShowsAttemptTextsAndGivesUpAfter150Checks) {
    make();
    jev::test::presetSession(app->setup(), [&](jev::SetupSession& s) { s.jevName = "  Nova "; });
    stagePayload("JEV_DOMO_API_PORT=" + std::to_string(jev::test::unusedLoopbackPort()) + "\n", "echo installed-marker\nexit 0\n");
    app->shell().setBusy(true);
    rt->stageAndRunInstall(fx.deploy(), false);

    auto& progress = rt->install().installProgress();
    // The first check runs at once and fails; the wait then pauses.
    ASSERT_TRUE(pumpUntil([&] { return fx.scheduler.pendingCount() == 1; }));
    jev::pumpMainPending();
    EXPECT_EQ(progress.installProgressIndex(), 3);
    EXPECT_EQ(progress.installProgressDetail(), "Checking the local Jev API.");

    // Every change of the detail line, with the number of the check that was about to run. Read as it happens:
    // the 150th check can fail, and replace its text, before a test that samples afterwards gets to look.
    std::vector<std::pair<int, std::string>> changes;
    int attempt = 1;
    host->progressChanged = [&](const jev::InstallProgress& changed) {
        changes.emplace_back(attempt, changed.installProgressDetail());
    };
    for (int n = 2; n <= 150; ++n) {
        attempt = n;
        fx.scheduler.advance(2.0);
        jev::pumpMainPending();
        if (n < 150) {
            ASSERT_TRUE(pumpUntil([&] { return fx.scheduler.pendingCount() == 1; })) << n;
        }
    }
    // The 150th failed check ends the wait: the no-answer page, and no 151st check.
    ASSERT_TRUE(pumpUntil([&] { return !pages.empty(); }));
    jev::pumpMainPending();

    const std::string services = "The local services are up; waiting for the API to finish startup.";
    auto waited = [](int seconds) {
        return "Still waiting for the local API after " + std::to_string(seconds) +
               " seconds. Nova is checking the service health.";
    };
    // A multiple of 5 shows the services sentence, a multiple of 15 the seconds; 10, 25, 40, ... repeat the
    // sentence already shown and other checks change nothing: 20 changes, then the give-up sentence.
    ASSERT_EQ(changes.size(), 21u);
    EXPECT_EQ(changes[0], std::make_pair(5, services));
    EXPECT_EQ(changes[1], std::make_pair(15, waited(30)));
    EXPECT_EQ(changes[2], std::make_pair(20, services));
    EXPECT_EQ(changes[3], std::make_pair(30, waited(60)));
    EXPECT_EQ(changes[19], std::make_pair(150, waited(300)));
    EXPECT_EQ(changes[20], std::make_pair(150, std::string("Nova is still checking the local API.")));
    for (const auto& [n, text] : changes) EXPECT_EQ(n % 5, 0) << n << ": " << text;
    EXPECT_EQ(fx.scheduler.pendingCount(), 0u);
    EXPECT_FALSE(app->shell().busy());
    EXPECT_EQ(app->shell().statusText(), "Needs attention");
    EXPECT_EQ(progress.installProgressDetail(), "Nova is still checking the local API.");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(rt->install().setupWaitTrouble()->kind, "no-answer");
    EXPECT_EQ(pages[0].primary.url, "jevdomo://trouble-retry");
    EXPECT_NE(pages[0].detail.find("installed-marker"), std::string::npos);
    EXPECT_EQ(app->setup().currentSetupPage(), "installing");
    EXPECT_EQ(app->shell().lastPage(), jev::Page(jev::Pages::setupTroublePage(pages[0])));  // the window was given it
}

// The argument of a page function called by the script "window.<function> && window.<function>(<argument>);",
// or none when the script calls another.
std::optional<Json> calledWith(const std::string& js, const std::string& function) {
    const std::string call = "window." + function + " && window." + function + "(";
    if (js.rfind(call, 0) != 0 || !js.ends_with(");")) return std::nullopt;
    return Json::parse(js.substr(call.size(), js.size() - call.size() - 2));
}

// The stepper of the installing and updating pages follows the script's markers as they arrive; a part's
// progress goes to the updating page as its script, and on any other page into the getting-ready wait box.
class InstallProgressPage : public RuntimeTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(InstallProgressPage, ReachesThePageThatDrawsIt) {
    const std::string page = GetParam();
    {
        make();
        stagePayload("JEV_DOMO_API_PORT=" + std::to_string(jev::test::unusedLoopbackPort()) + "\n",
                     "echo 'JEV_STAGE database'\necho 'JEV_PROGRESS download 5 10'\necho 'JEV_NOTE Nearly <there>'\n"
                     "exit 1\n");
        app->shell().showPage(jev::MessagePage{"Installing"});
        ASSERT_TRUE(pumpUntil([&] { return !shownHTML().empty(); }));
        app->setup().assignCurrentSetupPageQuietly(page);
        auto& windows = jev::headless<jev::HeadlessWindowSystem>(fx.platform->windows);
        auto* view = dynamic_cast<jev::HeadlessWebView*>(windows.mainWindow()->webView());
        const std::size_t before = view->scripts().size();

        int gettingReadyPushes = 0;
        host->gettingReady = [&] { ++gettingReadyPushes; };
        rt->stageAndRunInstall(fx.deploy(), false);
        ASSERT_TRUE(pumpUntil([&] { return !installFailures.empty(); }));
        jev::pumpMainPending();
        std::vector<Json> stepper, parts;
        for (std::size_t i = before; i < view->scripts().size(); ++i) {
            const std::string& js = view->scripts()[i];
            if (auto argument = calledWith(js, "jevUpdateInstallProgress")) stepper.push_back(*argument);
            if (auto argument = calledWith(js, "jevUpdateStepProgress")) parts.push_back(*argument);
        }
        if (page == "getting-ready") {
            // That page is redrawn from the wait box, which now holds the download's counts.
            EXPECT_TRUE(stepper.empty());
            EXPECT_TRUE(parts.empty());
            EXPECT_EQ(rt->install().setupWaitHeld(), (jev::SetupWaitHeld{true, 5, 10, 0, 0}));
            EXPECT_GE(gettingReadyPushes, 3);  // the stage, the part and the note
            return;
        }
        // Off the updating page the part goes into the wait box (one redraw of the getting-ready page for it).
        const bool updating = page == "updating";
        EXPECT_EQ(gettingReadyPushes, updating ? 0 : 1);
        EXPECT_EQ(rt->install().setupWaitHeld(), updating ? jev::SetupWaitHeld{} : (jev::SetupWaitHeld{true, 5, 10, 0, 0}));
        // The stage, then the note replacing its detail line.
        ASSERT_EQ(stepper.size(), 2u);
        EXPECT_EQ(stepper[0]["step"], "Step 2 of 5") << stepper[0];
        EXPECT_EQ(stepper[0]["detail"], "Making a private place for your memories.");
        EXPECT_EQ(stepper[0]["percent"], 27);
        EXPECT_EQ(stepper[1]["note"], "Nearly <there>") << stepper[1];
        if (updating) {
            ASSERT_EQ(parts.size(), 1u);
            EXPECT_EQ(parts[0], (Json{{"step", "download"}, {"done", 5}, {"total", 10}}));
        } else {
            EXPECT_TRUE(parts.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, InstallProgressPage, ::testing::Values("installing", "updating", "getting-ready"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

TEST_F(RuntimeTest, UpdateWaitHasNoLimit) {
    make();
    stagePayload("JEV_DOMO_API_PORT=" + std::to_string(jev::test::unusedLoopbackPort()) + "\n", "exit 0\n");
    app->supportFiles().setMcpToken("saved-token");
    rt->stageAndRunInstall(fx.deploy(), true);
    ASSERT_TRUE(pumpUntil([&] { return fx.scheduler.pendingCount() == 1; }));
    for (int n = 2; n <= 170; ++n) {
        fx.scheduler.advance(2.0);
        ASSERT_TRUE(pumpUntil([&] { return fx.scheduler.pendingCount() == 1; })) << n;
    }
    EXPECT_TRUE(pages.empty());
}

// ---- Pre-flight ---------------------------------------------------------------------------------------------

TEST_F(RuntimeTest, PreflightStopsAFirstInstallOnlyWhenItFindsTrouble) {
    struct Case {
        const char* name;
        std::optional<std::string> env;
        std::optional<std::uint64_t> free;
        jev::Connectivity net;
        bool token;
        bool blocked;
    };
    const std::vector<Case> cases = {
        {"little space", std::nullopt, 1'000'000ull, jev::Connectivity::online, false, true},
        {"offline", std::nullopt, 500'000'000'000ull, jev::Connectivity::offline, false, true},
        {"all well", std::nullopt, 500'000'000'000ull, jev::Connectivity::online, false, false},
        {"switched off", "0", 1'000'000ull, jev::Connectivity::offline, false, false},
        {"other value", "no", 1'000'000ull, jev::Connectivity::online, false, true},
        {"token held", std::nullopt, 1'000'000ull, jev::Connectivity::offline, true, false},
    };
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env("JEV_DOMO_SETUP_PREFLIGHT", c.env);
        jev::fake<jev::FakeDiskSpace>(fx.platform->diskSpace).set(c.free);
        jev::fake<jev::FakeNetworkMonitor>(fx.platform->network).set(c.net);
        app->supportFiles().setMcpToken(c.token ? std::optional<std::string>("t") : std::nullopt);
        pages.clear();
        EXPECT_EQ(rt->firstSetupIsBlocked(), c.blocked);
        jev::pumpMainPending();
        EXPECT_EQ(pages.size(), c.blocked ? 1u : 0u);
        if (c.blocked) {
            EXPECT_EQ(pages[0].primary.url, "jevdomo://start");
            EXPECT_EQ(app->shell().statusText(), "Needs attention");
        }
    }
}

// ---- Install outcomes ------------------------------------------------------------------------------------------

TEST_F(RuntimeTest, FailedScriptRecordsAnUpdateFailureOnlyForAnInstalledRuntime) {
    make();
    stagePayload("JEV_DOMO_API_PORT=" + std::to_string(jev::test::unusedLoopbackPort()) + "\n", "echo broke\nexit 1\n");
    rt->stageAndRunInstall(fx.deploy(), false);
    ASSERT_TRUE(pumpUntil([&] { return installFailures.size() == 1; }));
    EXPECT_FALSE(updateFailure());
    EXPECT_EQ(installFailures[0], "broke\n");

    std::ofstream(fx.support() / ".installed-version") << "0.0.1\n";
    app->updates().noteUpdateStarted();
    rt->stageAndRunInstall(fx.deploy(), true);
    ASSERT_TRUE(pumpUntil([&] { return installFailures.size() == 2; }));
    const auto failed = updateFailure();
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["kind"], "install_failed");
    EXPECT_EQ((*failed)["detail"], "install.sh exited non-zero during an update to " + app->supportFiles().bundledAppVersion());
    EXPECT_EQ((*failed)["log_tail"], "broke");
    EXPECT_FALSE(app->updates().status().updatingInFlight);
}

TEST_F(RuntimeTest, ForceRebuildIsPassedOnceWithThisBuildsVersion) {
    make();
    stagePayload("", "echo \"force=${JEV_DOMO_FORCE_REBUILD:-} version=${JEV_APP_VERSION:-}\"\nexit 1\n");
    rt->install().pendingForceRebuild = true;
    rt->stageAndRunInstall(fx.deploy(), false);
    EXPECT_FALSE(rt->install().pendingForceRebuild);
    ASSERT_TRUE(pumpUntil([&] { return installFailures.size() == 1; }));
    EXPECT_EQ(installFailures[0], "force=1 version=" + app->supportFiles().bundledAppVersion() + "\n");
    rt->stageAndRunInstall(fx.deploy(), false);
    ASSERT_TRUE(pumpUntil([&] { return installFailures.size() == 2; }));
    EXPECT_EQ(installFailures[1], "force= version=" + app->supportFiles().bundledAppVersion() + "\n");
}

TEST_F(RuntimeTest, StagingFailureDuringAnUpdateIsRecordedAndShown) {
    make();
    // No deploy folder anywhere, and resources without a payload: staging cannot find one.
    jev::test::TempDir noPayload;
    jev::test::ScopedEnv resources("JEV_DOMO_RESOURCES_DIR", noPayload.path().string());
    app->updates().noteUpdateStarted();
    app->shell().setBusy(true);
    rt->stageAndRunInstall(fx.deploy(), true);
    jev::pumpMainPending();
    const auto blocked = updateFailure();
    ASSERT_TRUE(blocked);
    EXPECT_EQ((*blocked)["kind"], "update_blocked");
    EXPECT_EQ((*blocked)["detail"], "the app could not stage the new version's runtime");
    EXPECT_FALSE(blocked->contains("log_tail"));  // a blocked update has no output to keep
    EXPECT_EQ(rt->status().startupFailure, "Jev could not unpack the update");
    EXPECT_FALSE(app->updates().status().updatingInFlight);
    EXPECT_FALSE(app->shell().busy());
}

struct LandingCase {
    const char* name;
    std::optional<std::string> stackVersion;  // none: the server reports this build's version
    bool landed;
};

class UpdateLanding : public RuntimeTest, public ::testing::WithParamInterface<LandingCase> {};

TEST_P(UpdateLanding, LandsOrShowsTheStaleStack) {
    const LandingCase& c = GetParam();
    make();
    RuntimeServer::Options o;
    o.version = c.stackVersion.value_or(app->supportFiles().bundledAppVersion());
    startServer(o);
    stagePayload("JEV_DOMO_API_PORT=" + std::to_string(server->apiPort()) + "\n", "echo updated\nexit 0\n");
    app->supportFiles().setMcpToken("saved-token");
    app->defaults().set("jevLastUpdateFailure", Json{{"kind", "install_failed"}});
    app->updates().noteUpdateStarted();
    app->shell().setBusy(true);
    rt->stageAndRunInstall(fx.deploy(), true);

    // The manual clock moves on while the update runs: the sky capture's deadline and the wake's moment pass.
    ASSERT_TRUE(pumpUntil([&] {
        fx.scheduler.advance(0.5);
        return rt->install().updateJustLanded && !app->updates().status().updatingInFlight;
    }));
    ASSERT_TRUE(pumpUntil([&] {
        return c.landed ? !updateFailure() : updateFailure() && (*updateFailure())["kind"] == "stack_stale";
    }));
    jev::pumpMainPending();
    EXPECT_FALSE(app->shell().busy());
    if (c.landed) {
        // The landing after the update took the way in it left: set-up is complete, so the memories open.
        EXPECT_FALSE(rt->status().pendingEntry);
    } else {
        ASSERT_TRUE(rt->status().pendingEntry);
        EXPECT_EQ(rt->status().pendingEntry->first, "update");
        EXPECT_EQ(rt->status().pendingEntry->second, app->supportFiles().bundledAppVersion());
    }
    EXPECT_EQ(rt->install().installProgress().installProgressIndex(), 4);
    if (c.landed) {
        EXPECT_FALSE(updateFailure());
        EXPECT_EQ(app->shell().statusText(), "Healthy");
    } else {
        EXPECT_TRUE(app->defaults().contains("jevLastUpdateFailure"));
        const auto stale = updateFailure();
        ASSERT_TRUE(stale);
        EXPECT_EQ((*stale)["kind"], "stack_stale");
        EXPECT_EQ((*stale)["detail"],
                  "app " + app->supportFiles().bundledAppVersion() + " but the running stack answers " + *c.stackVersion);
        EXPECT_EQ((*stale)["log_tail"], "updated");
        EXPECT_EQ(app->shell().statusText(), "Update not applied");
    }
}

INSTANTIATE_TEST_SUITE_P(Runtime, UpdateLanding,
                         ::testing::Values(LandingCase{"same", std::nullopt, true},
                                           LandingCase{"stale", std::string("0.0.0-old"), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Check again ---------------------------------------------------------------------------------------------

TEST_F(RuntimeTest, CheckAgainWhileBusyDoesNothing) {
    make();
    stagePayload("JEV_DOMO_API_PORT=" + std::to_string(jev::test::unusedLoopbackPort()) + "\n", "exit 0\n");
    app->shell().setBusy(true);
    jev::pumpMainPending();
    rt->continueAfterHealthCheck();
    jev::pumpMainPending();
    EXPECT_EQ(fx.scheduler.pendingCount(), 0u);
    EXPECT_EQ(app->shell().statusText(), "Idle");
}

TEST_F(RuntimeTest, CheckAgainShowsItsTextEveryTenthCheck) {
    make();
    stagePayload("JEV_DOMO_API_PORT=" + std::to_string(jev::test::unusedLoopbackPort()) + "\n", "exit 0\n");
    rt->continueAfterHealthCheck();
    ASSERT_TRUE(pumpUntil([&] { return fx.scheduler.pendingCount() == 1; }));
    jev::pumpMainPending();
    EXPECT_EQ(app->shell().statusText(), "Checking Jev");
    EXPECT_EQ(rt->install().installProgress().installProgressDetail(), "Checking whether the local Jev API is ready.");
    for (int n = 2; n <= 10; ++n) {
        fx.scheduler.advance(2.0);
        jev::pumpMainPending();
        if (n == 9) {
            EXPECT_EQ(rt->install().installProgress().installProgressDetail(), "Checking whether the local Jev API is ready.");
        }
        ASSERT_TRUE(pumpUntil([&] { return fx.scheduler.pendingCount() == 1; }));
    }
    EXPECT_EQ(rt->install().installProgress().installProgressDetail(),
              "Still checking the local Jev API. The runtime is running; Jev is waiting for HTTP health.");
}

// ---- First set-up over the local API ---------------------------------------------------------------------------

class FirstSetupTest : public RuntimeTest {
protected:
    void SetUp() override {
        startServer();
        make();
        app->supportFiles().setDeployDir(server->deployDir());
        app->supportFiles().setOnboardingComplete(false);
        jev::test::presetSession(app->setup(), [&](jev::SetupSession& s) { s.jevName = "Nova"; });
        jev::test::presetSession(app->setup(), [&](jev::SetupSession& s) { s.operatorName = " Ada "; });
        app->shell().setBusy(true);
    }
};

TEST_F(FirstSetupTest, SavesTheTokenWholeAtPrivateModeAndTheRuntimeTakesIt) {
    std::ofstream(server->deployDir() / ".jev-domo-state.json")
        << R"({"terms_declined_version":"x","jev_key_pending":{"a":1},"use_with_draft":"not an object"})";
    jev::test::presetSession(app->setup(), [](jev::SetupSession& s) { s.adminAccountPassword = "  "; });  // nothing typed: the .env account is used
    rt->completeNativeSetup("install output");
    ASSERT_TRUE(pumpUntil([&] { return setupFinished; }));
    ASSERT_TRUE(app->supportFiles().mcpToken());
    jev::pumpMainPending();
    EXPECT_FALSE(app->shell().busy());
    EXPECT_TRUE(app->setup().session().adminAccountPassword.empty());

    const fs::path file = server->deployDir() / ".jev-domo-state.json";
    EXPECT_EQ(modeOf(file), 0600u);
    Json state = readJson(file);
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["mcp_token"], *app->supportFiles().mcpToken());
    EXPECT_EQ(state["mcp_url"], "http://127.0.0.1:" + std::to_string(server->mcpPort()) + "/mcp");
    EXPECT_EQ(state["server_name"], "nova");
    EXPECT_EQ(state["jev_name"], "Nova");
    EXPECT_EQ(state["operator_name"], "Ada");
    EXPECT_EQ(state["admin_email"], server->adminEmail());
    EXPECT_EQ(state["onboarding_complete"], false);
    EXPECT_EQ(state["jev_key_pending"], Json({{"a", 1}}));
    EXPECT_TRUE(state["jev_device_id"].is_string());
    for (const char* gone : {"terms_declined_version", "use_with_draft", "model_check_seconds", "birth_session_id",
                             "pending_web_import_run_id"})
        EXPECT_FALSE(state.contains(gone)) << gone;

    // The runtime accepts the token as a bearer key.
    auto reply = server->request("POST", "/auth/session-from-key", "{}",
                                {{"Authorization", "Bearer " + state["mcp_token"].get<std::string>()}});
    EXPECT_EQ(reply.status, 200) << reply.body;

    // The identity was sent; no model settings without a waiting backup.
    Json requests = server->requests();
    bool patched = false;
    for (const auto& r : requests) {
        EXPECT_NE(r.value("path", ""), "/llm-connectors/default");
        if (r.value("path", "") == "/jev-config" && r.value("method", "") == "PATCH") {
            patched = true;
            EXPECT_NE(r.dump().find("Nova"), std::string::npos) << r.dump();
        }
    }
    EXPECT_TRUE(patched);

    // The resident polling takes over and sees the engine healthy.
    ASSERT_TRUE(pumpUntil([&] { return app->runtime().status().jevState == jev::JevState::healthy; }));
}

struct FailureCase {
    const char* name;
    Json fault;
    std::string headline;  // empty: the "different Jev" page
};

class FirstSetupFailure : public FirstSetupTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FirstSetupFailure, ShowsThePageOfTheStepAndSavesNoToken) {
    const FailureCase& c = GetParam();
    server->control({{"faults", Json::array({c.fault})}});
    rt->completeNativeSetup("the install said this");
    auto shownMessage = [&]() -> const jev::MessagePage* {
        const auto& shown = app->shell().lastPage();
        return shown ? std::get_if<jev::MessagePage>(&*shown) : nullptr;
    };
    ASSERT_TRUE(pumpUntil([&] { return !pages.empty() || shownMessage(); }));
    jev::pumpMainPending();
    EXPECT_FALSE(app->supportFiles().mcpToken());
    EXPECT_FALSE(fs::exists(server->deployDir() / ".jev-domo-state.json"));
    EXPECT_FALSE(app->shell().busy());
    EXPECT_EQ(app->shell().statusText(), "Needs attention");
    if (c.headline.empty()) {
        EXPECT_TRUE(pages.empty());
        ASSERT_TRUE(shownMessage());
        EXPECT_EQ(shownMessage()->title, "A different Jev is already here.");
        EXPECT_EQ(shownMessage()->actions,
                  (std::vector<jev::PageAction>{{"Reset and start fresh", "jevdomo://reset", jev::ActionStyle::primary}}));
        EXPECT_NE(shownMessage()->detail.find("the install said this"), std::string::npos);
        return;
    }
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].primary.url, "jevdomo://trouble-retry");
    auto trouble = rt->install().setupWaitTrouble();
    ASSERT_TRUE(trouble);
    EXPECT_EQ(trouble->detail.rfind(c.headline, 0), 0u) << trouble->detail;
    EXPECT_NE(trouble->detail.find("\n\nthe install said this"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, FirstSetupFailure,
    ::testing::Values(
        FailureCase{"signin401", {{"path", "/auth/login"}, {"status", 401}}, ""},
        FailureCase{"signin500", {{"path", "/auth/login"}, {"status", 500}}, "Could not sign in to local Nova."},
        FailureCase{"identity", {{"path", "/jev-config"}, {"status", 500}}, "Could not save Nova identity."},
        FailureCase{"key", {{"path", "/users/me/mcp-key"}, {"status", 503}}, "Could not create an MCP key."},
        FailureCase{"emptykey",
                    {{"path", "/users/me/mcp-key"}, {"status", 200}, {"body", R"({"api_key":""})"}},
                    "Nova created an empty MCP key response."}),
    [](const auto& info) { return std::string(info.param.name); });

struct ModelCase {
    const char* name;
    std::string provider, key, baseURL, chosen;
    Json expected;  // the body sent, with a present key shown as true
};

class FirstSetupWithBackup : public FirstSetupTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(FirstSetupWithBackup, StoresTheModelSettingsThenRunsTheRestore) {
    const ModelCase& c = GetParam();
    host->restoreArchive = [] { return std::optional<fs::path>("/tmp/backup.zip"); };
    jev::test::presetChoice(app->models(), [&](jev::ModelChoice& s) { s.provider = c.provider; });
    jev::test::presetChoice(app->models(), [&](jev::ModelChoice& s) { s.providerKey = c.key; });
    jev::test::presetChoice(app->models(), [&](jev::ModelChoice& s) { s.providerBaseURL = c.baseURL; });
    jev::test::presetChoice(app->models(), [&](jev::ModelChoice& s) { s.chosenModel = c.chosen; });
    rt->completeNativeSetup("");
    ASSERT_TRUE(pumpUntil([&] { return app->supportFiles().mcpToken().has_value() || !pages.empty(); }));
    jev::pumpMainPending();
    EXPECT_FALSE(setupFinished);  // the restore comes next instead
    std::optional<Json> sent;
    for (const auto& r : server->requests())
        if (r.value("path", "") == "/llm-connectors/default") sent = Json::parse(r.value("body", ""), nullptr, false);
    ASSERT_TRUE(sent);
    if (sent->contains("api_key")) (*sent)["api_key"] = true;
    EXPECT_EQ(*sent, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, FirstSetupWithBackup,
    ::testing::Values(
        ModelCase{"ollama", "ollama", "", " http://127.0.0.1:11434 ", "",
                  Json{{"provider", "ollama"}, {"model", ""}, {"base_url", "http://127.0.0.1:11434"}}},
        ModelCase{"openai", "openai", "sk-test-key", "http://ignored", "",
                  Json{{"provider", "openai"}, {"model", "gpt-4o"}, {"api_key", true}}},
        ModelCase{"chosen", "anthropic", "k", "", " claude-x ",
                  Json{{"provider", "anthropic"}, {"model", "claude-x"}, {"api_key", true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuntimeTest, MissingAdminAccountSendsNothing) {
    RuntimeServer::Options o;
    o.writeAdmin = false;
    startServer(o);
    make();
    app->supportFiles().setDeployDir(server->deployDir());
    rt->completeNativeSetup("");
    jev::pumpMainPending();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(rt->install().setupWaitTrouble()->detail,
              "Admin account missing\n\nthe app could not read the local admin credentials from its runtime");
    for (const auto& r : server->requests()) EXPECT_NE(r.value("path", ""), "/auth/login");
}

TEST_F(RuntimeTest, WaitingBackupWithoutCredentialShowsTheModelStep) {
    startServer();
    make();
    app->supportFiles().setDeployDir(server->deployDir());
    host->restoreArchive = [] { return std::optional<fs::path>("/tmp/backup.zip"); };
    std::string shownMessage;
    host->apiKeyPage = [&](const std::string& message, bool) { shownMessage = message; };
    jev::test::presetChoice(app->models(), [&](jev::ModelChoice& s) { s.provider = "ollama"; });
    jev::test::presetChoice(app->models(), [&](jev::ModelChoice& s) { s.providerBaseURL = ""; });
    rt->completeNativeSetup("");
    jev::pumpMainPending();
    EXPECT_EQ(shownMessage, "Enter the local endpoint URL to finish setup.");
    EXPECT_EQ(rt->install().installTroubleBackURL(), "jevdomo://api-key");
    for (const auto& r : server->requests()) EXPECT_NE(r.value("path", ""), "/auth/login");
}

TEST_F(RuntimeTest, FailurePageJoinsItsTextsAndShowsNoSecret) {
    make();
    app->shell().setBusy(true);
    rt->finishNativeSetupFailure("", "HTTP 500 from /jev-config: boom",
                                 "Authorization: Bearer sk-live-abcdef0123456789\nJEV_ADMIN_PASSWORD=hunter2hunter2");
    jev::pumpMainPending();
    ASSERT_EQ(pages.size(), 1u);
    auto trouble = rt->install().setupWaitTrouble();
    ASSERT_TRUE(trouble);
    EXPECT_EQ(trouble->kind, "setup-not-saved");
    EXPECT_EQ(trouble->detail.rfind("HTTP 500 from /jev-config: boom\n\nAuthorization: ", 0), 0u) << trouble->detail;
    const jev::SetupShellPage drawn = jev::Pages::setupTroublePage(pages[0]);
    EXPECT_EQ(app->shell().lastPage(), jev::Page(drawn));
    EXPECT_NE(drawn.body.find("boom"), std::string::npos);
    for (const std::string& shown : {trouble->detail, pages[0].detail, drawn.body}) {
        EXPECT_EQ(shown.find("sk-live-abcdef0123456789"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("hunter2hunter2"), std::string::npos) << shown;
    }
    EXPECT_FALSE(app->shell().busy());
    EXPECT_EQ(app->shell().statusText(), "Needs attention");
    EXPECT_EQ(pages[0].backURL, "jevdomo://soul");
}

// ---- The state file ------------------------------------------------------------------------------------------

TEST_F(RuntimeTest, SaveMcpTokenKeepsOnlyItsKeysAndSaysWhenTheWriteFails) {
    make();
    fx.stageDeploy();
    app->supportFiles().setDeployDir(fx.deploy());
    std::ofstream(fx.deploy() / ".jev-domo-state.json") << "not json";
    jev::test::presetSession(app->setup(), [&](jev::SetupSession& s) { s.birthState.sessionID = 7; });
    jev::test::presetChoice(app->models(), [&](jev::ModelChoice& s) { s.modelCheckSeconds = 2.5; });
    rt->saveMcpToken("tok");
    Json state = readJson(fx.deploy() / ".jev-domo-state.json");
    EXPECT_EQ(state["mcp_token"], "tok");
    EXPECT_TRUE(state["jev_device_id"].is_string());
    EXPECT_EQ(state["birth_session_id"], 7);
    EXPECT_EQ(state["birth_question_id"], "");
    EXPECT_EQ(state["model_check_seconds"], 2.5);
    EXPECT_EQ(modeOf(fx.deploy() / ".jev-domo-state.json"), 0600u);

    // A file that would end up readable by others counts as a failed save.
    app->supportFiles().setModeReaderForTesting([](const fs::path&) { return std::optional<unsigned>(0644); });
    app->supportFiles().setMcpToken("tok2");
    rt->saveMcpToken("tok2");
    jev::pumpMainPending();
    EXPECT_EQ(app->shell().statusText(), "State save failed");
    EXPECT_EQ(app->supportFiles().mcpToken(), "tok2");
}

}  // namespace
