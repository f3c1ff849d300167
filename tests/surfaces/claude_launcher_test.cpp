// The Claude launcher: its exact text for both runtimes, the script run for real against a stand-in Node.js that
// prints what it was given, the refusals, and the repair's decisions.
#include <map>

#include "app/log.h"
#include "app/process_sync.h"
#include "support/temp_dir.h"
#include "surfaces/claude_launcher.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

namespace CL = ClaudeLauncher;

class ClaudeLauncherTest : public Scratch {
protected:
    // The support folder's name holds a single quote, so every quoted path must carry the escape.
    fs::path support() const { return root_ / "Jev's support"; }
    fs::path deploy() const { return support() / "runtime" / "deploy" / "domo"; }
    fs::path launcher() const { return root_ / "home" / ".local/share/Jev Domo/bin/jev-mcp.sh"; }

    CL::LauncherFacts facts(bool docker = false) const {
        CL::LauncherFacts f;
        f.launcherPath = launcher();
        f.assistantName = "Jev";
        f.hooks.home = root_ / "home";
        f.hooks.hooksDir = support() / "hooks";
        f.runtime.docker = docker;
        f.runtime.deployDir = deploy();
        f.runtime.supportDir = support();
        f.runtime.dockerSearchPath = "";
        return f;
    }
    std::string envFile() const { return (support() / "hooks" / "claude-code.env").string(); }
    fs::path fakeDocker() const {
        const fs::path docker = root_ / "docker-bin" / "docker";
        fs::create_directories(docker.parent_path());
        std::ofstream(docker) << "#!/bin/sh\n";
        fs::permissions(docker, fs::perms(0755));
        return docker;
    }
};

TEST_F(ClaudeLauncherTest, NativeLauncherWithDefaultsIsExactlyThisText) {
    const fs::path written = CL::write("key-1", facts());
    EXPECT_EQ(written, launcher());
    const std::string q = "'\\''";  // a single quote inside a quoted word
    const std::string sup = root_.string() + "/Jev" + q + "s support";
    EXPECT_EQ(bytesOf(launcher()),
              "#!/bin/sh\n"
              "# Managed by Jev Domo. Runs Jev as a stdio MCP server\n"
              "# for Claude Code, which renders cards only for stdio servers.\n"
              "# Do not edit: rewritten whenever the surface is connected or repaired.\n"
              "set -eu\n"
              ". '" + sup + "/hooks/claude-code.env'\n"
              ": \"${JEV_API_KEY:?Claude Code surface key is missing}\"\n"
              "export JEV_API_KEY\n"
              "JEV_SURFACE=claude-code\n"
              "export JEV_SURFACE\n"
              "JEV_API_URL='http://127.0.0.1:8111'\n"
              "export JEV_API_URL\n"
              "JEV_ID='jev-domo'\n"
              "export JEV_ID\n"
              "export JEV_MCP_ORCHESTRATION='1'\n"
              "export JEV_MCP_ADMIN_TOOLS='0'\n"
              "exec '" + sup + "/native/pack/node/bin/node' '" + sup + "/runtime/mcp/build/index.js'");
    EXPECT_EQ(modeOf(launcher()), 0700u);
    EXPECT_EQ(modeOf(envFile()), 0600u);
    EXPECT_EQ(bytesOf(envFile()), "JEV_API_URL=http://127.0.0.1:8111\nJEV_API_KEY=key-1");
}

TEST_F(ClaudeLauncherTest, DockerLauncherExecsTheFirstDockerIntoTheProjectsContainer) {
    const fs::path docker = fakeDocker();
    auto f = facts(true);
    f.runtime.composeProject = "night";
    f.runtime.dockerSearchPath = "::" + (root_ / "nothing").string() + ":" + docker.parent_path().string();
    CL::write("key-1", f);
    const std::string text = bytesOf(launcher());
    const std::string last = text.substr(text.rfind('\n') + 1);
    EXPECT_EQ(last, "exec '" + docker.string() +
                        "' exec -i -e JEV_API_KEY -e JEV_SURFACE -e CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS"
                        " -e CLAUDE_AUTO_BACKGROUND_TASKS -e CLAUDE_CODE_DISABLE_BACKGROUND_TASKS 'night-mcp-1' node "
                        "/app/build/index.js");
    EXPECT_EQ(text.find("JEV_API_URL="), std::string::npos);
}

