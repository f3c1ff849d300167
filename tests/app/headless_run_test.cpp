// The real binary in headless mode: it runs the launch, logs its decision and stays resident until a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "app/text.h"
#include "support/app_process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

bool waitForLog(const jev::test::AppProcess& app, const std::string& fragment, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto text = jev::readFile(app.log); text && text->find(fragment) != std::string::npos) return true;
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
    EXPECT_TRUE(waitForLog(first, "[headless] app.openURLs jevdomo://ask?q=hello", std::chrono::seconds(20)))
        << *jev::readFile(first.log);

    jev::test::AppProcess plain = jev::test::launchApp(dir, "plain", false, {"--headless"});
    EXPECT_EQ(jev::test::waitAppExit(plain.pid, std::chrono::seconds(20)), 0) << *jev::readFile(plain.log);
    EXPECT_TRUE(waitForLog(first, "[headless] app.reopen", std::chrono::seconds(20))) << *jev::readFile(first.log);

    EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0) << "the first instance ended: " << *jev::readFile(first.log);
    kill(first.pid, SIGINT);
    EXPECT_EQ(jev::test::waitAppExit(first.pid, std::chrono::seconds(10)), 0);
}
