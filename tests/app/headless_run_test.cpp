// The real binary in headless mode: it runs the launch, logs its decision and stays resident until a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/files.h"
#include "app/text.h"
#include "support/app_process.h"
#include "support/loopback_port.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "wiring/stand_ins.h"
#include "wiring/wire_product.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// Waits until the log holds `fragment`, after the first `after` when one is given.
bool waitForLog(const jev::test::AppProcess& app, const std::string& fragment, std::chrono::seconds limit,
                const std::string& after = "") {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto text = jev::readFile(app.log)) {
            const auto from = after.empty() ? 0 : text->find(after);
            if (from != std::string::npos && text->find(fragment, from) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

TEST(HeadlessRun, LogsTheDecisionAndStaysUntilSigint) {
    jev::test::TempDir dir;
    jev::test::AppProcess app = jev::test::launchApp(dir, "stderr", true, {"--headless"});
    ASSERT_TRUE(waitForLog(app, "[status] Not installed", std::chrono::seconds(20))) << *jev::readFile(app.log);
    EXPECT_TRUE(waitForLog(app, "[headless]", std::chrono::seconds(1)));
    // Still resident a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waitpid(app.pid, nullptr, WNOHANG), 0);
    kill(app.pid, SIGINT);
    EXPECT_EQ(jev::test::waitAppExit(app.pid, std::chrono::seconds(10)), 0);
    EXPECT_TRUE(fs::exists(dir / "support" / ".jev-domo-owned"));
}

// A fresh home has nobody at a window to answer set-up's pages: the run says so, and how to go on, once.
TEST(HeadlessRun, AFreshHomeSaysThatSetUpNeedsTheWindow) {
    // Generous: the launch stages the runtime and shows its first page within a few seconds on a loaded machine.
    constexpr std::chrono::seconds kLaunchLimit{60};
    const std::string said = "[headless] Jev Domo is not set up on this computer yet";
    jev::test::TempDir dir;
    jev::test::AppProcess app = jev::test::launchApp(dir, "stderr", true, {"--headless"});
    // Checked without stopping the test early: the program is ended below whatever the log says.
    EXPECT_TRUE(waitForLog(app, said, kLaunchLimit)) << *jev::readFile(app.log);
    const std::string log = jev::readFile(app.log).value_or("");
    EXPECT_NE(log.find("Run jevdomo without --headless on this computer's desktop to set it up"), std::string::npos) << log;
    EXPECT_EQ(log.find(said), log.rfind(said)) << "said more than once: " << log;
    kill(app.pid, SIGINT);
    EXPECT_EQ(jev::test::waitAppExit(app.pid, std::chrono::seconds(10)), 0);
}

TEST(HeadlessRun, UnfinishedSetupEndsOnSigterm) {
    jev::test::TempDir dir;
    dir.write("support/runtime/deploy/domo/.env", "JEV_DOMO_API_PORT=9\n");
    jev::test::AppProcess app = jev::test::launchApp(dir, "stderr", true, {"--headless"});
    ASSERT_TRUE(waitForLog(app, "[status] Setup unfinished", std::chrono::seconds(20))) << *jev::readFile(app.log);
    kill(app.pid, SIGTERM);
    EXPECT_EQ(jev::test::waitAppExit(app.pid, std::chrono::seconds(10)), 0);
    // A support folder that existed before is not claimed.
    EXPECT_FALSE(fs::exists(dir / "support" / ".jev-domo-owned"));
}

TEST(HeadlessRun, FreshLaunchStagesTheRuntimeAndNamesItsStandIns) {
    jev::test::TempDir dir;
    jev::test::AppProcess app = jev::test::launchApp(dir, "stderr", true, {"--headless"});
    ASSERT_TRUE(waitForLog(app, "[setup] page: welcome", std::chrono::seconds(20))) << *jev::readFile(app.log);
    EXPECT_TRUE(fs::exists(dir / "support" / "runtime" / "deploy" / "domo" / "install.sh"));
    EXPECT_TRUE(fs::exists(dir / "support" / "runtime" / "deploy" / "domo" / "jev-runtime"));
    const std::string log = jev::readFile(app.log).value_or("");
    // Every subsystem that the wiring's table has only a stand-in for is named; the built ones run for real.
    const jev::Overrides standIns = jev::standIns();
    jev::eachService([&](const char* name, auto builder, auto) {
        const bool named = log.find(std::string("[wiring] stand-in: ") + name + "\n") != std::string::npos;
        EXPECT_EQ(named, static_cast<bool>(standIns.*builder)) << name;
    });
    // No part of the set-up road stands in any more.
    EXPECT_EQ(log.find("[wiring] stand-in: setup."), std::string::npos);
    kill(app.pid, SIGINT);
    EXPECT_EQ(jev::test::waitAppExit(app.pid, std::chrono::seconds(10)), 0);
}

namespace {

// A process that exists and has not ended.
bool runs(pid_t pid) {
    const std::string stat = jev::readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

pid_t serverPid(const jev::test::TempDir& dir) {
    auto text = jev::readFile(dir / "support" / "native" / "run" / "jev-runtime.pid");
    return text ? static_cast<pid_t>(std::atoi(text->c_str())) : -1;
}

}  // namespace

// The runtime installed by its own install.sh, then the program as the operator runs it: the 12 s poll watches
// the server, and a server killed from outside is noticed and brought back through install.sh.
TEST(HeadlessRun, InstalledRuntimeIsPolledAndRevivedAfterItsServerIsKilled) {
    jev::test::TempDir dir;
    const fs::path runtime = dir / "support" / "runtime";
    fs::create_directories(runtime);
    fs::copy(fs::path(JEV_TEST_RESOURCES_DIR) / "jev-template", runtime, fs::copy_options::recursive);
    const fs::path deploy = runtime / "deploy" / "domo";
    const std::string version =
        jev::trimWhitespaceAndNewlines(jev::readFile(runtime / "VERSION").value_or(""));
    const std::string port = std::to_string(jev::test::unusedLoopbackPort());
    jev::test::ScopedEnv apiPort("JEV_DOMO_API_PORT", port);
    jev::test::ScopedEnv mcpPort("JEV_DOMO_MCP_PORT", std::to_string(jev::test::unusedLoopbackPort()));
    jev::test::ScopedEnv appVersion("JEV_APP_VERSION", version);
    const std::string install = "bash '" + (deploy / "install.sh").string() + "' > '" +
                                (dir / "install.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << jev::readFile(dir / "install.log").value_or("");
    struct StopServer {
        const jev::test::TempDir& dir;
        ~StopServer() {
            if (pid_t p = serverPid(dir); p > 1 && runs(p)) ::kill(p, SIGKILL);
        }
    } stopServer{dir};
    // Set up and under the current terms: the launch goes resident.
    dir.write("support/runtime/deploy/domo/.jev-domo-state.json",
              R"({"mcp_token":"token","onboarding_complete":true,"terms_accepted_version":"2026-12-06"})");

    jev::test::AppProcess app = jev::test::launchApp(dir, "stderr", true, {"--headless"});
    ASSERT_TRUE(waitForLog(app, "[status] Healthy", std::chrono::seconds(30))) << *jev::readFile(app.log);
    // The poll starts once the resident sign-in has ended (here without credentials), with a tick at once that
    // finds the runtime answering; only a runtime the poll saw running is revived when it goes down.
    ASSERT_TRUE(waitForLog(app, "[compact-auth] no admin credentials stored", std::chrono::seconds(30)))
        << *jev::readFile(app.log);
    std::this_thread::sleep_for(std::chrono::seconds(3));

    // A second launch reopens the first one's window on the runtime's own view (never an empty window).
    jev::test::AppProcess again = jev::test::launchApp(dir, "again", true, {"--headless"});
    EXPECT_EQ(jev::test::waitAppExit(again.pid, std::chrono::seconds(20)), 0) << *jev::readFile(again.log);
    EXPECT_TRUE(waitForLog(app, "[headless] webview.loadURL http://127.0.0.1:" + port + "/ui/",
                           std::chrono::seconds(20), "[lantern] open memories entry=none"))
        << *jev::readFile(app.log);
    // The page's address carries the web UI token; no line of the log does.
    std::string uiToken;
    std::istringstream env(jev::readFile(deploy / ".env").value_or(""));
    for (std::string line; std::getline(env, line);)
        if (line.rfind("JEV_UI_TOKEN=", 0) == 0) uiToken = line.substr(13);
    ASSERT_FALSE(uiToken.empty());
    EXPECT_EQ(jev::readFile(app.log)->find(uiToken), std::string::npos) << *jev::readFile(app.log);
    EXPECT_NE(jev::readFile(app.log)->find("uit=[redacted]"), std::string::npos) << *jev::readFile(app.log);

    const pid_t first = serverPid(dir);
    ASSERT_GT(first, 1);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // Within a tick or two the poll sees it down and the revival reruns install.sh, which starts a new server.
    ASSERT_TRUE(waitForLog(app, "[status] Waking Jev", std::chrono::seconds(40))) << *jev::readFile(app.log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !(serverPid(dir) != first && runs(serverPid(dir))))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(serverPid(dir), first);
    EXPECT_TRUE(runs(serverPid(dir)));
    EXPECT_TRUE(waitForLog(app, "[status] Healthy", std::chrono::seconds(60), "[status] Waking Jev"))
        << *jev::readFile(app.log);
    kill(app.pid, SIGINT);
    EXPECT_EQ(jev::test::waitAppExit(app.pid, std::chrono::seconds(90)), 0);
}

// One headless instance per user: a second one hands its link (or, without one, a reopen) to the first and ends;
// the first hears it through the same path as the windowed program.
TEST(HeadlessRun, ASecondInstanceHandsOverToTheFirst) {
    jev::test::TempDir dir;
    jev::test::AppProcess first = jev::test::launchApp(dir, "first", false, {"--headless"});
    ASSERT_TRUE(jev::test::waitForBusName("com.jev.domo")) << *jev::readFile(first.log);
    ASSERT_TRUE(waitForLog(first, "[status] Not installed", std::chrono::seconds(20))) << *jev::readFile(first.log);

    jev::test::AppProcess linked = jev::test::launchApp(dir, "linked", false, {"--headless", "jevdomo://ask?q=hello"});
    EXPECT_EQ(jev::test::waitAppExit(linked.pid, std::chrono::seconds(20)), 0) << *jev::readFile(linked.log);
    EXPECT_TRUE(waitForLog(linked, "another instance is already running; handed over to it", std::chrono::seconds(1)))
        << *jev::readFile(linked.log);
    EXPECT_FALSE(waitForLog(linked, "[status]", std::chrono::seconds(0))) << "the second one ran a launch of its own";
    EXPECT_TRUE(waitForLog(first, "[headless] app.openURLs jevdomo://ask", std::chrono::seconds(20)))
        << *jev::readFile(first.log);
    // A link's query may carry a token: it never reaches the log.
    EXPECT_EQ(jev::readFile(first.log)->find("q=hello"), std::string::npos);

    jev::test::AppProcess plain = jev::test::launchApp(dir, "plain", false, {"--headless"});
    EXPECT_EQ(jev::test::waitAppExit(plain.pid, std::chrono::seconds(20)), 0) << *jev::readFile(plain.log);
    EXPECT_TRUE(waitForLog(first, "[headless] app.reopen", std::chrono::seconds(20))) << *jev::readFile(first.log);

    EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0) << "the first instance ended: " << *jev::readFile(first.log);
    kill(first.pid, SIGINT);
    EXPECT_EQ(jev::test::waitAppExit(first.pid, std::chrono::seconds(10)), 0);
}