TEST_F(ClaudeLauncherTest, TheScriptRunsTheRuntimesNodeWithTheKeyAndNothingOnItsCommandLine) {
    // A stand-in Node.js that prints its arguments and environment.
    const fs::path node = CL::nativeNodePath(support());
    fs::create_directories(node.parent_path());
    std::ofstream(node) << "#!/bin/sh\nprintf 'ARG=%s\\n' \"$@\"\nenv\n";
    fs::permissions(node, fs::perms(0755));
    auto f = facts();
    f.runtime.apiPort = "9111";
    f.runtime.jevId = "it's-me";
    CL::write("secret-key_1", f);

    const ProcessOutcome run = runProcessSync("/bin/sh", {launcher().string()}, 10);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::map<std::string, std::string> seen;
    std::vector<std::string> args;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (line.starts_with("ARG=")) args.push_back(line.substr(4));
        else seen[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_EQ(args, std::vector<std::string>{(support() / "runtime/mcp/build/index.js").string()});
    EXPECT_EQ(seen["JEV_API_KEY"], "secret-key_1");
    EXPECT_EQ(seen["JEV_SURFACE"], "claude-code");
    EXPECT_EQ(seen["JEV_API_URL"], "http://127.0.0.1:9111");
    EXPECT_EQ(seen["JEV_ID"], "it's-me");
    EXPECT_EQ(seen["JEV_MCP_ORCHESTRATION"], "1");
    EXPECT_EQ(seen["JEV_MCP_ADMIN_TOOLS"], "0");
    EXPECT_EQ(bytesOf(launcher()).find("secret-key_1"), std::string::npos);

    // Without the key in the environment file the shell stops with the launcher's own message.
    std::ofstream(envFile(), std::ios::trunc) << "JEV_API_URL=http://127.0.0.1:9111\n";
    const ProcessOutcome keyless = runProcessSync("/bin/sh", {launcher().string()}, 10);
    EXPECT_NE(keyless.exitCode, 0);
    EXPECT_NE(keyless.output.find("Claude Code surface key is missing"), std::string::npos) << keyless.output;
}

TEST_F(ClaudeLauncherTest, RefusalsWriteNoLauncher) {
    struct Case {
        const char* what;
        std::optional<std::string> key;
        bool docker;
        bool deploy;
        std::string sentence;
    } cases[] = {
        {"no key given and none stored", std::nullopt, false, true, CL::kNoStoredKey},
        {"a malformed key", std::string("bad key"), false, true, ToolConfig::kMalformedKey},
        {"docker mode without docker", std::string("k"), true, true, CL::kNoDocker},
        {"native mode without a deploy folder", std::string("k"), false, false, CL::kNoEntryPoint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = facts(c.docker);
        if (!c.deploy) f.runtime.deployDir.reset();
        EXPECT_EQ(sentenceOf([&] { CL::write(c.key, f); }), c.sentence);
        EXPECT_FALSE(present(launcher()));
    }
    // A folder where the launcher belongs is never replaced.
    fs::create_directories(launcher());
    EXPECT_EQ(sentenceOf([&] { CL::write("k", facts()); }),
              "Surface write target is not a regular file: " + launcher().string());
    EXPECT_TRUE(fs::is_directory(launcher()));
}

TEST_F(ClaudeLauncherTest, ARewriteMakesAnOpenLauncherPrivateAgainAndUsesTheStoredKey) {
    CL::write("key-1", facts());
    fs::permissions(launcher(), fs::perms(0644));
    CL::write(std::nullopt, facts());
    EXPECT_EQ(modeOf(launcher()), 0700u);
    EXPECT_EQ(bytesOf(envFile()), "JEV_API_URL=http://127.0.0.1:8111\nJEV_API_KEY=key-1");
}

TEST(ClaudeLauncherDecisions, ModeEntryPointAndRewriteTable) {
    EXPECT_FALSE(CL::isDockerMode(std::nullopt));
    EXPECT_FALSE(CL::isDockerMode(""));
    EXPECT_FALSE(CL::isDockerMode("native"));
    EXPECT_TRUE(CL::isDockerMode("docker"));
    EXPECT_TRUE(CL::isDockerMode("podman"));
    EXPECT_EQ(CL::nativeMcpEntryPath(fs::path("/s/runtime/deploy/domo")), fs::path("/s/runtime/mcp/build/index.js"));
    EXPECT_EQ(CL::nativeMcpEntryPath(std::nullopt), std::nullopt);

    CL::RuntimeFacts native;
    native.deployDir = fs::path("/s/runtime/deploy/domo");
    CL::RuntimeFacts nativeMoved = native;
    nativeMoved.deployDir = fs::path("/t/runtime/deploy/domo");
    CL::RuntimeFacts nativeNoDeploy;
    CL::RuntimeFacts docker;
    docker.docker = true;
    CL::RuntimeFacts dockerRenamed = docker;
    dockerRenamed.composeProject = "other";
    const std::string nativeText = "exec '/s/native/pack/node/bin/node' '/s/runtime/mcp/build/index.js'";
    const std::string dockerText = "exec '/usr/bin/docker' exec -i -e JEV_API_KEY 'jev-domo-mcp-1' node x";
    struct Case {
        const char* what;
        const std::string& text;
        const CL::RuntimeFacts& runtime;
        bool rewrite;
    } cases[] = {
        {"native launcher, entry point current", nativeText, native, false},
        {"native launcher, entry point moved", nativeText, nativeMoved, true},
        {"native launcher, entry point unknown", nativeText, nativeNoDeploy, false},
        {"docker launcher, native runtime", dockerText, native, true},
        {"native launcher, docker runtime", nativeText, docker, true},
        {"docker launcher, same container", dockerText, docker, false},
        {"docker launcher, other project", dockerText, dockerRenamed, true},
    };
    for (const auto& c : cases) EXPECT_EQ(CL::needsRewrite(c.text, c.runtime), c.rewrite) << c.what;
}

TEST_F(ClaudeLauncherTest, RepairRewritesOnlyALauncherThatNoLongerFitsAndLogsWhatItDid) {
    LogCapture log;
    CL::repair(facts());  // no launcher: nothing
    EXPECT_FALSE(present(launcher()));

    const fs::path docker = fakeDocker();
    auto dockerFacts = facts(true);
    dockerFacts.runtime.dockerSearchPath = docker.parent_path().string();
    CL::write("key-1", dockerFacts);

    // Back to native: rewritten with the stored key, and said so.
    CL::repair(facts());
    EXPECT_NE(bytesOf(launcher()).find("/native/pack/node/bin/node"), std::string::npos);
    EXPECT_TRUE(log.contains("[surfaces] claude-code launcher rewritten for the native runtime"));

    // Still current: untouched and silent.
    log.clear();
    ageFile(launcher());
    const auto stamp = fs::last_write_time(launcher());
    CL::repair(facts());
    EXPECT_EQ(fs::last_write_time(launcher()), stamp);
    EXPECT_FALSE(log.contains("[surfaces]"));

    // To docker without any docker: the launcher stays and the failure is logged.
    CL::repair(facts(true));
    EXPECT_EQ(fs::last_write_time(launcher()), stamp);
    EXPECT_TRUE(log.contains(std::string("[surfaces] claude-code launcher not rewritten for the docker runtime: ") +
                             CL::kNoDocker));
}

}  // namespace
}  // namespace jev::surfaces::test
