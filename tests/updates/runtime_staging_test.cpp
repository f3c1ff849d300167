// Staging of the runtime payload into a temporary support folder: the whole copy behind the store.noindex
// link, the carried .env and state file, the hold for an update, the move of an earlier folder aside, a failed
// copy that leaves the runtime as it was, and the files an interrupted stage kept put back.
#include "updates/runtime_staging.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "app/log.h"
#include "app/paths.h"
#include "fileguard/failure_injector.h"
#include "platform/process_runner.h"
#include "platform/scheduler.h"

#include <nlohmann/json.hpp>
#include "support/app_fixture.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::readText;

// Uses lstat, so a link reports its own mode and not its target's. A missing path gives 0, which
// fails a comparison with 0600 or 0755 and needs no separate existence check.
unsigned modeOf(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// With the error code, a folder that cannot be opened gives an empty list instead of an exception.
// A check for "nothing left" therefore also holds when the folder itself does not exist.
std::vector<fs::path> entriesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // Searching backwards from position 0 can match at the very start alone, which makes this
        // a plain prefix test.
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    }
    return found;
}

// The update service's surroundings here: the fixture's support folder; no start-up hold waits to paint.
class SupportFolderHost final : public UpdatesHost {
public:
    explicit SupportFolderHost(fs::path folder) : folder_(std::move(folder)) {}
    fs::path applicationSupportURL() override { return folder_; }
    // Runs the work before returning, so a caller does not depend on a window being painted.
    void whenHoldPainted(std::function<void()> work) override {
        if (work) work();
    }
    std::string domoRuntimeMode() override { return "native"; }
    std::string bundledAppVersion() override { return "1.0"; }
    bool onboardingComplete() override { return true; }
    // Fails each request at once with the same error, so nothing here reaches a network or waits
    // for an answer.
    void requestJSON(const std::string&, double, std::function<void(Result<nlohmann::json>)> done) override {
        done(SetupRequestError{"no runtime here", false});
    }
    Scheduler& scheduler() override { return clock_; }
    nlohmann::json launchSurfacesSnapshot() override { return nlohmann::json::array(); }
    void evaluateInMainPage(const std::string& script) override { scripts.push_back(script); }
    // Hands out the concrete clock so that a test can advance it; the override above exposes the
    // same object through the interface.
    ManualScheduler& clock() { return clock_; }
    std::vector<std::string> scripts;

private:
    fs::path folder_;
    ManualScheduler clock_;
};

// The paths build on each other: `payload` needs `resources`, `support` needs `fixture`, and
// `deploy` needs `support`, so the order of declaration matters. `deploy` passes through
// support/runtime, which becomes a link once staged; the tests thus read the files along the same
// path that prepareRuntime returns.
class Staging : public ::testing::Test {
protected:
    test::AppFixture fixture;
    TempDir resources{"jevres"};
    fs::path payload = resources / "jev-template";
    fs::path support = fixture.support();
    fs::path deploy = support / "runtime" / "deploy" / "domo";
    std::unique_ptr<Updates> updates;
    std::vector<std::string> troubles;

    // The payload is on disk before any test asks for a stage. Both folder hooks point into the
    // temporary resources, so neither the payload lookup nor the search for a checkout starts from
    // the test program's own place. Failure texts are collected in `troubles`, which a test can
    // count.
    void SetUp() override {
        writePayload("1.0");
        fixture.make();
        updates = std::make_unique<Updates>(std::make_unique<SupportFolderHost>(support),
                                            [this](const std::string& d) { troubles.push_back(d); });
        updates->resourcesFolder = [this] { return resources.path(); };
        updates->bundleFolder = [this] { return resources.path(); };
    }

    // The version goes into VERSION and into the text of install.sh, so a test can tell from
    // either file which payload is staged. Calling it again overwrites these three files and
    // leaves other files in the template, such as an added .env or pipe.
    void writePayload(const std::string& version) {
        resources.write("jev-template/VERSION", version + "\n");
        resources.write("jev-template/deploy/domo/install.sh", "#!/bin/bash\necho " + version + "\n", 0755);
        resources.write("jev-template/deploy/domo/uninstall.sh", "#!/bin/bash\n", 0755);
    }

