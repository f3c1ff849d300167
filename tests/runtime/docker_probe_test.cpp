// The Docker side of a runtime in Docker mode, with a fake `docker` first on PATH: the daemon probe, the wait
// that counts probes 3 s apart on the manual clock, asking the workspace for Docker Desktop (its installation
// page when it has no user unit), and the automatic revival that has to start Docker first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/files.h"
#include "app/log.h"
#include "platform/fake/fakes.h"
#include "runtime/docker_probe.h"
#include "runtime/resident_test_support.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using jev::StartupStep;
using jev::test::ResidentApp;
using jev::test::ScopedEnv;
using jev::test::TempDir;

namespace {

// A folder put first on PATH with a fake `docker` that counts its runs and answers 0 from the run `upFrom` on
// (0: never). Docker's own folders, searched before PATH, are left out so that a docker installed on this machine stays unseen.
class FakeDocker {
public:
    // The empty folder list goes in before a test can probe, so the lookup falls through to PATH,
    // where this folder stands first.
    explicit FakeDocker(int upFrom)
        : path_("PATH", (bin_ / "bin").string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")) {
        jev::setDockerFoldersForTesting(std::vector<std::string>{});
        fs::create_directories(bin_ / "bin");
        // Each run adds one to the count file before it looks at its argument, so calls other than
        // "info" are counted too, though they exit with 2. With upFrom 3, runs 1 and 2 exit with 1
        // and run 3 onwards with 0; with 0 the success line is left out altogether.
        write("docker", "n=$(($(cat '" + counter().string() + "' 2>/dev/null || echo 0) + 1))\necho $n > '" +
                            counter().string() + "'\n[ \"$1\" = info ] || exit 2\n" +
                            (upFrom > 0 ? "[ $n -ge " + std::to_string(upFrom) + " ] && exit 0\n" : "") + "exit 1\n");
    }
    // A count file that doesn't exist yet means that the fake was never run, and reads as 0.
    int probes() const {
        auto text = jev::readFile(counter());
        return text ? std::atoi(text->c_str()) : 0;
    }
    ~FakeDocker() { jev::setDockerFoldersForTesting(std::nullopt); }

private:
    // Lies beside the "bin" folder, not in it, so the folder on PATH holds nothing but the
    // command.
    fs::path counter() const { return bin_ / "docker.count"; }
    void write(const std::string& name, const std::string& body) {
        const fs::path file = bin_ / "bin" / name;
        std::ofstream(file) << "#!/bin/sh\n" << body;
        // The script needs its execute bit, or the PATH lookup would pass over it.
        fs::permissions(file, fs::perms::owner_all);
    }
    // Has to stay above path_, whose initialiser already uses this folder. Destruction runs the
    // other way round, so path_ goes before the folder does.
    TempDir bin_{"fakedocker"};
    ScopedEnv path_;
};

// Stays empty until the wait reports, so the driving loop can tell "no answer yet" from "down".
struct WaitResult {
    std::optional<bool> up;
};

TEST(DockerProbe, ReachableOnlyWhenDockerInfoSucceeds) {
    for (int upFrom : {1, 0}) {
        SCOPED_TRACE(upFrom);
        FakeDocker docker(upFrom);
        ResidentApp r;
        std::optional<bool> reachable;
        r.rt->dockerDaemonReachable([&](bool ok) {
            EXPECT_FALSE(jev::isMainThread());
            // The callback runs off the main thread, so the result is handed to the main one,
            // where the test polls it. The flag is captured by value because the parameter is gone
            // by the time this runs.
            jev::onMain([&reachable, ok] { reachable = ok; });
        });
        ASSERT_TRUE(jev::pumpMainUntil([&] { return reachable.has_value(); }, std::chrono::seconds(20)));
        EXPECT_EQ(*reachable, upFrom == 1);
        EXPECT_EQ(docker.probes(), 1);
    }
}

TEST(DockerProbe, DockersOwnFoldersComeBeforeTheInheritedPath) {
    FakeDocker onPath(0);  // first on PATH, and its daemon never answers
    TempDir own("dockerown");
    own.write("docker", "#!/bin/sh\n[ \"$1\" = info ] && exit 0\nexit 2\n", 0755);
    // Has to follow the FakeDocker above, whose constructor sets the list to empty.
    jev::setDockerFoldersForTesting(std::vector<std::string>{own.path().string()});
    ResidentApp r;
    std::optional<bool> reachable;
    r.rt->dockerDaemonReachable([&](bool ok) { jev::onMain([&reachable, ok] { reachable = ok; }); });
    ASSERT_TRUE(jev::pumpMainUntil([&] { return reachable.has_value(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(*reachable);
    // A count of 0 shows that the lookup ended at Docker's own folder and never ran the one on
    // PATH.
    EXPECT_EQ(onPath.probes(), 0);
}

TEST(DockerProbe, TheWaitCountsProbesThreeSecondsApart) {
    struct Case {
        const char* name;
        int upFrom;
        int maxAttempts;
        bool up;
        int probes;
    };
    const Case cases[] = {
        {"up at once: one probe, no pause", 1, 40, true, 1},
        {"down with one attempt: one probe, no pause", 0, 1, false, 1},
        {"comes up at the third probe", 3, 40, true, 3},
        {"never comes up", 0, 40, false, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDocker docker(c.upFrom);
        ResidentApp r;
        // Taken from the manual clock, so the 117 seconds of the longest case are not spent in
        // real time.
        const auto start = r.fx.scheduler.now();
        WaitResult result;
        r.rt->waitForDockerDaemon(c.maxAttempts, [&](bool up) { jev::onMain([&result, up] { result.up = up; }); });
        ASSERT_TRUE(r.drive([&] { return result.up.has_value(); }, 3.0));
        EXPECT_EQ(*result.up, c.up);
        EXPECT_EQ(docker.probes(), c.probes);
        // Pauses lie only between probes: 1 probe takes 0 seconds, 3 take 6 and 40 take 117. A
        // pause after the last probe would show here.
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(r.fx.scheduler.now() - start).count(),
                  3 * (c.probes - 1));
        // Once the wait has answered, it may leave no timer behind that would probe again.
        EXPECT_EQ(r.fx.scheduler.pendingCount(), 0u);
    }
}

TEST(DockerDesktop, StartedThroughItsUserUnitWhenThereIsOne) {
    for (bool unit : {true, false}) {
        SCOPED_TRACE(unit);
        ResidentApp r;
        auto& workspace = jev::fake<jev::FakeWorkspace>(r.fx.platform->workspace);
        workspace.dockerDesktopUnit = unit;
        jev::LogCapture log;
        r.rt->openDockerDesktopInBackground();
        jev::pumpMainPending();
        // The workspace is asked in both cases; whether there is a unit shows only in its answer,
        // and so in the log line checked next.
        EXPECT_EQ(workspace.count("startDockerDesktop"), 1u);
        EXPECT_EQ(log.contains("Docker Desktop is not installed"), !unit);
    }
}

TEST(DockerDesktop, TheOperatorsActionOpensItOrItsInstallationPage) {
    // Set before the app is built, and points at the local machine so that no real page is
    // involved.
    ScopedEnv page("JEV_DOMO_DOCKER_INSTALL_URL", "http://127.0.0.1:9/install-docker");
    for (bool unit : {true, false}) {
        SCOPED_TRACE(unit);
        ResidentApp r;
        auto& workspace = jev::fake<jev::FakeWorkspace>(r.fx.platform->workspace);
        workspace.dockerDesktopUnit = unit;
        r.rt->openDocker();
        jev::pumpMainPending();
        EXPECT_EQ(workspace.count("startDockerDesktop"), 1u);
        if (unit) {
            EXPECT_TRUE(workspace.openedURLs().empty());
        } else {
            EXPECT_EQ(workspace.openedURLs(), std::vector<std::string>{"http://127.0.0.1:9/install-docker"});
        }
    }
}

TEST(DockerDesktop, RevealingTheDeployFolderNeedsOne) {
    ResidentApp r;
    auto& workspace = jev::fake<jev::FakeWorkspace>(r.fx.platform->workspace);
    r.rt->openRuntimeFolder();
    EXPECT_FALSE(workspace.called("reveal"));
    // The first call had no deploy folder to reveal; this supplies one, and the same call then
    // reaches the workspace.
    r.deployWithDeadPort();
    r.rt->openRuntimeFolder();
    EXPECT_TRUE(workspace.called("reveal"));
}

// ---- The automatic revival in Docker mode --------------------------------------------------------------------

class DockerRevival : public ::testing::Test {
protected:
    // Builds an app whose set-up is finished but whose runtime isn't running: a Docker-mode deploy
    // on an unused port, a matching installed version, a token, onboarding done and terms
    // accepted. The fake docker comes first so that it is in place before anything can probe.
    void resident(int upFrom) {
        docker.emplace(upFrom);
        r.fx.stageDeploy("JEV_DOMO_RUNTIME=docker\nJEV_DOMO_API_PORT=" +
                         std::to_string(jev::test::unusedLoopbackPort()) + "\n");
        r.app->supportFiles().setDeployDir(r.fx.deploy());
        std::ofstream(r.fx.support() / ".installed-version") << r.app->supportFiles().bundledAppVersion() << "\n";
        r.app->supportFiles().setMcpToken("a-saved-token");
        r.app->supportFiles().setOnboardingComplete(true);
        r.app->terms().recordAcceptance(r.app->terms().version());
        r.app->shell().ensureStatusItem();
    }

    ResidentApp r;
    // Optional because each test chooses its own upFrom, after the fixture has been built.
    std::optional<FakeDocker> docker;
};

TEST_F(DockerRevival, WithoutLeaveToStartDockerNothingHappens) {
    resident(0);
    r.app->launch().attemptAutoRevive(false);
    ASSERT_TRUE(jev::pumpMainUntil([&] { return docker->probes() == 1; }, std::chrono::seconds(20)));
    // The condition is never true, so this just keeps the main queue running for 200 ms, time for
    // a start that shouldn't happen to show itself.
    jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(r.app->shell().busy());
    EXPECT_FALSE(r.rt->status().startupStep);
    // The attempt counts as made even though it started nothing.
    EXPECT_TRUE(r.rt->status().autoReviveAttempted);
}

TEST_F(DockerRevival, DockerThatNeverStartsEndsTheStartAsFailedOnDocker) {
    resident(0);
    const auto start = r.fx.scheduler.now();
    r.app->launch().attemptAutoRevive(true);
    // Pumps without driving the manual clock, to catch the Docker step before the wait has run its
    // course.
    ASSERT_TRUE(jev::pumpMainUntil([&] { return r.rt->status().startupStep.has_value(); }, std::chrono::seconds(20)));
    jev::pumpMainPending();
    EXPECT_EQ(r.rt->status().startupStep, StartupStep::docker);
    EXPECT_TRUE(r.app->shell().busy());
    EXPECT_EQ(r.app->shell().statusText(), "Starting Docker");
    EXPECT_NE(r.rt->startupStateJSON().find("\"dockerHint\":true"), std::string::npos);

    ASSERT_TRUE(r.drive([&] { return !r.app->shell().busy(); }, 3.0));
    EXPECT_EQ(docker->probes(), 1 + 40);  // the reachability question, then the wait's 40 probes
    // 40 probes have 39 pauses of 3 seconds between them, 117 in all. It is a lower bound because
    // the clock may move on while the failure is being handled.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::seconds>(r.fx.scheduler.now() - start).count(), 39 * 3);
    EXPECT_EQ(r.rt->status().startupFailure, "Docker did not start within two minutes");
    EXPECT_TRUE(r.rt->status().startupFailedOnDocker);
    EXPECT_EQ(r.app->shell().statusText(), "Not running");
    EXPECT_EQ(r.downNotices(), 1u);
}

TEST_F(DockerRevival, DockerThatComesUpGoesOnToTheServices) {
    // Run 1 is the reachability question and fails, run 2 is the wait's first probe and fails, and
    // run 3 succeeds after one pause. That pause is the 3 seconds expected at the end.
    resident(3);
    r.app->launch().attemptAutoRevive(true);
    ASSERT_TRUE(r.drive([&] { return r.rt->status().startupStep == StartupStep::services; }, 3.0));
    EXPECT_TRUE(r.app->shell().busy());
    jev::pumpMainPending();
    EXPECT_EQ(r.app->shell().statusText(), "Waking Jev");
    // The start time of the Docker step carries over to the services step.
    EXPECT_TRUE(r.rt->status().startupStartedAt);
    EXPECT_GE(r.rt->watch().startupElapsedSeconds(), 3);
}

}  // namespace
