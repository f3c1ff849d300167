// The real binary in headless mode: it runs the launch, logs its decision and stays resident until a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "app/files.h"
#include "support/app_process.h"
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
