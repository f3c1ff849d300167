// Revival ladders on the manual clock (the runtime comes back within the first checks; install.sh fails; the
// runtime never answers), and the whole road with the bundled payload: the running jev-runtime is killed, the
// poll notices, install.sh brings it back, the start-up page shows the steps and the engine is healthy again.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_runtime_host.h"
#include "runtime_status_seam.h"
#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/files.h"
#include "app/log.h"
#include "runtime/resident_test_support.h"
#include "runtime/script_runner.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "updates/runtime_staging.h"

namespace fs = std::filesystem;
using jev::Json;
using jev::JevState;
using jev::StartupStep;
using jev::test::ResidentApp;
using jev::test::RuntimeServer;
using jev::test::ScopedEnv;

namespace {

// Every window.jevStartup call the page received, as parsed state objects.
std::vector<Json> pushedStates(jev::HeadlessWebView* view) {
    std::vector<Json> out;
    if (!view) return out;
    const std::string head = "window.jevStartup && window.jevStartup(";
    for (const auto& s : view->scripts()) {
        if (s.rfind(head, 0) != 0) continue;
        out.push_back(Json::parse(s.substr(head.size(), s.size() - head.size() - 2), nullptr, false));
    }
    return out;
}

TEST(Revival, ARuntimeThatAnswersWithinTheFirstChecksNeedsNoScript) {
    RuntimeServer server;
    ResidentApp r;
    r.app->supportFiles().setDeployDir(server.deployDir());
    const fs::path ran = r.fx.root / "install-ran";
    std::ofstream(server.deployDir() / "install.sh") << "touch '" << ran.string() << "'\n";
    server.stop();

    r.app->shell().ensureStatusItem();
    r.rt->reviveStack(false);
    jev::pumpMainPending();
    EXPECT_TRUE(r.app->shell().busy());
    EXPECT_EQ(r.app->shell().statusText(), "Waking Jev");
    EXPECT_EQ(r.rt->status().startupStep, StartupStep::services);
    for (int i = 0; i < 3; ++i) r.fx.scheduler.advance(2);
    server.start();
    ASSERT_TRUE(r.drive([&] { return !r.app->shell().busy(); }));

    EXPECT_EQ(r.app->shell().statusText(), "Healthy");
    EXPECT_FALSE(r.rt->status().startupStep);
    EXPECT_FALSE(r.rt->status().startupFailure);
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(r.downNotices(), 0u);
    // The healthy end runs a tick.
    ASSERT_TRUE(r.drive([&] { return r.app->runtime().status().jevState == JevState::healthy; }));
}

TEST(Revival, AFailingInstallEndsWithItsSentenceAndOneNotice) {
    ResidentApp r;
    r.deployWithDeadPort("echo 'JEV_NOTE Unpacking'\nsleep 0.2\nexit 1\n");
    r.app->shell().ensureStatusItem();
    r.rt->reviveStack(false);
    jev::pumpMainPending();
    r.rt->showStartupProgress();
    ASSERT_TRUE(r.page());
    EXPECT_NE(r.page()->html().find("Starting Jev's services"), std::string::npos);

    ASSERT_TRUE(r.drive([&] { return !r.app->shell().busy() && !r.rt->status().startupStep; }));
    EXPECT_EQ(r.rt->status().startupFailure, "Jev's services did not start");
    EXPECT_EQ(r.app->shell().statusText(), "Not running");
    EXPECT_EQ(r.downNotices(), 1u);
    // The note reached the page as the step's detail; the failure followed.
    auto states = pushedStates(r.page());
    bool sawNote = false;
    for (const auto& s : states) sawNote = sawNote || (s.contains("detail") && s["detail"] == "Unpacking");
    EXPECT_TRUE(sawNote);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), (Json{{"name", "Jev"}, {"failure", "Jev's services did not start"}, {"dockerHint", false}}));

    // A second failed revival within 30 minutes posts nothing more.
    r.fx.scheduler.advance(600);
    r.rt->reviveStack(false);
    ASSERT_TRUE(r.drive([&] { return !r.app->shell().busy() && !r.rt->status().startupStep; }));
    EXPECT_EQ(r.downNotices(), 1u);
    jev::test::presetStatus(*r.rt, [&](jev::RuntimeStatus& s) { s.userInitiatedStop = false; });
}

