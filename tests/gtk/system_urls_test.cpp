// A jevdomo: link opened by another program reaches the running application: xdg-open finds the application's
// desktop entry as the handler of the scheme, starts it with the link, and the new process hands the link over
// to the instance already running, which takes it as a citation.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/files.h"
#include "support/app_process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/progress_wait.h"

namespace jev::test {
namespace {

bool waitForLog(const AppProcess& app, const std::string& fragment, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto text = readFile(app.log); text && text->find(fragment) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The bundled desktop entry with its Exec line pointing at the built program (headless, so that the handing-over
// process needs no window of its own).
std::string desktopEntry() {
    std::ifstream in(std::string(JEV_TEST_RESOURCES_DIR) + "/com.jev.domo.desktop");
    std::stringstream out;
    std::string line;
    while (std::getline(in, line))
        out << (line.rfind("Exec=", 0) == 0 ? "Exec=" + std::string(JEV_TEST_BIN_DIR) + "/jevdomo --headless %u" : line)
            << "\n";
    return out.str();
}

TEST(GtkSystemUrls, XdgOpenHandsACitationToTheRunningApp) {
    TempDir dir;
    AppProcess first = launchApp(dir, "first", false, {"--headless"});
    ASSERT_TRUE(waitForBusName("com.jev.domo")) << *readFile(first.log);
    ASSERT_TRUE(waitForLog(first, "[status] Not installed", jev::test::kNoProgressLimit)) << *readFile(first.log);

    // The desktop of the opener: the entry installed for one user and made the scheme's default handler.
    dir.write("data/applications/com.jev.domo.desktop", desktopEntry());
    dir.write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/jevdomo=com.jev.domo.desktop\n");
    const pid_t opener = fork();
    if (opener == 0) {
        setpgid(0, 0);
        const std::string log = (dir / "opener.log").string();
        if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(126);
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        setenv("JEV_DOMO_SUPPORT_DIR", (dir / "support").c_str(), 1);
        setenv("JEV_DOMO_HOME_DIR", (dir / "home").c_str(), 1);
        setenv("JEV_DOMO_RESOURCES_DIR", JEV_TEST_RESOURCES_DIR, 1);
        // No desktop environment is named: xdg-open takes the handler from the entry and the default list.
        for (const char* v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
                              "BROWSER"})
            unsetenv(v);
        execlp("xdg-open", "xdg-open", "jevdomo://memory/7", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(opener, 0);
    EXPECT_EQ(waitAppExit(opener, jev::test::kNoProgressLimit), 0) << readFile(dir / "opener.log").value_or("");
    EXPECT_TRUE(waitForLog(first, "[lantern] cite #m/7", jev::test::kNoProgressLimit)) << *readFile(first.log);

    kill(first.pid, SIGINT);
    EXPECT_EQ(waitAppExit(first.pid, jev::test::kNoProgressLimit), 0);
}

}  // namespace
}  // namespace jev::test
