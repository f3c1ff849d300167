// The real program on the test display over a runtime installed by its own install.sh: text this test holds as the
// PRIMARY selection, handed over by `jevdomo --remember-selection` from a second process, is kept in the runtime.
#include <gtk/gtk.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/files.h"
#include "app/text.h"
#include "gtk_world.h"
#include "payload/payload_helpers.h"
#include "platform/main_loop.h"
#include "support/app_process.h"
#include "support/loopback_port.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "shortcut_turn.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string logOf(const AppProcess& app) { return readFile(app.log).value_or(""); }

// Gives -1 when the pid file is missing, and 0 when its text is not a number, since atoi reports
// no error. To kill() those values mean every process and the caller's own group, so a caller must
// check for a pid above 1 first, as StopServer does.
pid_t serverPid(const TempDir& dir) {
    auto text = readFile(dir / "support" / "native" / "run" / "jev-runtime.pid");
    return text ? static_cast<pid_t>(std::atoi(text->c_str())) : -1;
}

TEST(GtkAskSelection, PrimaryTextRememberedFromTheCommandLineReachesTheRuntime) {
    JEV_REQUIRE_DISPLAY();
    StandardShortcutTurn shortcutTurn;
    TempDir dir;
    const fs::path runtime = dir / "support" / "runtime";
    fs::create_directories(runtime);
    fs::copy(fs::path(JEV_TEST_RESOURCES_DIR) / "jev-template", runtime, fs::copy_options::recursive);
    const fs::path deploy = runtime / "deploy" / "domo";
    // Trimmed because VERSION is a text file: a newline at its end would otherwise become part of
    // the JEV_APP_VERSION value set below.
    const std::string version = trimWhitespaceAndNewlines(readFile(runtime / "VERSION").value_or(""));
    // Set before install.sh runs, because the shell started by std::system inherits this process's
    // environment as it is at that moment.
    ScopedEnv apiPort("JEV_DOMO_API_PORT", std::to_string(unusedLoopbackPort()));
    ScopedEnv mcpPort("JEV_DOMO_MCP_PORT", std::to_string(unusedLoopbackPort()));
    ScopedEnv appVersion("JEV_APP_VERSION", version);
    ScopedEnv email("JEV_ADMIN_EMAIL", "admin@jev.test");
    ScopedEnv password("JEV_ADMIN_PASSWORD", "correct horse battery staple");
    const std::string install = "bash '" + (deploy / "install.sh").string() + "' > '" + (dir / "install.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << readFile(dir / "install.log").value_or("");
    // The pid file is read when the destructor runs, not here, so a server started later by the
    // program is found too. It holds the TempDir by reference, which works because dir is declared
    // earlier and so is destroyed later.
    struct StopServer {
        const TempDir& dir;
        ~StopServer() {
            if (pid_t p = serverPid(dir); p > 1) ::kill(p, SIGKILL);
        }
    } stopServer{dir};
    // Written between the install and the launch, so the program starts with onboarding complete
    // and the Ask anywhere switch already on.
    dir.write("support/runtime/deploy/domo/.jev-domo-state.json",
              R"({"mcp_token":"token","onboarding_complete":true,"terms_accepted_version":"2026-12-06"})");
    dir.write("config/Jev Domo/defaults.json", R"({"askAnywhereEnabled": true})");

    // The program leaves its file manager's token under the password database's home, as it must; a token this
    // test made is taken away again.
    const char* const passwdHome = [] {
        const struct passwd* pw = getpwuid(getuid());
        return pw && pw->pw_dir ? pw->pw_dir : "";
    }();
    const fs::path tokenFolder = fs::path(passwdHome) / ".local/share/Jev Finder Link";
    // Looked up before the launch: afterwards a folder the program made could not be told from one
    // that was there already. With no home known the path would be relative to the working
    // directory, so keep is set in that case as well and nothing is removed.
    const bool tokenFolderWasThere = fs::exists(tokenFolder);
    struct RemoveToken {
        fs::path folder;
        bool keep;
        ~RemoveToken() {
            std::error_code ignored;
            if (!keep) fs::remove_all(folder, ignored);
        }
    } removeToken{tokenFolder, tokenFolderWasThere || std::string(passwdHome).empty()};

    AppProcess app = launchApp(dir, "app", true);
    // Declared last of the guards, so it is destroyed first: the program is interrupted and given
    // up to 90 s to exit before the token folder, the server and the scratch folder are dealt
    // with.
    struct StopApp {
        pid_t pid;
        ~StopApp() {
            ::kill(pid, SIGINT);
            waitAppExit(pid, 90s);
        }
    } stopApp{app.pid};
    // The hand-over starts only once the first program has logged this health line.
    ASSERT_TRUE(waitOnProgress([&] {
                    const std::string log = logOf(app);
                    return ProgressLook{log.find("[health] menu health: ok") != std::string::npos, log};
                }).done)
        << logOf(app);

    // This process holds the selection; it answers the program's request while its main loop runs.
    const std::string text = "Plant the beans on Friday\nand water them twice";
    // X stores no copy of the text, only which client owns the selection, so this process has to
    // stay alive and responsive until the text has been fetched. The length -1 tells GTK to
    // measure the string up to its terminating null.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), text.c_str(), -1);
    pumpMainPending();
    AppProcess handOver = launchApp(dir, "hand-over", true, {"--remember-selection"});
    EXPECT_EQ(waitAppExit(handOver.pid, 90s), 0) << logOf(handOver);

    const fs::path data = dir / "support" / "native" / "data";
    std::vector<std::vector<std::string>> rows;
    const auto waited = waitOnProgress([&] {
        // Each look turns the main loop before querying; a wait that only slept would leave a
        // request for the selection unanswered.
        pumpMainPending();
        rows = queryRuntimeDb(data, "SELECT title, content, source_uri FROM document");
        return ProgressLook{!rows.empty(), logOf(app)};
    });
    ASSERT_TRUE(waited.done) << waited.says() << logOf(app);
    // Fatal on a mismatch, since the checks below index row 0. The columns follow the SELECT: 0 is
    // the title, 1 the content.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], text);
    // Compares only the end of the title, the last 25 characters, with the first line of the text;
    // whatever stands before them is not checked.
    EXPECT_EQ(rows[0][0].substr(rows[0][0].size() - std::string("Plant the beans on Friday").size()),
              "Plant the beans on Friday");
}

}  // namespace
}  // namespace jev::test
