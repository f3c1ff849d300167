// The real install road from a home with nothing installed: staging of the bundled payload, install.sh starting
// the real jev-runtime, the health wait, first set-up over the local API, and then a second install run as an
// update that keeps the data and the account.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/owned_state_seam.h"
#include "fake_runtime_host.h"
#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/files.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "runtime/resident_test_support.h"
#include "runtime/runtime.h"
#include "runtime/script_runner.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "updates/runtime_staging.h"

namespace fs = std::filesystem;
using jev::Json;
using jev::test::AppFixture;
using jev::test::ScopedEnv;

namespace {

class InstallRoad : public ::testing::Test {
protected:
    void SetUp() override {
        fx.make([this](jev::JevDomoApp& app, jev::Features& f) {
            auto r = jev::test::runtimeOnFakeHost(app, host);
            rt = r.get();
            f.runtime = std::move(r);
            f.updates = jev::makeWiredUpdates(app, [this](const std::string& d) { rt->loadStagingTrouble(d); });
        });
        app = fx.app.get();
        host->finishedDuringChoice = [this] { ++setupsFinished; };
        // A failed install ends on a trouble page or a failure page, both the runtime's own pages.
        host->runtimePage = [this](const jev::RuntimePage& page) {
            if (const auto* failure = std::get_if<jev::InstallFailureView>(&page))
                ADD_FAILURE() << "install.sh failed (" << failure->kind << "):\n" << failure->output;
            else if (const auto* trouble = std::get_if<jev::SetupTroubleView>(&page))
                ADD_FAILURE() << "trouble page: " << trouble->title << "\n" << trouble->detail;
            else
                ADD_FAILURE() << "a runtime page";
            failed = true;
        };
    }

    void TearDown() override {
        // The server runs detached from the scripts; stop it through the runtime's own script.
        if (app->supportFiles().deployDir() && fs::exists(*app->supportFiles().deployDir() / "uninstall.sh")) {
            bool done = false;
            rt->scripts().runScript("uninstall.sh", {}, *app->supportFiles().deployDir(), {}, nullptr,
                                    [&done](std::int32_t, const std::string&) { jev::onMain([&done] { done = true; }); });
            jev::pumpMainUntil([&] { return done; }, std::chrono::seconds(30));
        }
        // Should the script have failed, end the server this test started by its pidfile.
        if (auto pid = jev::readFile(fx.support() / "native" / "run" / "jev-runtime.pid")) {
            pid_t p = static_cast<pid_t>(std::atoi(pid->c_str()));
            if (p > 1 && ::kill(p, 0) == 0) ::kill(p, SIGKILL);
        }
    }

    // Pumps the main loop and moves the manual clock past the health wait's pauses until `pred` holds. The clock
    // moves 2 s per 50 ms of quiet at most: once set-up is done the resident polling always has a timer pending,
    // and a clock moved on every turn would fire its ticks as fast as the processor allows and flood the HTTP
    // client that the health wait shares.
    bool drive(const std::function<bool()>& pred, int seconds = 45) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (jev::pumpMainUntil([&] { return failed || pred(); }, std::chrono::milliseconds(50)))
                return !failed && pred();
            if (fx.scheduler.pendingCount() > 0) fx.scheduler.advance(2.0);
        }
        return false;
    }

    // Answers whether the runtime takes the key as a bearer key.
    bool runtimeTakes(const std::string& token) {
        std::optional<bool> ok;
        app->api().requestJSON("/auth/session-from-key", "POST", Json::object(), token, 20, false,
                         [&ok](jev::Result<Json> r) { jev::onMain([&ok, good = r.ok()] { ok = good; }); });
        jev::pumpMainUntil([&] { return ok.has_value(); });
        return ok.value_or(false);
    }

    bool signsIn(const std::string& email, const std::string& password) {
        std::optional<bool> ok;
        app->api().requestJSON("/auth/login", "POST", Json{{"email", email}, {"password", password}}, std::nullopt, 20,
                         false, [&ok](jev::Result<Json> r) { jev::onMain([&ok, good = r.ok()] { ok = good; }); });
        jev::pumpMainUntil([&] { return ok.has_value(); });
        return ok.value_or(false);
    }

    jev::test::RealRuntimeEnv env;
    AppFixture fx;
    jev::JevDomoApp* app = nullptr;
    jev::Runtime* rt = nullptr;
    jev::test::FakeRuntimeHost* host = nullptr;
    int setupsFinished = 0;
    bool failed = false;
};

TEST_F(InstallRoad, FirstInstallSetsUpAndASecondRunUpdatesKeepingDataAndAccount) {
    const std::string email = "operator@jev.test";
    const std::string password = "a long local password";
    app->supportFiles().setOnboardingComplete(false);
    jev::test::presetSession(app->setup(), [&](jev::SetupSession& s) { s.jevName = "Nova"; });
    jev::test::presetSession(app->setup(), [&](jev::SetupSession& s) { s.adminAccountEmail = email; });
    jev::test::presetSession(app->setup(), [&](jev::SetupSession& s) { s.adminAccountPassword = password; });
    ASSERT_FALSE(fs::exists(fx.support() / "runtime"));

    // The launch stages the payload; the start action then runs the install.
    app->supportFiles().setDeployDir(app->updates().prepareRuntime(true));
    ASSERT_TRUE(app->supportFiles().deployDir());
    ASSERT_FALSE(rt->firstSetupIsBlocked());
    app->shell().setBusy(true);
    rt->stageAndRunInstall(*app->supportFiles().deployDir(), false);

    ASSERT_TRUE(drive([&] { return setupsFinished == 1; }));
    ASSERT_TRUE(app->supportFiles().mcpToken());
    const std::string token = *app->supportFiles().mcpToken();
    const fs::path stateFile = *app->supportFiles().deployDir() / ".jev-domo-state.json";
    struct stat st {};
    ASSERT_EQ(::stat(stateFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    Json state = Json::parse(*jev::readFile(stateFile), nullptr, false);
    EXPECT_EQ(state["mcp_token"], token);
    EXPECT_EQ(state["admin_email"], email);
    EXPECT_TRUE(app->setup().session().adminAccountPassword.empty());
    EXPECT_EQ(jev::readFile(fx.support() / ".installed-version").value_or(""), app->supportFiles().bundledAppVersion() + "\n");
    EXPECT_TRUE(runtimeTakes(token));
    ASSERT_TRUE(drive([&] { return app->runtime().status().jevState == jev::JevState::healthy; }));

    // A second run, for a payload that has to be staged again, is an update: the data and the account stay.
    std::ofstream(fx.support() / "runtime" / "VERSION") << "0.0.1\n";
    app->updates().noteUpdateStarted();
    app->shell().setBusy(true);
    rt->stageAndRunInstall(*app->supportFiles().deployDir(), true);
    ASSERT_TRUE(drive([&] { return rt->install().updateJustLanded && !app->updates().status().updatingInFlight && !app->shell().busy(); }));
    EXPECT_EQ(setupsFinished, 1);
    EXPECT_EQ(rt->install().deployPayloadVersion(), app->supportFiles().bundledAppVersion());
    EXPECT_EQ(app->supportFiles().mcpToken(), token);
    Json after = Json::parse(*jev::readFile(*app->supportFiles().deployDir() / ".jev-domo-state.json"), nullptr, false);
    EXPECT_EQ(after["mcp_token"], token);
    EXPECT_TRUE(runtimeTakes(token));
    EXPECT_TRUE(signsIn(email, password));
}

}  // namespace