    // The mode is set after the write, so the umask has no say in it. The folder must already be
    // staged: on a missing file fs::permissions throws, although the failed write itself is
    // silent.
    void writeDeployFile(const std::string& name, const std::string& text, unsigned mode) {
        std::ofstream(deploy / name) << text;
        fs::permissions(deploy / name, static_cast<fs::perms>(mode));
    }
};

TEST_F(Staging, FirstStageCopiesThePayloadWholeBehindTheStoreLink) {
    auto result = updates->prepareRuntime(true);
    ASSERT_EQ(result, deploy);
    EXPECT_TRUE(fs::is_symlink(support / "runtime"));
    // The link text is relative, so it is resolved from the support folder that holds it and
    // contains no absolute path.
    EXPECT_EQ(fs::read_symlink(support / "runtime"), "store.noindex/runtime");
    fs::path real = support / "store.noindex" / "runtime" / "deploy" / "domo";
    EXPECT_EQ(readText(real / "install.sh"), "#!/bin/bash\necho 1.0\n");
    EXPECT_EQ(modeOf(real / "install.sh"), 0755u);
    EXPECT_TRUE(fs::exists(real / "uninstall.sh"));
    EXPECT_EQ(readText(support / "runtime" / "VERSION"), "1.0\n");
    EXPECT_TRUE(fs::exists(support / kSupportOwnershipMarker));
    EXPECT_TRUE(entriesStartingWith(support, "runtime-preserve-").empty());
    EXPECT_TRUE(troubles.empty());
}

TEST_F(Staging, TheSamePayloadStaysAndAMissingInstallerIsStagedAgainWithTheCarriedFiles) {
    ASSERT_TRUE(updates->prepareRuntime(true));
    // This file is not in the payload, so it serves as a probe: it survives when the staged folder
    // is left in place and vanishes when the folder is replaced.
    writeDeployFile("left-by-a-script", "x", 0644);
    {
        LogCapture log;
        ASSERT_EQ(updates->prepareRuntime(true), deploy);
        EXPECT_TRUE(log.contains("[runtime] staged payload already at 1.0; leaving it in place"));
    }
    EXPECT_TRUE(fs::exists(deploy / "left-by-a-script"));

    writeDeployFile(".env", "JEV_DOMO_API_PORT=9111\n", 0600);
    writeDeployFile(".jev-domo-state.json", "{\"mcp_token\":\"t\"}", 0600);
    // The version still matches at 1.0. Removing the installer shows that an equal version alone
    // is not enough to keep the staged payload.
    fs::remove(deploy / "install.sh");
    ASSERT_EQ(updates->prepareRuntime(true), deploy);
    EXPECT_TRUE(fs::exists(deploy / "install.sh"));
    // The probe is gone, so the folder was really replaced, while .env and the state file came
    // across from the old one.
    EXPECT_FALSE(fs::exists(deploy / "left-by-a-script"));
    EXPECT_EQ(readText(deploy / ".env"), "JEV_DOMO_API_PORT=9111\n");
    EXPECT_EQ(readText(deploy / ".jev-domo-state.json"), "{\"mcp_token\":\"t\"}");
}

