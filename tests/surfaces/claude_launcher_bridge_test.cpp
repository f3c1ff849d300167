// The Claude launcher exactly as Claude Code's connect writes it, started as Claude Code starts its stdio servers
// (bash with the script, messages on standard input) against the real runtime whose staged jev-runtime it runs:
// the runtime's own tools answer on standard output, and nothing else is written there.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "payload/payload_helpers.h"
#include "platform/process_runner.h"
#include "support/runtime_server.h"
#include "surfaces/claude_json.h"
#include "claude_command_fixture.h"
#include "surfaces_fixture.h"
#include "support/test_paths.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
using jev::test::RuntimeServer;

class ClaudeLauncherBridge : public ::testing::Test {
protected:
    void SetUp() override {
        cookie_ = server_.login();
        const auto provisioned = server_.request("POST", "/agents/claude-code/provision",
                                                 Json{{"surface", "claude-code"}}.dump(), jev::test::jsonHeaders(cookie_));
        ASSERT_EQ(provisioned.status, 200) << provisioned.body;
        key_ = provisioned.json().value("raw_token", "");
        // The staged runtime: its .env names the runtime's ports, its deploy folder holds the server program.
        fx_.stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(server_.apiPort()) +
                        "\nJEV_DOMO_MCP_PORT=" + std::to_string(server_.mcpPort()) + "\n");
        fs::create_symlink(RuntimeServer::binaryPath(), fx_.deploy() / "jev-runtime");
        fx_.make();
        fx_.app->supportFiles().setDeployDir(fx_.deploy());
        tools_ = std::make_unique<jev::test::ScopedToolFolder>();  // no `claude` command
    }
    Surfaces& s() { return dynamic_cast<Surfaces&>(fx_.app->surfaces()); }

    // Runs the registered command with bash, the lines on its standard input; answers its output lines parsed.
    std::vector<Json> run(const fs::path& command, const std::vector<Json>& messages, std::string* errors) {
        std::string input;
        for (const auto& m : messages) input += m.dump() + "\n";
        const fs::path stdinFile = fx_.root.write("stdin.jsonl", input);
        const int fd = ::open(stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
        ProcSpec spec;
        spec.exe = "/bin/bash";
        spec.args = {command.string()};
        spec.stdinFd = fd;
        spec.mergeStderr = false;
        spec.timeoutSeconds = 60;
        const ProcResult result = systemProcessRunner().runSync(spec);
        ::close(fd);
        EXPECT_EQ(result.exitCode, 0) << result.stderrText;
        *errors = result.stderrText;
        std::vector<Json> lines;
        std::istringstream out(result.output);
        for (std::string line; std::getline(out, line);) lines.push_back(Json::parse(line, nullptr, false));
        return lines;
    }

    jev::test::ScopedEnv resources_{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    RuntimeServer server_;
    jev::test::AppFixture fx_;
    std::unique_ptr<jev::test::ScopedToolFolder> tools_;
    std::string cookie_, key_;
};

TEST_F(ClaudeLauncherBridge, TheConnectedLauncherAnswersWithTheRuntimesTools) {
    EXPECT_EQ(s().files().configureClaudeCodeSurface(key_), "Claude connected");
    const Json entry = Json::parse(bytesOf(fx_.home() / ".claude.json"))["mcpServers"]["jev"];
    ASSERT_TRUE(entry.contains("command")) << entry.dump();
    const fs::path launcher = entry["command"].get<std::string>();
    EXPECT_EQ(bytesOf(launcher).find(key_), std::string::npos) << "the key stays in the environment file";

    std::string errors;
    const auto answers = run(launcher,
                             {{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                               {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                           {"clientInfo", {{"name", "claude-code"}, {"version", "2"}}}}}},
                              {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
                              {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}},
                              {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"},
                               {"params", {{"name", "remember"}, {"arguments", {{"text", "Ann reads on the train."}}}}}}},
                             &errors);
    ASSERT_EQ(answers.size(), 3u) << "one line per request, none for the notification; stderr: " << errors;
    EXPECT_EQ(answers[0]["id"], 1);
    EXPECT_EQ(answers[0]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(answers[1]["id"], 2);
    std::vector<std::string> names;
    for (const auto& tool : answers[1]["result"]["tools"]) names.push_back(tool["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"search_memories", "recent_memories", "get_memory", "remember"}));
    EXPECT_EQ(answers[2]["id"], 3);
    EXPECT_EQ(answers[2]["result"]["isError"], false) << answers[2].dump();
    // The memory records the tool whose key the launcher holds.
    EXPECT_EQ(jev::test::queryRuntimeDb(server_.dataDir(), "SELECT source_surface FROM memory"),
              (std::vector<std::vector<std::string>>{{"claude-code"}}));
    EXPECT_EQ(errors, "");
}

TEST_F(ClaudeLauncherBridge, WithTheRuntimeDownOrTheKeyRevokedEachRequestGetsAnErrorThatSaysSo) {
    EXPECT_EQ(s().files().configureClaudeCodeSurface(key_), "Claude connected");
    const fs::path launcher = s().files().writeClaudeCodeLauncher(std::nullopt);
    const std::vector<Json> messages = {{{"jsonrpc", "2.0"}, {"id", "a"}, {"method", "tools/list"}},
                                        {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}};
    std::string errors;

    ASSERT_EQ(server_.request("POST", "/agents/claude-code/revoke-surface", Json{{"surface", "claude-code"}}.dump(),
                              jev::test::jsonHeaders(cookie_))
                  .status,
              200);
    auto answers = run(launcher, messages, &errors);
    ASSERT_EQ(answers.size(), 1u) << errors;
    EXPECT_EQ(answers[0]["id"], "a");
    EXPECT_NE(answers[0]["error"]["message"].get<std::string>().find("reconnect"), std::string::npos) << answers[0].dump();

    server_.stop();
    answers = run(launcher, messages, &errors);
    ASSERT_EQ(answers.size(), 1u) << errors;
    EXPECT_EQ(answers[0]["id"], "a");
    EXPECT_NE(answers[0]["error"]["message"].get<std::string>().find("not answering"), std::string::npos)
        << answers[0].dump();
    EXPECT_NE(errors.find("does not answer"), std::string::npos) << errors;
}

// With the real Claude Code (JEV_TEST_CLAUDE_CODE names its program, as npm installs it): our connect registers
// the launcher with Claude Code's own `claude mcp add`, and Claude Code's health check, `claude mcp get`, reaches
// the runtime's tools through it.
TEST_F(ClaudeLauncherBridge, TheRealClaudeCodeConnectsThroughTheLauncher) {
    const char* program = std::getenv("JEV_TEST_CLAUDE_CODE");
    if (!program || !*program) GTEST_SKIP() << "JEV_TEST_CLAUDE_CODE does not name Claude Code's program";
    const fs::path claude = fs::canonical(program);
    jev::test::ScopedEnv home("HOME", fx_.home().string());
    jev::test::ScopedToolFolder tools(fs::path(program).parent_path());
    EXPECT_EQ(s().files().configureClaudeCodeSurface(key_), "Claude Code connected");
    // Claude Code checks its servers only in a folder the operator has trusted (by running it there once).
    const fs::path claudeJson = fx_.home() / ".claude.json";
    Json root = Json::parse(bytesOf(claudeJson));
    root["projects"][fx_.home().string()]["hasTrustDialogAccepted"] = true;
    std::ofstream(claudeJson, std::ios::trunc) << root.dump(2);
    ProcSpec spec;
    spec.exe = claude;
    spec.args = {"mcp", "get", "jev"};
    spec.cwd = fx_.home();
    spec.timeoutSeconds = 120;
    const ProcResult got = systemProcessRunner().runSync(spec);
    std::printf("[claude mcp get jev] exit %d\n%s\n", got.exitCode, got.output.c_str());
    EXPECT_EQ(got.exitCode, 0) << got.output;
    EXPECT_NE(got.output.find("Connected"), std::string::npos) << got.output;
    EXPECT_EQ(got.output.find("Failed"), std::string::npos) << got.output;
}

}  // namespace
}  // namespace jev::surfaces::test