TEST(Revival, ARuntimeThatNeverAnswersGivesUpAfterThreeMinutes) {
    ResidentApp r;
    r.deployWithDeadPort("exit 0\n");
    r.rt->noteOperatorStop();  // an operator stop: no notice, whatever happens
    const auto start = r.fx.scheduler.now();
    r.rt->reviveStack(false);
    ASSERT_TRUE(r.drive([&] { return r.rt->status().startupStep == StartupStep::answering; }));
    ASSERT_TRUE(r.drive([&] { return !r.app->shell().busy() && !r.rt->status().startupStep; }));
    EXPECT_EQ(r.rt->status().startupFailure, "Jev started but did not answer within three minutes");
    EXPECT_EQ(r.app->shell().statusText(), "Not running");
    EXPECT_EQ(r.downNotices(), 0u);
    // At least 14 pauses before the script and 89 after it, 2 s each.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::seconds>(r.fx.scheduler.now() - start).count(), 206);
}

TEST(Revival, NoDeployFolderFailsAtOnceAfterTheChecks) {
    ResidentApp r;
    // Installed for this build: no runtime update is pending, so the self-heal hands none over.
    std::filesystem::create_directories(r.fx.support());
    std::ofstream(r.fx.support() / ".installed-version") << r.app->supportFiles().bundledAppVersion() << "\n";
    r.fx.stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(jev::test::unusedLoopbackPort()) + "\n");
    r.app->supportFiles().setDeployDir(r.fx.deploy());
    r.rt->reviveStack(false);
    jev::pumpMainPending();
    r.app->supportFiles().setDeployDir(std::nullopt);
    ASSERT_TRUE(r.drive([&] { return !r.app->shell().busy() && !r.rt->status().startupStep; }));
    EXPECT_EQ(r.rt->status().startupFailure, "Jev did not come back after the restart");
}

TEST(Revival, DockerThatNeverCameUpEndsOnDocker) {
    ResidentApp r;
    r.deployWithDeadPort();
    r.rt->advanceStartup(StartupStep::docker);
    r.app->shell().setBusy(true);
    r.rt->continueAfterDockerWait(false);
    jev::pumpMainPending();
    EXPECT_FALSE(r.app->shell().busy());
    EXPECT_EQ(r.rt->status().startupFailure, "Docker did not start within two minutes");
    EXPECT_TRUE(r.rt->status().startupFailedOnDocker);
    EXPECT_EQ(r.downNotices(), 1u);
}

// ---- Set-up resumed while the runtime is stopped -----------------------------------------------------------------

class RecordingModels final : public jev::ModelsApi {
public:
    explicit RecordingModels(std::vector<std::string>& pushes) : pushes_(pushes) {}
    std::string jevDeviceID() override { return "device"; }
    void refreshModelState() override {}
    void pushJevKeyState(const std::string& state, const std::string& message, const std::string& email,
                         const std::string& reason) override {
        pushes_.push_back(state + "|" + message + "|" + email + "|" + reason);
    }

private:
    std::vector<std::string>& pushes_;
};

TEST(SetupResume, AStoppedRuntimeIsStartedAndTheKeyPageToldHowItWent) {
    std::vector<std::string> pushes;
    ResidentApp r([&](jev::JevDomoApp&, jev::Features& f) { f.models = std::make_unique<RecordingModels>(pushes); });
    r.deployWithDeadPort();
    std::ofstream(r.fx.support() / ".installed-version") << r.app->supportFiles().bundledAppVersion() << "\n";
    r.app->supportFiles().setMcpToken("a-saved-token");
    r.app->supportFiles().setOnboardingComplete(false);
    r.app->setup().setIdentity({.jevName = " "});
    r.rt->takeAutoReviveTurn();  // tried earlier in the process; a resumed set-up may try again
    jev::LogCapture log;
    std::vector<bool> answers;
    const auto start = r.fx.scheduler.now();
    r.rt->ensureRuntimeForSetup([&](bool ok) { answers.push_back(ok); });
    ASSERT_TRUE(r.drive([&] { return r.rt->status().startupStep.has_value(); }, 2.0, 10));
    EXPECT_EQ(log.count("[setup] resumed with the services stopped; starting them"), 1u);
    EXPECT_EQ(pushes, std::vector<std::string>{"starting|Starting Jev\u2026||"});
    EXPECT_TRUE(r.rt->status().autoReviveAttempted);
    // A second caller meanwhile only waits.
    r.rt->ensureRuntimeForSetup([&](bool ok) { answers.push_back(ok); });

    ASSERT_TRUE(r.drive([&] { return answers.size() == 2; }, 2.0, 120));
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_EQ(pushes, (std::vector<std::string>{"starting|Starting Jev\u2026||",
                                                "starting|Jev did not start. Quit and open it again.||"}));
    EXPECT_EQ(log.count("[setup] resumed"), 1u);
    // About four minutes of checks.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::seconds>(r.fx.scheduler.now() - start).count(), 119 * 2);
}