TEST_F(Staging, ARestageCarriesEnvAndStateAtTheirModesAndLeavesNativeAlone) {
    ASSERT_TRUE(updates->prepareRuntime(true));
    writeDeployFile(".env", "JEV_ADMIN_PASSWORD=kept\n", 0600);
    writeDeployFile(".jev-domo-state.json", "{\"a\":1}", 0600);
    writeDeployFile("old-only.txt", "old", 0644);
    // These files lie beside the runtime folder, not in it. Their contents are read again after
    // the stage to show that it replaces the runtime alone.
    fixture.root.write("support/native/data/jev.sqlite3", "database");
    fixture.root.write("support/native/run/jev-runtime.pid", "123\n");
    fixture.root.write("support/native/logs/jev-runtime.log", "log\n");
    fixture.root.write("support/logs/install-1.0.log", "script log\n");

    writePayload("2.0");
    resources.write("jev-template/deploy/domo/new-in-2.txt", "new");
    // The new payload brings its own .env, which would overwrite the operator's settings if the
    // carried file did not take precedence.
    resources.write("jev-template/deploy/domo/.env", "FROM_PAYLOAD=1\n");
    // No installed version: nothing holds the old payload, a launch stages the new one.
    ASSERT_EQ(updates->prepareRuntime(true), deploy);

    EXPECT_EQ(readText(support / "runtime" / "VERSION"), "2.0\n");
    EXPECT_TRUE(fs::exists(deploy / "new-in-2.txt"));
    EXPECT_FALSE(fs::exists(deploy / "old-only.txt"));
    EXPECT_EQ(readText(deploy / ".env"), "JEV_ADMIN_PASSWORD=kept\n");
    // The mode matters as much as the text: the file holds a password, and a copy made with
    // default permissions could be readable by others.
    EXPECT_EQ(modeOf(deploy / ".env"), 0600u);
    EXPECT_EQ(readText(deploy / ".jev-domo-state.json"), "{\"a\":1}");
    EXPECT_EQ(modeOf(deploy / ".jev-domo-state.json"), 0600u);
    EXPECT_EQ(readText(support / "native" / "data" / "jev.sqlite3"), "database");
    EXPECT_EQ(readText(support / "native" / "run" / "jev-runtime.pid"), "123\n");
    EXPECT_EQ(readText(support / "native" / "logs" / "jev-runtime.log"), "log\n");
    EXPECT_EQ(readText(support / "logs" / "install-1.0.log"), "script log\n");
    EXPECT_TRUE(entriesStartingWith(support, "runtime-preserve-").empty());
}

TEST_F(Staging, APayloadEnvStaysWhenNothingIsCarried) {
    // The counterpart of the carried .env: on a first stage there is no earlier file to put over
    // the payload's, so the payload's own stays.
    resources.write("jev-template/deploy/domo/.env", "FROM_PAYLOAD=1\n");
    ASSERT_EQ(updates->prepareRuntime(false), deploy);
    EXPECT_EQ(readText(deploy / ".env"), "FROM_PAYLOAD=1\n");
}

TEST_F(Staging, AnInstalledRuntimeHoldsItsPayloadUntilTheUpdateStages) {
    ASSERT_TRUE(updates->prepareRuntime(true));
    // The marker says that an engine is installed. With it in place, a call with true keeps the
    // old payload even though a newer one is available; without it, the same call would stage 2.0.
    fixture.root.write("support/.installed-version", "1.0\n");
    writePayload("2.0");
    {
        LogCapture log;
        ASSERT_EQ(updates->prepareRuntime(true), deploy);
        EXPECT_TRUE(log.contains("[runtime] staged payload 1.0 kept for the running engine; 2.0 is staged when the update runs"));
    }
    EXPECT_EQ(readText(deploy / "install.sh"), "#!/bin/bash\necho 1.0\n");

    // Without a VERSION file the staged payload cannot be compared with the new one. The hold
    // still applies, and the log names the staged version as "unknown".
    fs::remove(support / "runtime" / "VERSION");
    {
        LogCapture log;
        ASSERT_EQ(updates->prepareRuntime(true), deploy);
        EXPECT_TRUE(log.contains("[runtime] staged payload unknown kept for the running engine; 2.0 is staged when the update runs"));
    }

    // Passing false is the update's own call. It passes the hold and replaces 1.0 with 2.0,
    // although the marker still says 1.0.
    ASSERT_EQ(updates->prepareRuntime(false), deploy);
    EXPECT_EQ(readText(deploy / "install.sh"), "#!/bin/bash\necho 2.0\n");
    EXPECT_EQ(readText(support / "runtime" / "VERSION"), "2.0\n");
}

TEST_F(Staging, APayloadWithoutAVersionIsStagedEveryTimeAndNeverHeld) {
    // Blanks and a line break trim to nothing, so this payload has no version to match or to hold
    // against, even with the installed marker present.
    resources.write("jev-template/VERSION", "  \n");
    fixture.root.write("support/.installed-version", "1.0\n");
    for (int call = 0; call < 2; ++call) {
        ASSERT_EQ(updates->prepareRuntime(true), deploy);
        // The first pass has no probe yet, so this check gets its force in the second: the file
        // written at the end of the first pass must have been removed by another stage.
        EXPECT_FALSE(fs::exists(deploy / "left-by-a-script")) << "call " << call;
        writeDeployFile("left-by-a-script", "x", 0644);
    }
}

