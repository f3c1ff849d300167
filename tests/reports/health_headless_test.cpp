// The real program as the operator runs it, over a runtime installed by its own install.sh: the 12 s tick reads
// the runtime's health, and a health the test switches to "down" becomes the menu's health.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/text.h"
#include "support/app_process.h"
#include "support/loopback_port.h"
#include "support/raw_http.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// A log that does not exist yet reads as empty text, so the wait below can start polling before
// the app has written anything.
std::string logOf(const jev::test::AppProcess& app) { return jev::readFile(app.log).value_or(""); }

// Waits until the log holds `fragment` after the first `after` (the whole log when empty).
bool waitForLog(const jev::test::AppProcess& app, const std::string& fragment, std::chrono::seconds limit,
                const std::string& after = "") {
    // The steady clock keeps the limit right even when the machine's wall clock is set during the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = logOf(app);
        // While `after` has not appeared, from is npos and the loop polls on. Once it has, the
        // search starts at the first character of `after`, so a fragment that is part of `after`
        // matches there too.
        const auto from = after.empty() ? 0 : text.find(after);
        if (from != std::string::npos && text.find(fragment, from) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Gives -1 without a pid file and 0 when the file does not start with a number, since atoi reports
// no error. Neither is a process, so a caller has to test for a value above 1 before using it.
pid_t serverPid(const jev::test::TempDir& dir) {
    auto text = jev::readFile(dir / "support" / "native" / "run" / "jev-runtime.pid");
    return text ? static_cast<pid_t>(std::atoi(text->c_str())) : -1;
}

}  // namespace

TEST(HealthHeadless, ARuntimeSwitchedDownBecomesTheMenusHealth) {
    jev::test::TempDir dir;
    const fs::path runtime = dir / "support" / "runtime";
    fs::create_directories(runtime);
    fs::copy(fs::path(JEV_TEST_RESOURCES_DIR) / "jev-template", runtime, fs::copy_options::recursive);
    const fs::path deploy = runtime / "deploy" / "domo";
    const std::string version = jev::trimWhitespaceAndNewlines(jev::readFile(runtime / "VERSION").value_or(""));
    const int port = jev::test::unusedLoopbackPort();
    // The shell that std::system starts inherits this process's environment, so these values have
    // to be set before the install runs.
    jev::test::ScopedEnv apiPort("JEV_DOMO_API_PORT", std::to_string(port));
    jev::test::ScopedEnv mcpPort("JEV_DOMO_MCP_PORT", std::to_string(jev::test::unusedLoopbackPort()));
    jev::test::ScopedEnv appVersion("JEV_APP_VERSION", version);
    jev::test::ScopedEnv email("JEV_ADMIN_EMAIL", "admin@jev.test");
    jev::test::ScopedEnv password("JEV_ADMIN_PASSWORD", "correct horse battery staple");
    // Held to the end of the test, so that the control values are still set when the app is
    // launched and not only while the script runs.
    std::vector<std::unique_ptr<jev::test::ScopedEnv>> control;
    for (const auto& [name, value] : jev::test::RuntimeServer::testControlEnvironment())
        control.push_back(std::make_unique<jev::test::ScopedEnv>(name, value));
    // The single quotes keep a path with spaces in one piece. Both output streams go to
    // install.log, which the assertion prints if the script fails.
    const std::string install = "bash '" + (deploy / "install.sh").string() + "' > '" + (dir / "install.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << jev::readFile(dir / "install.log").value_or("");
    // Kills the server on every way out from here on, including an ASSERT that returns early. It
    // is declared after dir and so destroyed before it, while the pid file can still be read.
    struct StopServer {
        const jev::test::TempDir& dir;
        ~StopServer() {
            // kill with 0 would signal the test's own process group and with -1 every process it
            // may signal, hence the bound.
            if (pid_t p = serverPid(dir); p > 1) ::kill(p, SIGKILL);
        }
    } stopServer{dir};
    // Set up and under the current terms: the launch goes resident and signs in with the .env's account.
    dir.write("support/runtime/deploy/domo/.jev-domo-state.json",
              R"({"mcp_token":"token","onboarding_complete":true,"terms_accepted_version":"2026-12-06"})");

    jev::test::AppProcess app = jev::test::launchApp(dir, "stderr", true, {"--headless"});
    // The first tick reads a healthy runtime.
    ASSERT_TRUE(waitForLog(app, "[health] menu health: ok, 0 for you", std::chrono::seconds(60))) << logOf(app);
    // The newline ends the search text so that only a line whose last word is "reports" matches.
    EXPECT_EQ(logOf(app).find("[wiring] stand-in: reports\n"), std::string::npos) << logOf(app);

    // One failing check that belongs to the operator gives "down, 1 for you". With "jev" as its
    // owner the menu would stay at "ok, 0 for you".
    const nlohmann::json down = {{"status", "down"},
                                 {"checks", nlohmann::json::array({{{"id", "system.watchers"}, {"status", "down"}, {"owner", "you"}}})}};
    jev::test::RawHttpConnection connection(port);
    ASSERT_TRUE(connection.send(jev::test::rawRequestText(
        "POST", "/__test__/health", port,
        "Content-Type: application/json\r\nX-Jev-Test-Control: " + jev::test::RuntimeServer::testControlSecret() + "\r\n",
        down.dump())));
    auto reply = connection.read();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    // Taken after the server has answered 200, so the printed time covers the app's share alone.
    // The 60 s limit below leaves room for five ticks.
    const auto switched = std::chrono::steady_clock::now();
    // The next tick (every 12 s) reads it.
    EXPECT_TRUE(waitForLog(app, "[health] menu health: down, 1 for you", std::chrono::seconds(60))) << logOf(app);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - switched).count();
    std::printf("menu health down %.1f s after the switch\n", seconds);
    // SIGINT asks the app to end by itself, and the exit status 0 is part of what is tested. The
    // server's pid file is read only after this, when stopServer goes out of scope.
    kill(app.pid, SIGINT);
    EXPECT_EQ(jev::test::waitAppExit(app.pid, std::chrono::seconds(90)), 0);
}
