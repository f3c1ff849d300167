/*
 * Forks a child that points its environment at folders below the test's own and then becomes the
 * app binary. launchApp hands back the child's pid, and waitAppExit polls that pid, reaps it and
 * turns its status into one number. The two depend on the child leading its own process group,
 * because the timeout path kills by group.
 */
#include "support/app_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace jev::test {

AppProcess launchApp(const TempDir& dir, const std::string& name, bool keepDisplay, std::vector<std::string> args,
                     const std::vector<std::pair<std::string, std::string>>& env) {
    usePrivateSessionBus();
    AppProcess child;
    child.log = dir / (name + ".log");
    fs::create_directories(dir / "home");
    child.pid = fork();
    if (child.pid == 0) {
        // The group id becomes the child's pid, so kill(-pid) also reaches helpers the app
        // started.
        setpgid(0, 0);
        int fd = ::open(child.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("JEV_DOMO_SUPPORT_DIR", (dir / "support").c_str(), 1);
        setenv("JEV_DOMO_HOME_DIR", (dir / "home").c_str(), 1);
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("JEV_DOMO_RESOURCES_DIR", JEV_TEST_RESOURCES_DIR, 1);
        if (!keepDisplay) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
        }
        // Later entries win: with keepDisplay false, {"DISPLAY", ":99"} still gives the child
        // display :99.
        for (const auto& [variable, value] : env) setenv(variable.c_str(), value.c_str(), 1);
        const std::string exe = std::string(JEV_TEST_BIN_DIR) + "/jevdomo";
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    return child;
}

int waitAppExit(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // exit(3) gives 3; an end by SIGTERM (15) gives 143.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    // Reaps the killed child, so no zombie stays behind.
    waitpid(pid, &status, 0);
    return -1;
}

}  // namespace jev::test