TEST_F(Staging, AFailedCopyLeavesTheRuntimeAsItWasAndTheRetryCarriesTheOperatorsFiles) {
    ASSERT_TRUE(updates->prepareRuntime(true));
    // These two files exist nowhere else, so a failed stage that had already taken them out of the
    // runtime would lose them.
    writeDeployFile(".env", "JEV_ADMIN_PASSWORD=precious\n", 0600);
    writeDeployFile(".jev-domo-state.json", "{\"mcp_token\":\"kept\"}", 0600);
    writePayload("2.0");
    // A named pipe is not a file that a copy can take: the copy of the payload fails halfway.
    const fs::path pipe = payload / "deploy" / "domo" / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    EXPECT_EQ(updates->prepareRuntime(false), std::nullopt);
    // One failed stage reports once through the callback, in addition to returning no folder.
    ASSERT_EQ(troubles.size(), 1u);
    // The runtime is untouched: the earlier payload with the operator's files; nothing of the stage is left.
    EXPECT_EQ(readText(deploy / "install.sh"), "#!/bin/bash\necho 1.0\n");
    EXPECT_EQ(readText(deploy / ".env"), "JEV_ADMIN_PASSWORD=precious\n");
    EXPECT_EQ(readText(deploy / ".jev-domo-state.json"), "{\"mcp_token\":\"kept\"}");
    EXPECT_TRUE(entriesStartingWith(support, "runtime-preserve-").empty());
    // The half-made copy is built under store.noindex, so leftovers are looked for there as well
    // as in the support folder.
    EXPECT_TRUE(entriesStartingWith(support / "store.noindex", "runtime-staging-").empty());

    // The retry, with a payload that copies, stages the new version and carries both files.
    fs::remove(pipe);
    ASSERT_EQ(updates->prepareRuntime(false), deploy);
    EXPECT_EQ(readText(deploy / "install.sh"), "#!/bin/bash\necho 2.0\n");
    EXPECT_EQ(readText(deploy / ".env"), "JEV_ADMIN_PASSWORD=precious\n");
    EXPECT_EQ(modeOf(deploy / ".env"), 0600u);
    EXPECT_EQ(readText(deploy / ".jev-domo-state.json"), "{\"mcp_token\":\"kept\"}");
}

TEST_F(Staging, WithoutAnAtomicExchangeTheRuntimeIsMovedAsideAndReplaced) {
    ASSERT_TRUE(updates->prepareRuntime(true));
    writeDeployFile(".env", "JEV_ADMIN_PASSWORD=precious\n", 0600);
    writeDeployFile("old-only.txt", "old", 0644);
    writePayload("2.0");
    // Created after the first stage, so the swap it counts and fails belongs to the second one.
    fileguard::testing::FailureInjector injector;
    // The first exchange fails with EINVAL, which is what a file system without support for
    // swapping two names reports. The stage must then reach the same result with ordinary renames.
    injector.failAt(fileguard::testing::Operation::renameSwap, 1, EINVAL);
    ASSERT_EQ(updates->prepareRuntime(false), deploy);
    // A count of one shows that the exchange was tried and not repeated before the fallback took
    // over.
    EXPECT_EQ(injector.count(fileguard::testing::Operation::renameSwap), 1);
    EXPECT_EQ(readText(deploy / "install.sh"), "#!/bin/bash\necho 2.0\n");
    EXPECT_EQ(readText(deploy / ".env"), "JEV_ADMIN_PASSWORD=precious\n");
    EXPECT_FALSE(fs::exists(deploy / "old-only.txt"));
    // The fallback uses two working names, one for the new copy and one for the runtime moved out
    // of the way. Neither may remain after a successful stage.
    for (const char* prefix : {"runtime-staging-", "runtime-retired-"})
        EXPECT_TRUE(entriesStartingWith(support / "store.noindex", prefix).empty()) << prefix;
}