TEST(SetupResume, ARunningRuntimeAnswersTrueAndStartsNothing) {
    RuntimeServer server;
    std::vector<std::string> pushes;
    ResidentApp r([&](jev::JevDomoApp&, jev::Features& f) { f.models = std::make_unique<RecordingModels>(pushes); });
    r.app->supportFiles().setDeployDir(server.deployDir());
    fs::create_directories(r.fx.support());
    std::ofstream(r.fx.support() / ".installed-version") << r.app->supportFiles().bundledAppVersion() << "\n";
    r.app->supportFiles().setMcpToken(server.issueOwnerKey(server.login()));
    std::optional<bool> answer;
    r.rt->ensureRuntimeForSetup([&](bool ok) { answer = ok; });
    ASSERT_TRUE(r.drive([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    EXPECT_TRUE(r.app->session().sessionCookieHeader());
    EXPECT_TRUE(pushes.empty());
    EXPECT_FALSE(r.rt->status().startupStep);

    // Without a saved token the answer is false at once.
    r.app->supportFiles().setMcpToken(std::nullopt);
    answer.reset();
    r.rt->ensureRuntimeForSetup([&](bool ok) { answer = ok; });
    ASSERT_TRUE(jev::pumpMainUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
}

// ---- The whole road with the bundled payload ---------------------------------------------------------------------

class RevivalRoad : public ::testing::Test {
protected:
    void SetUp() override {
        r.host->finishedDuringChoice = [this] { ++setupsFinished; };
        // A failed install ends on a trouble page or a failure page, both the runtime's own pages.
        r.host->runtimePage = [](const jev::RuntimePage& page) {
            if (const auto* failure = std::get_if<jev::InstallFailureView>(&page))
                ADD_FAILURE() << "install.sh failed (" << failure->kind << "):\n" << failure->output;
            else if (const auto* trouble = std::get_if<jev::SetupTroubleView>(&page))
                ADD_FAILURE() << "trouble page: " << trouble->title << "\n" << trouble->detail;
        };
    }
    void TearDown() override {
        if (r.app->supportFiles().deployDir() && fs::exists(*r.app->supportFiles().deployDir() / "uninstall.sh")) {
            bool done = false;
            r.rt->scripts().runScript("uninstall.sh", {}, *r.app->supportFiles().deployDir(), {}, nullptr,
                                      [&done](std::int32_t, const std::string&) { jev::onMain([&done] { done = true; }); });
            jev::pumpMainUntil([&] { return done; }, std::chrono::seconds(30));
        }
        if (auto pid = runtimePid(); pid > 1 && ::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    }
    pid_t runtimePid() {
        auto text = jev::readFile(r.fx.support() / "native" / "run" / "jev-runtime.pid");
        return text ? static_cast<pid_t>(std::atoi(text->c_str())) : -1;
    }
    bool answers() {
        std::optional<bool> ok;
        r.app->api().checkHealth([&ok](bool h) { jev::onMain([&ok, h] { ok = h; }); });
        jev::pumpMainUntil([&] { return ok.has_value(); });
        return ok.value_or(false);
    }

    jev::test::RealRuntimeEnv env;
    ResidentApp r{true};
    int setupsFinished = 0;
};

TEST_F(RevivalRoad, AKilledRuntimeIsNoticedRevivedAndHealthyAgain) {
    jev::JevDomoApp& app = *r.app;
    // First install and set-up the way the application does them, so that it holds a real key and session.
    app.supportFiles().setOnboardingComplete(false);
    app.setup().setAccount("operator@jev.test", "a long local password");
    app.supportFiles().setDeployDir(app.updates().prepareRuntime(true));
    ASSERT_TRUE(app.supportFiles().deployDir());
    app.shell().setBusy(true);
    r.rt->stageAndRunInstall(*app.supportFiles().deployDir(), false);
    ASSERT_TRUE(r.drive([&] { return setupsFinished == 1 && !app.shell().busy(); }, 2.0, 120,
                        std::chrono::milliseconds(50)));
    ASSERT_TRUE(app.supportFiles().mcpToken());
    ASSERT_TRUE(app.updates().installedAppVersion());

    // Resident: the poll runs on its 12 s timer and sees the runtime healthy, engine state included.
    app.supportFiles().setOnboardingComplete(true);
    app.terms().recordAcceptance(app.terms().version());
    jev::LogCapture log;
    app.launch().enterResidentMode();
    ASSERT_TRUE(r.drive([&] { return app.runtime().status().jevState == JevState::healthy && r.rt->watch().dreamHealth != nullptr; }));
    EXPECT_EQ(log.count("no admin credentials"), 0u);

    const pid_t before = runtimePid();
    ASSERT_GT(before, 1);
    // The status as it stood when the revival took its first step: a quick revival may have moved on by the time
    // the drive below looks, so the observer keeps that moment.
    std::optional<jev::RuntimeStatus> atFirstStep;
    const auto observer = app.runtime().onStatusChanged([&atFirstStep](const jev::RuntimeStatus& s) {
        if (!atFirstStep && s.startupStep) atFirstStep = s;
    });
    ASSERT_EQ(::kill(before, SIGKILL), 0);
    ASSERT_TRUE(jev::pumpMainUntil([&] { return !answers(); }, std::chrono::seconds(20)));

    // A later tick that sees it down, or a request of the application that finds nothing there (the model
    // state's, on its own timer), asks for a revival, which starts with the services step.
    ASSERT_TRUE(r.drive([&] { return atFirstStep.has_value(); }, 2.0, 30));
    app.runtime().removeStatusObserver(observer);
    EXPECT_TRUE(atFirstStep->autoReviveAttempted);
    EXPECT_EQ(atFirstStep->startupStep, StartupStep::services);
    r.rt->showStartupProgress();
    ASSERT_TRUE(r.page());
    const std::string startupPage = r.page()->html();

    ASSERT_TRUE(r.drive([&] { return !app.shell().busy() && !r.rt->status().startupStep; }, 2.0, 180,
                        std::chrono::milliseconds(50)));
    EXPECT_FALSE(r.rt->status().startupFailure);
    // The revival ends on "Healthy"; a health tick right after it may already have put the healthy engine's own
    // line there (here the runtime holds no model yet, so the line asks for one). Either says the runtime is back.
    const std::string shown = app.shell().statusText();
    EXPECT_TRUE(shown == "Healthy" || shown == app.shell().statusLineText(JevState::healthy)) << shown;
    ASSERT_TRUE(r.drive([&] { return app.runtime().status().jevState == JevState::healthy; }));
    EXPECT_TRUE(answers());
    EXPECT_NE(runtimePid(), before);
    EXPECT_EQ(r.downNotices(), 0u);

    // The page went through the steps: services current when it was shown, then answering current.
    const bool sawServices = startupPage.find(R"({"label":"Jev's services","state":"current"})") != std::string::npos;
    bool sawAnswering = false;
    for (const auto& s : pushedStates(r.page())) {
        if (!s.contains("steps")) continue;
        sawAnswering = sawAnswering || (s["steps"][0]["state"] == "done" && s["steps"][1]["state"] == "current");
    }
    EXPECT_TRUE(sawServices);
    EXPECT_TRUE(sawAnswering);
    // The landing after the start-up page took the window back: it shows the runtime's own view now.
    EXPECT_FALSE(r.rt->status().startupPageShowing);
    ASSERT_TRUE(jev::pumpMainUntil(
        [&] { return r.page()->currentURI().rfind(app.api().apiURL("/ui/?compact=memories"), 0) == 0; }));
}

}  // namespace
