// The installed hook scripts run as a tool runs them, against the bundled runtime server: the capture script
// hands the transcript over with the tool's key, the recall script prints what the memory holds, and neither
// does anything with an environment file that is not as we write it. The capture script never stops its tool,
// whatever stands at the transcript's path, and sends nothing to a program of another user on the runtime's port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "payload/payload_helpers.h"
#include "platform/process_runner.h"
#include "support/foreign_listener.h"
#include "support/odd_files.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "surfaces/writers/hooks.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using nlohmann::json;
using jev::test::queryRuntimeDb;
using jev::test::RuntimeServer;
using jev::test::TempDir;
namespace SH = jev::SurfaceHooks;

namespace {

// Far above what a hook takes (a few short Python runs): only a script that waits on its transcript comes near it.
constexpr double kHookLimitSeconds = 60;

class HookScripts : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string cookie = server.login();
        auto reply = server.request("POST", "/users/me/mcp-key", json{{"surface", "claude-code"}}.dump(),
                                    {{"Content-Type", "application/json"}, {"Cookie", cookie}});
        ASSERT_EQ(reply.status, 201) << reply.body;
        key = reply.json().at("api_key");
        context.home = root / "home";
        context.hooksDir = root / "Jev Domo" / "hooks";
        context.resourcesDir = JEV_TEST_RESOURCES_DIR;
        context.apiPort = std::to_string(server.apiPort());
        context.assistantName = "Jev";
        context.serverName = "jev";
        SH::installSharedHookScripts(context);
        SH::writeHookEnv("claude-code", key, context);
    }

    // Runs one installed script with the arguments its hook command gives it and `input` on stdin.
    jev::ProcResult run(const std::string& script, const std::vector<std::string>& args, const json& input) {
        const fs::path stdinFile = root.write("stdin-" + script + ".json", input.dump());
        const int fd = ::open(stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
        jev::ProcSpec spec;
        spec.exe = "/bin/bash";
        spec.args = {(context.hooksDir / script).string()};
        spec.args.insert(spec.args.end(), args.begin(), args.end());
        spec.stdinFd = fd;
        spec.mergeStderr = false;
        spec.timeoutSeconds = kHookLimitSeconds;
        auto result = jev::systemProcessRunner().runSync(spec);
        ::close(fd);
        return result;
    }
    std::string env() const { return SH::hookEnvFile(context.hooksDir, "claude-code").string(); }
    std::vector<std::vector<std::string>> sessions() const {
        return queryRuntimeDb(server.dataDir(), "SELECT surface, external_id, content, read_state FROM chat_session JOIN chat_transcript USING(surface, external_id)");
    }

    RuntimeServer server;
    TempDir root{"hookscripts"};
    SH::HookContext context;
    std::string key;
};

TEST_F(HookScripts, CaptureHandsTheTranscriptToTheRuntime) {
    const fs::path transcript = root.write("project/session one.jsonl", "{\"role\":\"user\",\"text\":\"it's \\\"quoted\\\"\"}\n");
    const json input = {{"session_id", "sess-1"}, {"transcript_path", transcript.string()},
                        {"hook_event_name", "Stop"}, {"cwd", (root / "project").string()}};
    auto result = run("jev-capture.sh", {"claude-code", env()}, input);
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(sessions(), (std::vector<std::vector<std::string>>{
                              {"claude-code", "sess-1", jev::test::readText(transcript), "pending"}}));

    // While capture is paused on this machine the script sends nothing.
    std::ofstream(context.hooksDir / "capture-pauses.json") << R"({"paused": true, "since": "2026-12-16T10:00:00Z"})";
    std::ofstream(transcript, std::ios::app) << "{\"role\":\"assistant\",\"text\":\"later\"}\n";
    result = run("jev-capture.sh", {"claude-code", env()}, input);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(sessions().at(0).at(2).find("later"), std::string::npos);
}

