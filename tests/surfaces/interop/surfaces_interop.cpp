// Interop with the tools themselves: every surface is connected in a temporary home against the real runtime,
// the tool's own listing command (when the tool is installed here) must show our server, then the surface is
// disconnected and the listing must no longer show it. Prints one line per surface with the tool's version, the
// outcome and the time the connect and the disconnect took. Not part of ./test: scripts/surfaces-interop runs it.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "../transaction_fixture.h"
#include "surfaces/cli_launch.h"
#include "surfaces/source_registry.h"

namespace jev::surfaces::test {
namespace {

namespace fs = std::filesystem;

struct Listing {
    std::string surface;
    std::string command;
    std::vector<std::string> listArgs;      // prints our server's entry or the list of servers
    std::vector<std::string> versionArgs;
    bool checksConnection;                  // the listing connects to the server and says so
    // The tool's own command adding a server of the operator's while ours is connected, and the one that must
    // still find it after our disconnect (Codex puts it between our block's marker lines).
    std::vector<std::string> operatorAdd = {};
    std::vector<std::string> operatorGet = {};
};

const std::vector<Listing>& listings() {
    static const std::vector<Listing> table = {
        {"claude-code", "claude", {"mcp", "get", "jev"}, {"--version"}, true},
        {"codex", "codex", {"mcp", "get", "jev", "--json"}, {"--version"}, false,
         {"mcp", "add", "interop-ops", "--", "/bin/true"}, {"mcp", "get", "interop-ops", "--json"}},
        {"gemini", "gemini", {"mcp", "list"}, {"--version"}, true},
        {"qwen", "qwen", {"mcp", "list"}, {"--version"}, true},
        {"opencode", "opencode", {"mcp", "list"}, {"--version"}, true},
        {"cursor", "cursor-agent", {"mcp", "list"}, {"--version"}, true},
        {"vscode", "code", {}, {"--version"}, false},
        {"antigravity", "antigravity", {}, {"--version"}, false},
        {"anythingllm", "anythingllm", {}, {"--version"}, false},
        {"codewhale", "codewhale", {}, {"--version"}, false},
        {"dsh", "dsh", {}, {"--version"}, false},
    };
    return table;
}

// Runs the program with HOME set to the temporary home; answers (exit code, output). Arguments are passed as
// they are, never through a shell.
std::pair<int, std::string> runTool(const fs::path& program, const std::vector<std::string>& args, const fs::path& home) {
    int out[2];
    if (::pipe(out) != 0) return {1, "pipe failed"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::setenv("HOME", home.c_str(), 1);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::alarm(60);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 1, text};
}

class Interop : public TransactionFixture {};

TEST_F(Interop, EachToolListsOurServerWhileConnectedAndNotAfter) {
    // The tools are looked for on the caller's own search path.
    const std::string searchPath = std::getenv("JEV_INTEROP_PATH") ? std::getenv("JEV_INTEROP_PATH") : "/usr/bin:/bin";
    const std::string realHome = std::getenv("JEV_INTEROP_HOME") ? std::getenv("JEV_INTEROP_HOME") : "";
    // The surfaces service finds the tools (the `claude` registration) as the operator's session would.
    jev::test::ScopedEnv path{"PATH", searchPath};
    double totalConnect = 0, totalDisconnect = 0;
    for (const auto& row : listings()) {
        SCOPED_TRACE(row.surface);
        const auto started = std::chrono::steady_clock::now();
        const auto connected = connect(row.surface);
        const double connectSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE(connected.ok()) << outcome(connected);
        const auto tool = CLILaunch::executablePath(row.command, searchPath, realHome);
        std::string note = "not installed here";
        if (tool && !row.listArgs.empty()) {
            const auto version = runTool(*tool, row.versionArgs, home());
            const auto listed = runTool(*tool, row.listArgs, home());
            const bool ours = listed.first == 0 && (listed.second.find("127.0.0.1:" + std::to_string(server_.mcpPort())) !=
                                                        std::string::npos ||
                                                    listed.second.find(s().claudeCodeLauncherURL().string()) !=
                                                        std::string::npos);
            EXPECT_TRUE(ours) << listed.second;
            if (row.checksConnection)
                EXPECT_NE(listed.second.find("onnected"), std::string::npos) << listed.second;
            note = "version " + version.second.substr(0, version.second.find('\n')) + (ours ? ", listed" : ", NOT listed");
        } else if (tool) {
            note = "installed, no listing command";
        }
        if (tool && !row.operatorAdd.empty()) EXPECT_EQ(runTool(*tool, row.operatorAdd, home()).first, 0);
        const auto off = std::chrono::steady_clock::now();
        const auto disconnected = disconnect(row.surface);
        const double disconnectSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - off).count();
        EXPECT_TRUE(disconnected.ok()) << outcome(disconnected);
        if (tool && !row.listArgs.empty()) {
            const auto listed = runTool(*tool, row.listArgs, home());
            EXPECT_EQ(listed.second.find("127.0.0.1:" + std::to_string(server_.mcpPort())), std::string::npos)
                << listed.second;
            note += ", gone after disconnect";
        }
        if (tool && !row.operatorGet.empty()) {
            const auto kept = runTool(*tool, row.operatorGet, home());
            EXPECT_EQ(kept.first, 0) << kept.second;
            note += kept.first == 0 ? ", the operator's server kept" : ", the operator's server LOST";
        }
        totalConnect += connectSeconds;
        totalDisconnect += disconnectSeconds;
        std::printf("[interop] %-12s %-13s connect %.3f s, disconnect %.3f s: %s\n", row.surface.c_str(),
                    row.command.c_str(), connectSeconds, disconnectSeconds, note.c_str());
    }
    std::printf("[interop] all surfaces: connect %.3f s, disconnect %.3f s\n", totalConnect, totalDisconnect);
}

}  // namespace
}  // namespace jev::surfaces::test
