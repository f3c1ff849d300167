// The Claude launcher: its exact text for both runtime modes, the script run for real against a stand-in bridge
// that prints what it was given, the refusals, and the repair's decisions (which move a launcher of the older
// Node.js or Docker form to the bridge).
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
        return f;
    }
    std::string envFile() const { return (support() / "hooks" / "claude-code.env").string(); }
    // What the launcher read before its last line.
    std::string header() const {
        const std::string q = "'\\''";  // a single quote inside a quoted word
        const std::string sup = root_.string() + "/Jev" + q + "s support";
        return "#!/bin/sh\n"
               "# Managed by Jev Domo. Runs Jev as a stdio MCP server\n"
               "# for Claude Code, which renders cards only for stdio servers.\n"
               "# Do not edit: rewritten whenever the surface is connected or repaired.\n"
               "set -eu\n"
               ". '" + sup + "/hooks/claude-code.env'\n"
               ": \"${JEV_API_KEY:?Claude Code surface key is missing}\"\n"
               "export JEV_API_KEY\n"
               "JEV_SURFACE=claude-code\n"
               "export JEV_SURFACE\n";
    }
};

TEST_F(ClaudeLauncherTest, TheLauncherExecsTheRuntimesBridgeInEitherModeAndIsExactlyThisText) {
    const std::string q = "'\\''";
    const std::string sup = root_.string() + "/Jev" + q + "s support";
    for (bool docker : {false, true}) {
        SCOPED_TRACE(docker ? "docker mode" : "native mode");
        auto f = facts(docker);
        const fs::path written = CL::write("key-1", f);
        EXPECT_EQ(written, launcher());
        EXPECT_EQ(bytesOf(launcher()), header() +
                                           "JEV_MCP_URL='http://127.0.0.1:8211/mcp'\n"
                                           "export JEV_MCP_URL\n"
                                           "exec '" + sup + "/runtime/deploy/domo/jev-runtime' --mcp-stdio");
        EXPECT_EQ(modeOf(launcher()), 0700u);
        EXPECT_EQ(modeOf(envFile()), 0600u);
        EXPECT_EQ(bytesOf(envFile()), "JEV_API_URL=http://127.0.0.1:8111\nJEV_API_KEY=key-1");
    }
}

TEST_F(ClaudeLauncherTest, TheScriptRunsTheBridgeWithTheKeyAndNothingOnItsCommandLine) {
    // A stand-in bridge that prints its arguments and environment.
    const fs::path bridge = *CL::mcpBridgePath(deploy());
    fs::create_directories(bridge.parent_path());
    std::ofstream(bridge) << "#!/bin/sh\nprintf 'ARG=%s\\n' \"$@\"\nenv\n";
    fs::permissions(bridge, fs::perms(0755));
    auto f = facts();
    f.runtime.mcpPort = "9211";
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
    EXPECT_EQ(args, std::vector<std::string>{"--mcp-stdio"});
    EXPECT_EQ(seen["JEV_API_KEY"], "secret-key_1");
    EXPECT_EQ(seen["JEV_SURFACE"], "claude-code");
    EXPECT_EQ(seen["JEV_MCP_URL"], "http://127.0.0.1:9211/mcp");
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
        {"native mode without a deploy folder", std::string("k"), false, false, CL::kNoEntryPoint},
        {"docker mode without a deploy folder", std::string("k"), true, false, CL::kNoEntryPoint},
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

TEST(ClaudeLauncherDecisions, ModeBridgeAndRewriteTable) {
    EXPECT_FALSE(CL::isDockerMode(std::nullopt));
    EXPECT_FALSE(CL::isDockerMode(""));
    EXPECT_FALSE(CL::isDockerMode("native"));
    EXPECT_TRUE(CL::isDockerMode("docker"));
    EXPECT_TRUE(CL::isDockerMode("podman"));
    EXPECT_EQ(CL::mcpBridgePath(fs::path("/s/runtime/deploy/domo")), fs::path("/s/runtime/deploy/domo/jev-runtime"));
    EXPECT_EQ(CL::mcpBridgePath(std::nullopt), std::nullopt);

    CL::RuntimeFacts here;
    here.deployDir = fs::path("/s/runtime/deploy/domo");
    CL::RuntimeFacts moved = here;
    moved.deployDir = fs::path("/t/runtime/deploy/domo");
    CL::RuntimeFacts otherPort = here;
    otherPort.mcpPort = "9000";
    CL::RuntimeFacts docker = here;
    docker.docker = true;
    CL::RuntimeFacts unknown;
    const std::string current = CL::scriptTail(here);
    const std::string nodeForm = "exec '/s/native/pack/node/bin/node' '/s/runtime/mcp/build/index.js'";
    const std::string dockerForm = "exec '/usr/bin/docker' exec -i -e JEV_API_KEY 'jev-domo-mcp-1' node x";
    struct Case {
        const char* what;
        const std::string& text;
        const CL::RuntimeFacts& runtime;
        bool rewrite;
    } cases[] = {
        {"bridge launcher, current", current, here, false},
        {"bridge launcher, docker named in the .env", current, docker, false},
        {"bridge launcher, runtime staged elsewhere", current, moved, true},
        {"bridge launcher, another MCP port", current, otherPort, true},
        {"bridge launcher, bridge unknown", current, unknown, false},
        {"the older Node.js form", nodeForm, here, true},
        {"the older Docker form", dockerForm, docker, true},
        {"the older Node.js form, bridge unknown", nodeForm, unknown, false},
    };
    for (const auto& c : cases) EXPECT_EQ(CL::needsRewrite(c.text, c.runtime), c.rewrite) << c.what;
}

TEST_F(ClaudeLauncherTest, RepairMovesAnOlderLauncherToTheBridgeAndLogsWhatItDid) {
    LogCapture log;
    CL::repair(facts());  // no launcher: nothing
    EXPECT_FALSE(present(launcher()));

    // A launcher of the older form, execing a Node.js program that nothing installs.
    CL::write("key-1", facts());
    const std::string text = bytesOf(launcher());
    std::ofstream(launcher(), std::ios::trunc)
        << text.substr(0, text.find("JEV_MCP_URL=")) + "exec '" + (support() / "native/pack/node/bin/node").string() +
               "' '" + (support() / "runtime/mcp/build/index.js").string() + "'";
    CL::repair(facts());
    EXPECT_EQ(bytesOf(launcher()), text);
    EXPECT_TRUE(log.contains("[surfaces] claude-code launcher rewritten for the native runtime"));

    // Still current: untouched and silent.
    log.clear();
    ageFile(launcher());
    const auto stamp = fs::last_write_time(launcher());
    CL::repair(facts(true));
    EXPECT_EQ(fs::last_write_time(launcher()), stamp);
    EXPECT_FALSE(log.contains("[surfaces]"));

    // A launcher that no longer fits and no key to write it with: it stays, and the failure is logged.
    auto moved = facts();
    moved.runtime.mcpPort = "9000";
    fs::remove(envFile());
    CL::repair(moved);
    EXPECT_EQ(fs::last_write_time(launcher()), stamp);
    EXPECT_TRUE(log.contains(std::string("[surfaces] claude-code launcher not rewritten for the native runtime: ") +
                             CL::kNoStoredKey));
}

}  // namespace
}  // namespace jev::surfaces::test