TEST_F(HookScripts, ALongTranscriptIsSentAsItsLastWholeLines) {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "{\"turn\":" + std::to_string(i) + ",\"text\":\"" + std::string(1000, 'q') + " \\\"said\\\"\"}\n";
    const fs::path transcript = root.write("long.jsonl", text);
    auto result = run("jev-capture.sh", {"claude-code", env()},
                      {{"session_id", "long"}, {"transcript_path", transcript.string()}});
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    ASSERT_EQ(sessions().size(), 1u);
    const std::string held = sessions()[0][2];
    EXPECT_GT(held.size(), 300u * 1024);
    EXPECT_LE(held.size(), 384u * 1024);
    EXPECT_TRUE(text.ends_with(held));
    EXPECT_EQ(text[text.size() - held.size() - 1], '\n');  // it begins at a line
}

TEST_F(HookScripts, RecallPrintsWhatTheMemoryHolds) {
    queryRuntimeDb(server.dataDir(),
                   "INSERT INTO memory(title, content, importance, created_at) VALUES"
                   "('Deploys', 'The operator deploys on Fridays with blue-green switches.', 0.9, 'now'),"
                   "('Cats', 'The operator has two cats.', 0.5, 'now')",
                   true);
    auto result = run("jev-recall-first.sh", {"jev", "Jev", env()}, json{{"prompt", "When do we DEPLOY the service?"}});
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    EXPECT_EQ(result.output,
              "What Jev remembers about this:\n- Deploys: The operator deploys on Fridays with blue-green switches.\n");

    result = run("jev-recall-first.sh", {"jev", "Jev", env()}, json{{"prompt", "nothing matches here"}});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
}

TEST_F(HookScripts, AnEnvironmentFileNotAsWeWriteItIsNeverRun) {
    const fs::path marker = root / "ran";
    const fs::path transcript = root.write("t.jsonl", "{}\n");
    const json input = {{"session_id", "sess-2"}, {"transcript_path", transcript.string()}};
    for (const std::string& text :
         {"JEV_API_URL=http://127.0.0.1:1; touch '" + marker.string() + "'\nJEV_API_KEY=" + key,
          "JEV_API_URL=http://127.0.0.1:" + std::to_string(server.apiPort()) + "\nJEV_API_KEY=$(touch '" +
              marker.string() + "')",
          "touch '" + marker.string() + "'\n"}) {
        SCOPED_TRACE(text);
        std::ofstream(env(), std::ios::trunc) << text;
        auto result = run("jev-capture.sh", {"claude-code", env()}, input);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_TRUE(sessions().empty());
    }
}

// A fifo with no writer, a link to /dev/zero, a folder, a sparse giant, a socket: the script waits on none of them
// and ends well, far within its limit.
TEST_F(HookScripts, ATranscriptThatIsNotARegularFileNeverStopsTheTool) {
    const auto& kinds = jev::test::oddFileKinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(kinds[i].name);
        const fs::path transcript = root / ("odd-" + std::to_string(i) + ".jsonl");
        kinds[i].make(transcript);
        auto result = run("jev-capture.sh", {"claude-code", env()},
                          {{"session_id", "odd"}, {"transcript_path", transcript.string()}});
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    }
}

// While a program of another user holds the runtime's port, the tool's key and its transcript stay here.
TEST_F(HookScripts, NothingGoesToAnotherUsersProgramOnTheRuntimesPort) {
    JEV_SKIP_WITHOUT_FOREIGN_LISTENER();
    jev::test::ForeignListener listener;
    ASSERT_GT(listener.port(), 0);
    context.apiPort = listener.portText();
    SH::writeHookEnv("claude-code", key, context);
    const fs::path transcript = root.write("t.jsonl", "{\"role\":\"user\",\"text\":\"private words\"}\n");
    auto result = run("jev-capture.sh", {"claude-code", env()}, {{"session_id", "s"}, {"transcript_path", transcript.string()}});
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    result = run("jev-recall-first.sh", {"jev", "Jev", env()}, json{{"prompt", "what do you know"}});
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(listener.seen().bytes, "");
}

}  // namespace
