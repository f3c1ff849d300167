// The real binary in headless mode: it runs the launch, logs its decision and stays resident until a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "app/text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct RunningApp {
    pid_t pid = -1;
    fs::path log;
};

RunningApp startHeadless(const jev::test::TempDir& dir) {
    RunningApp app;
    app.log = dir / "stderr.log";
    fs::create_directories(dir / "home");
    app.pid = fork();
    if (app.pid == 0) {
        setpgid(0, 0);
        int fd = ::open(app.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        dup2(fd, 1);
        setenv("JEV_DOMO_SUPPORT_DIR", (dir / "support").c_str(), 1);
        setenv("JEV_DOMO_HOME_DIR", (dir / "home").c_str(), 1);
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("JEV_DOMO_RESOURCES_DIR", JEV_TEST_RESOURCES_DIR, 1);
        const std::string exe = std::string(JEV_TEST_BIN_DIR) + "/jevdomo";
        execl(exe.c_str(), exe.c_str(), "--headless", static_cast<char*>(nullptr));
        _exit(127);
    }
    return app;
}

bool waitForLog(const RunningApp& app, const std::string& fragment, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto text = jev::readFile(app.log); text && text->find(fragment) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int waitExit(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

}  // namespace

TEST(HeadlessRun, LogsTheDecisionAndStaysUntilSigint) {
    jev::test::TempDir dir;
    RunningApp app = startHeadless(dir);
    ASSERT_TRUE(waitForLog(app, "[status] Not installed", std::chrono::seconds(20))) << *jev::readFile(app.log);
    EXPECT_TRUE(waitForLog(app, "[headless]", std::chrono::seconds(1)));
    // Still resident a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waitpid(app.pid, nullptr, WNOHANG), 0);
    kill(app.pid, SIGINT);
    EXPECT_EQ(waitExit(app.pid, std::chrono::seconds(10)), 0);
    EXPECT_TRUE(fs::exists(dir / "support" / ".jev-domo-owned"));
}

TEST(HeadlessRun, UnfinishedSetupEndsOnSigterm) {
    jev::test::TempDir dir;
    dir.write("support/runtime/deploy/domo/.env", "JEV_DOMO_API_PORT=9\n");
    RunningApp app = startHeadless(dir);
    ASSERT_TRUE(waitForLog(app, "[status] Setup unfinished", std::chrono::seconds(20))) << *jev::readFile(app.log);
    kill(app.pid, SIGTERM);
    EXPECT_EQ(waitExit(app.pid, std::chrono::seconds(10)), 0);
    // A support folder that existed before is not claimed.
    EXPECT_FALSE(fs::exists(dir / "support" / ".jev-domo-owned"));
}