// What a stage cut short (a crash, or a stage of an earlier version that removed the runtime before its copy
// failed) leaves in the preserve folder is put back by the next stage, and the folder goes once the runtime holds
// what it kept; a copy that differs from the runtime's own file is never thrown away.
TEST_F(Staging, APreserveFolderLeftByAnInterruptedStageIsPutBackAndRemoved) {
    // A fixed name with the prefix of the preserve folders, so the next stage recognises it as
    // left over from an earlier one.
    const std::string kept = "runtime-preserve-" + std::string("0F5E9C1A-4B7D-4E2A-9C3B-1A2B3C4D5E6F");
    struct Case {
        const char* what;
        bool runtimeRemoved;                  // the runtime root is gone, as the earlier stage left it
        std::optional<std::string> liveEnv;  // the runtime's own .env at the next stage
        bool folderStays;
    } cases[] = {
        {"the runtime removed", true, std::nullopt, false},
        {"a runtime staged again without the files", false, std::nullopt, false},
        {"a runtime that holds the same files", false, "JEV_ADMIN_PASSWORD=precious\n", false},
        {"a runtime with another .env", false, "JEV_ADMIN_PASSWORD=fresh\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting again from an empty support folder keeps one case's kept files and runtime from
        // reaching the next.
        fs::remove_all(support);
        ASSERT_TRUE(updates->prepareRuntime(true));
        fixture.root.write("support/" + kept + "/.env", "JEV_ADMIN_PASSWORD=precious\n", 0600);
        fixture.root.write("support/" + kept + "/.jev-domo-state.json", "{\"mcp_token\":\"kept\"}", 0600);
        // This removes what the link points to and leaves the link itself, so support/runtime
        // dangles when the next stage begins.
        if (c.runtimeRemoved) fs::remove_all(support / "store.noindex" / "runtime");
        if (c.liveEnv) writeDeployFile(".env", *c.liveEnv, 0600);
        // The state file equals the kept copy in both of these cases, so .env alone decides
        // whether the folder may go.
        if (c.liveEnv) writeDeployFile(".jev-domo-state.json", "{\"mcp_token\":\"kept\"}", 0600);
        fs::remove(deploy / "install.sh");  // so that the next call stages

        ASSERT_EQ(updates->prepareRuntime(true), deploy);
        // The runtime's own file wins over the kept one. With "fresh" in the runtime and
        // "precious" in the folder, the runtime keeps "fresh"; with no file in the runtime,
        // "precious" is put back.
        EXPECT_EQ(readText(deploy / ".env"), c.liveEnv.value_or("JEV_ADMIN_PASSWORD=precious\n"));
        EXPECT_EQ(modeOf(deploy / ".env"), 0600u);
        EXPECT_EQ(readText(deploy / ".jev-domo-state.json"), "{\"mcp_token\":\"kept\"}");
        // The folder goes once each kept file is also in the runtime. Where .env differs, the
        // folder holds the last copy of the older text and has to stay.
        EXPECT_EQ(fs::exists(support / kept), c.folderStays);
        if (c.folderStays) EXPECT_EQ(readText(support / kept / ".env"), "JEV_ADMIN_PASSWORD=precious\n");
        // No preserve folder of this stage is left behind.
        EXPECT_EQ(entriesStartingWith(support, "runtime-preserve-").size(), c.folderStays ? 1u : 0u);
    }
}

TEST_F(Staging, WithoutAPayloadTheDevelopmentFolderIsUsedInPlace) {
    // With no payload to copy, prepareRuntime falls back to looking for a checkout in the folders
    // above the program.
    fs::remove_all(payload);
    // No checkout around: none, and nothing is created.
    EXPECT_EQ(updates->prepareRuntime(false), std::nullopt);
    EXPECT_FALSE(fs::exists(support));
    EXPECT_TRUE(troubles.empty());

    // A checkout whose root holds the installer and the compose file, nine folders above the program.
    TempDir checkout{"jevcheckout"};
    checkout.write("deploy/domo/install.sh", "#!/bin/bash\n");
    checkout.write("deploy/domo/docker-compose.yml", "services: {}\n");
    // The path a to i is nine folders deep, which puts the checkout root nine parents above
    // `deep`. The extra folder j makes it ten.
    fs::path deep = checkout / "a/b/c/d/e/f/g/h/i";
    fs::create_directories(deep / "j");
    updates->bundleFolder = [deep] { return deep; };
    // The answer is the checkout's own folder. No support folder appears, so nothing was copied or
    // linked.
    EXPECT_EQ(updates->prepareRuntime(false), checkout / "deploy" / "domo");
    EXPECT_FALSE(fs::exists(support));
    // One folder farther and it is out of reach.
    updates->bundleFolder = [deep] { return deep / "j"; };
    // From j, nine steps up end at a. The checkout root would be the tenth, so its installer is
    // not found.
    EXPECT_EQ(updates->locateRepoDeployDir(), std::nullopt);
    // The installer and compose file directly in a folder on the way.
    checkout.write("a/install.sh", "#!/bin/bash\n");
    checkout.write("a/docker-compose.yml", "services: {}\n");
    // The same nine steps now do find something, because a itself holds both files. An installer
    // directly in a folder counts as well as one under deploy/domo.
    EXPECT_EQ(updates->locateRepoDeployDir(), checkout / "a");
}

TEST_F(Staging, InstalledAppVersionIsTheTrimmedMarker) {
    // The marker is trimmed, and one that holds nothing but white space counts as missing. The
    // last row ends in a byte that is not valid UTF-8, and the whole value is refused rather than
    // cut to "1.4".
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> table = {
        {std::nullopt, std::nullopt},
        {" 1.4.2\n", "1.4.2"},
        {" \n\t", std::nullopt},
        {std::string("1.4\xff"), std::nullopt},
    };
    for (const auto& [content, expected] : table) {
        // Removes the marker of the previous row, so that a row without content really tests a
        // missing file.
        fs::remove(support / ".installed-version");
        if (content) fixture.root.write("support/.installed-version", *content);
        EXPECT_EQ(updates->installedAppVersion(), expected) << (content ? *content : "(missing)");
    }
}

// The built payload staged for real: its scripts stay executable behind the link and start the server; a
// re-stage while it runs keeps its data and settings.
TEST_F(Staging, TheBuiltPayloadStagesAndItsInstallerRunsFromTheDeployFolder) {
    // Replaces the small made-up template with the built one, so the real scripts are run from the
    // staged folder.
    updates->resourcesFolder = [] { return fs::path(JEV_TEST_RESOURCES_DIR); };
    ASSERT_EQ(updates->prepareRuntime(false), deploy);
    // Runs a staged script by its path through the runtime link and waits for it. Two unused ports
    // are chosen at each call, which keeps the server away from one already running on this
    // machine.
    auto run = [&](const std::string& script) {
        ProcSpec spec;
        spec.exe = "/bin/bash";
        spec.args = {(deploy / script).string()};
        spec.cwd = deploy;
        spec.env = {{"JEV_DOMO_API_PORT", std::to_string(jev::test::unusedLoopbackPort())}, {"JEV_DOMO_MCP_PORT", std::to_string(jev::test::unusedLoopbackPort())}, {"JEV_APP_VERSION", "7.7.7"},
                    {"JEV_ADMIN_EMAIL", "owner@jev.test"}, {"JEV_ADMIN_PASSWORD", "staged"}};
        spec.unsetEnv = {"JEV_RUNTIME_TEST_CONTROL"};
        spec.timeoutSeconds = 120;
        // The installer leaves a server running in the background. Ending its process group when
        // the script exits would stop that server before the test could look at it.
        spec.killGroupAfterExit = false;
        return systemProcessRunner().runSync(spec);
    };
    // Whatever happens, the server started here ends with the test.
    struct StopByPidfile {
        fs::path pidfile;
        // Runs on an early return from a failed ASSERT too. After a normal uninstall the pid file
        // is gone, so the text is empty and no signal is sent.
        ~StopByPidfile() {
            std::string pid = readText(pidfile);
            if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
        }
    } guard{support / "native" / "run" / "jev-runtime.pid"};
    ProcResult installed = run("install.sh");
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    EXPECT_TRUE(fs::exists(support / "native" / "run" / "jev-runtime.pid"));
    // The version given in JEV_APP_VERSION comes back through the marker, so the script and
    // installedAppVersion agree on its place and form.
    EXPECT_EQ(updates->installedAppVersion(), "7.7.7");
    std::string env = readText(deploy / ".env");

    // Removing the installer forces the next call to stage while the server is still running; the
    // saved .env text is then compared with what was carried over.
    fs::remove(deploy / "install.sh");
    ASSERT_EQ(updates->prepareRuntime(false), deploy);
    EXPECT_EQ(readText(deploy / ".env"), env);
    EXPECT_TRUE(fs::exists(support / "native" / "data" / "jev.sqlite3"));

    ProcResult stopped = run("uninstall.sh");
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
    EXPECT_FALSE(fs::exists(support / "native" / "run" / "jev-runtime.pid"));
    // Uninstalling ends the server and takes away its pid file, but the database stays.
    EXPECT_TRUE(fs::exists(support / "native" / "data" / "jev.sqlite3"));
}

// Calls the move directly on a bare support folder, without the update service. `target` is the
// real place of the runtime after the move; `runtime` is the name that becomes a link to it.
class SpotlightMove : public ::testing::Test {
protected:
    TempDir support{"jevsupport"};
    fs::path runtime = support / "runtime";
    fs::path target = support / "store.noindex" / "runtime";
};

TEST_F(SpotlightMove, WithNothingThereItLeavesALinkToTheStore) {
    EXPECT_EQ(keepRuntimeOutOfSpotlight(runtime, support.path()), target);
    EXPECT_TRUE(fs::is_directory(support / "store.noindex"));
    EXPECT_EQ(fs::read_symlink(runtime), "store.noindex/runtime");
    // Already moved: the same answer, nothing touched.
    EXPECT_EQ(keepRuntimeOutOfSpotlight(runtime, support.path()), target);
}

TEST_F(SpotlightMove, AFolderMovesAndAnEarlierTargetIsMovedAsideNeverDeleted) {
    support.write("runtime/deploy/domo/.env", "CURRENT=1\n");
    support.write("store.noindex/runtime/deploy/domo/.env", "EARLIER=1\n");
    LogCapture log;
    EXPECT_EQ(keepRuntimeOutOfSpotlight(runtime, support.path()), target);
    // Read through the old path: the folder has moved, but everything that uses support/runtime
    // still finds the current files.
    EXPECT_EQ(readText(runtime / "deploy" / "domo" / ".env"), "CURRENT=1\n");
    auto aside = entriesStartingWith(support / "store.noindex", "runtime-aside-");
    ASSERT_EQ(aside.size(), 1u);
    // The store already held a runtime, and both may contain an operator's .env. The earlier one
    // gets a new name instead of being overwritten, so both texts can still be read.
    EXPECT_EQ(readText(aside[0] / "deploy" / "domo" / ".env"), "EARLIER=1\n");
    EXPECT_TRUE(log.contains("aside"));
}

TEST_F(SpotlightMove, ALinkElsewhereOrAFileIsLeftAlone) {
    TempDir elsewhere{"jevelsewhere"};
    fs::create_directory_symlink(elsewhere.path(), runtime);
    EXPECT_EQ(keepRuntimeOutOfSpotlight(runtime, support.path()), std::nullopt);
    // A link to some other place was put there on purpose or by something else, so it is neither
    // followed nor replaced, and the caller gets no path.
    EXPECT_EQ(fs::read_symlink(runtime), elsewhere.path());

    // Removes the link, not the folder it points to, and frees the name for the plain file of the
    // second case.
    fs::remove(runtime);
    support.write("runtime", "a file");
    EXPECT_EQ(keepRuntimeOutOfSpotlight(runtime, support.path()), std::nullopt);
    EXPECT_EQ(readText(runtime), "a file");
}

}  // namespace
}  // namespace jev

namespace jev {
namespace {

TEST(UpdateWake, ThePageIsToldAndTheLandingFollowsAMomentLater) {
    test::TempDir support{"jevwake"};
    auto owned = std::make_unique<SupportFolderHost>(support.path());
    // The reference is taken before ownership moves to `updates`, which keeps the host alive; it
    // is valid as long as `updates` is.
    SupportFolderHost& host = *owned;
    Updates updates(std::move(owned));
    int landed = 0;
    updates.playUpdateWake([&landed] { ++landed; });
    // The script tests for the function before calling it, so a page that has not defined it does
    // nothing instead of raising an error.
    EXPECT_EQ(host.scripts, std::vector<std::string>{"window.jevUpdateSettled && window.jevUpdateSettled()"});
    // At 0.4 seconds the landing has not come, and at 0.4 + 0.1 = 0.5 it has, exactly once. The
    // clock moves by these calls alone, so the test does not sleep.
    host.clock().advance(0.4);
    EXPECT_EQ(landed, 0);
    host.clock().advance(0.1);
    EXPECT_EQ(landed, 1);
}

}  // namespace
}  // namespace jev
