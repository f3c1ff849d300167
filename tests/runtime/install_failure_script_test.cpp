// The real install.sh, run on a staged copy of the built payload, fails for real causes; its output, handed to
// the failure classification, ends on the page that names that cause.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "failure_test_support.h"
#include "platform/main_loop.h"
#include "platform/process_runner.h"
#include "runtime/install_failure.h"
#include "runtime/resident_test_support.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using jev::test::AppFixture;
using jev::test::RecordingShell;

namespace {

// Runs the payload's install.sh with bash on a private copy of the payload, then hands its output
// to the failure handling and checks the status text and the page that results. SetUp stages the
// copy and builds an app whose shell records pages, install() runs the script, and troubleKinds()
// reads back what reached the trouble page. The script has to fail first, so a zero exit code ends
// a test before its output is classified. The API port stays held for as long as the fixture
// lives.
class InstallScriptFailure : public ::testing::Test {
protected:
    void SetUp() override {
        fs::path payload = fs::path(JEV_TEST_RESOURCES_DIR) / "jev-template";
        // A fatal failure here also skips the test body, so a payload that was not built shows as
        // this one message and not as odd failures of the script.
        ASSERT_TRUE(fs::exists(payload / "deploy" / "domo" / "install.sh")) << "the payload is not built";
        fs::create_directories(scriptSupport / "runtime");
        // The target folder exists by now, so the copy puts the payload's contents straight into
        // it and install.sh lands in the folder that deploy names; nothing is nested under
        // jev-template.
        fs::copy(payload, scriptSupport / "runtime", fs::copy_options::recursive);

        jev::Features features;
        auto s = std::make_unique<RecordingShell>();
        // The features take ownership of the shell, so the raw pointer is taken before the move
        // and is good only while the app lives.
        shell = s.get();
        features.shell = std::move(s);
        app = &fixture.make(std::move(features));
        app->supportFiles().setDeployDir(deploy);
        failure = std::make_unique<jev::test::InstallFailureOnApp>(*app);
    }

    // Every trouble went to the trouble page with the start link as its retry.
    std::vector<std::string> troubleKinds() {
        std::vector<std::string> kinds;
        for (const auto& shown : failure->trouble.shown) {
            EXPECT_EQ(shown.retry, "jevdomo://start");
            kinds.push_back(shown.kind);
        }
        return kinds;
    }

    jev::ProcResult install(const std::map<std::string, std::string>& extra = {}) {
        jev::ProcSpec spec;
        spec.exe = "/bin/bash";
        spec.args = {(deploy / "install.sh").string()};
        spec.cwd = deploy;
        spec.env = {{"JEV_DOMO_API_PORT", std::to_string(apiPort.port())},
                    {"JEV_DOMO_MCP_PORT", std::to_string(mcpPort)},
                    {"JEV_ADMIN_EMAIL", "owner@jev.test"},
                    {"JEV_ADMIN_PASSWORD", "typed password"},
                    {"JEV_APP_VERSION", "1.2.3"}};
        // Assigned after the defaults, so an entry in extra replaces a default with the same key;
        // PATH and the free-space minimum come in this way.
        for (const auto& [k, v] : extra) spec.env[k] = v;
        spec.unsetEnv = {"JEV_RUNTIME_TEST_CONTROL", "JEV_DOMO_SUPPORT_DIR"};
        spec.timeoutSeconds = 120;
        return jev::systemProcessRunner().runSync(spec);
    }

    jev::test::TempDir root{"jevinstallfail"};
    fs::path scriptSupport = root / "support";
    fs::path deploy = scriptSupport / "runtime" / "deploy" / "domo";
    jev::test::HeldPort apiPort;
    int mcpPort = jev::test::HeldPort().port();  // free again once its holder is gone
    AppFixture fixture;
    jev::JevDomoApp* app = nullptr;
    RecordingShell* shell = nullptr;
    // Declared last and so destroyed first, because its core and host are built on the app that
    // the fixture made.
    std::unique_ptr<jev::test::InstallFailureOnApp> failure;
};

}  // namespace

TEST_F(InstallScriptFailure, ATakenPortEndsOnTheInTheWayTroublePage) {
    jev::ProcResult result = install();
    ASSERT_NE(result.exitCode, 0) << result.output;
    failure->failure.handleInstallFailure(result.output);
    jev::pumpMainPending();
    EXPECT_EQ(app->shell().statusText(), "Needs attention");
    EXPECT_EQ(troubleKinds(), std::vector<std::string>{"in-the-way"}) << result.output;
    EXPECT_TRUE(shell->pages.empty());
}

TEST_F(InstallScriptFailure, TooLittleFreeSpaceEndsOnTheNoSpaceTroublePageBeforeAnythingIsWritten) {
    // More free space asked for than any disk here has: the script's own check fails for real.
    jev::ProcResult result = install({{"JEV_RUNTIME_MIN_FREE_MB", "999999999999"}});
    ASSERT_NE(result.exitCode, 0) << result.output;
    // rfind with position 0 matches only at the start, so nothing may be printed ahead of this
    // marker.
    EXPECT_EQ(result.output.rfind("JEV_NATIVE_NO_SPACE: No space left on device", 0), 0u)
        << result.output;
    EXPECT_FALSE(fs::exists(deploy / ".env"));
    EXPECT_FALSE(fs::exists(scriptSupport / "native" / "data"));
    failure->failure.handleInstallFailure(result.output);
    jev::pumpMainPending();
    EXPECT_EQ(app->shell().statusText(), "Needs attention");
    EXPECT_EQ(troubleKinds(), std::vector<std::string>{"no-space"}) << result.output;
}

TEST_F(InstallScriptFailure, DockerModeWithoutDockerEndsOnTheDockerPages) {
    // A PATH with the tools the script uses and a docker command the test controls.
    const fs::path tools = jev::test::scriptToolsFolder(root.path());
    struct Case {
        const char* name;
        bool dockerPresent;
        const char* status;
        const char* title;
    } cases[] = {
        {"missing", false, "Docker needed", "Jev needs Docker Desktop."},
        {"engine down", true, "Needs attention", "Docker isn't running."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the command left by the case before; finding nothing to remove is not an error.
        fs::remove(tools / "docker");
        if (c.dockerPresent) {
            // This docker command fails for docker info and succeeds for everything else, so the
            // script finds the command while its engine looks stopped.
            std::ofstream(tools / "docker") << "#!/bin/sh\n[ \"$1\" = info ] && exit 1\nexit 0\n";
            fs::permissions(tools / "docker", fs::perms::owner_all);
        }
        std::ofstream(deploy / ".env") << "JEV_DOMO_RUNTIME=docker\n";
        jev::ProcResult result = install({{"PATH", tools.string()}});
        ASSERT_NE(result.exitCode, 0) << result.output;
        // One shell serves both cases, so the page count taken here is also the index of the page
        // this failure must add: 0 for missing, 1 for engine down.
        const std::size_t before = shell->pages.size();
        failure->failure.handleInstallFailure(result.output);
        jev::pumpMainPending();
        EXPECT_EQ(app->shell().statusText(), c.status);
        ASSERT_EQ(shell->pages.size(), before + 1) << result.output;
        EXPECT_EQ(shell->setupPage(before).title, c.title) << result.output;
        EXPECT_EQ(shell->setupPage(before).log, result.output);
    }
    EXPECT_TRUE(troubleKinds().empty());
}
