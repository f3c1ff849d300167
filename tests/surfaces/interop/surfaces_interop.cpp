// Interop with the tools themselves: every surface is connected in a temporary home against the real runtime,
// the tool's own listing command (when the tool is installed here) must show our server, then the surface is
// disconnected and the listing must no longer show it. Each tool runs in a folder of the temporary home that it
// trusts, as the operator's answer to its trust question would have recorded it, so that the tools that check a
// server's health do check ours and must say "Connected". Prints one line per surface with the tool's version,
// the outcome and the time the connect and the disconnect took. Every process a tool starts is stopped when the
// tool ends. Not part of ./test: scripts/surfaces-interop runs it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>

#include <nlohmann/json.hpp>

#include "../transaction_fixture.h"
#include "surfaces/cli_launch.h"
#include "surfaces/source_registry.h"
#include "support/test_paths.h"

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

// A tool's command that has not ended after this long is taken as hung (a question it waits on, a server it cannot
// reach): it and everything it started are stopped, and its output so far is what it said.
constexpr int kToolSeconds = 180;

// Stops every process of the group: asked first, then made to, once the group has had a while to go.
void stopGroup(pid_t group) {
    if (::kill(-group, SIGTERM) != 0) return;
    for (int i = 0; i < 50 && ::kill(-group, 0) == 0; ++i) ::usleep(100 * 1000);
    ::kill(-group, SIGKILL);
}

// Runs the program in `folder` with HOME set to the temporary home and nothing on its standard input, in a process
// group of its own that is stopped when the program ends (a server it started for a health check goes with it);
// answers (exit code, output). Arguments are passed as they are, never through a shell.
std::pair<int, std::string> runTool(const fs::path& program, const std::vector<std::string>& args, const fs::path& home,
                                    const fs::path& folder) {
    int out[2];
    if (::pipe(out) != 0) return {1, "pipe failed"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::dup2(none, 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::setenv("HOME", home.c_str(), 1);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    int status = 0;
    bool reaped = false, stopped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kToolSeconds);
    // The tool is reaped when it ends, or stopped once it has run too long; either way the rest of its group is
    // stopped then, since a process it left behind would hold the pipe open.
    const auto reapOrStop = [&] {
        if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            stopGroup(pid);
        } else if (!stopped && std::chrono::steady_clock::now() > deadline) {
            stopped = true;
            stopGroup(pid);
        }
    };
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        } else {
            reapOrStop();
        }
    }
    ::close(out[0]);
    while (!reaped) {
        reapOrStop();
        if (!reaped) ::usleep(100 * 1000);
    }
    if (stopped) text += "\n(stopped after " + std::to_string(kToolSeconds) + " s)";
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 1, text};
}

// The line of a `--version` output that names the version (Codex warns on a line of its own first).
std::string versionLine(const std::string& output) {
    static const std::regex version(R"(\d+\.\d+)");
    std::string line, found;
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        line = output.substr(start, end - start);
        if (found.empty() && line.rfind("WARNING", 0) != 0 && std::regex_search(line, version)) found = line;
        start = end + 1;
    }
    return found.empty() ? output.substr(0, output.find('\n')) : found;
}

// The folder the tools run in, recorded as trusted the way each tool records the operator's "yes" to its trust
// question: Claude Code's project entry in ~/.claude.json, Codex's project table in ~/.codex/config.toml, and the
// trusted-folders files of Gemini CLI and Qwen Code (0600, as they write them).
fs::path trustedFolder(const fs::path& home) {
    const fs::path folder = home / "work";
    fs::create_directories(folder);
    const std::string real = fs::canonical(folder).string();
    const nlohmann::json claude = {
        {"projects",
         {{real,
           {{"allowedTools", nlohmann::json::array()},
            {"mcpContextUris", nlohmann::json::array()},
            {"mcpServers", nlohmann::json::object()},
            {"enabledMcpjsonServers", nlohmann::json::array()},
            {"disabledMcpjsonServers", nlohmann::json::array()},
            {"hasTrustDialogAccepted", true},
            {"hasClaudeMdExternalIncludesApproved", false},
            {"hasClaudeMdExternalIncludesWarningShown", false}}}}}};
    std::ofstream(home / ".claude.json") << claude.dump(2);
    fs::create_directories(home / ".codex");
    std::ofstream(home / ".codex" / "config.toml") << "[projects.\"" << real << "\"]\ntrust_level = \"trusted\"\n";
    for (const char* tool : {".gemini", ".qwen"}) {
        const fs::path file = home / tool / "trustedFolders.json";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << nlohmann::json{{real, "TRUST_FOLDER"}}.dump(2);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    return folder;
}

// The runtime staged as the application stages it (the bundle's runtime folder copied whole, the server program
// included), so that Claude Code's launcher finds the server it runs.
class Interop : public TransactionFixture {
protected:
    void SetUp() override {
        fs::create_directories(fx_.support() / "runtime");
        fs::copy(fs::path(JEV_TEST_RESOURCES_DIR) / "jev-template", fx_.support() / "runtime",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        TransactionFixture::SetUp();
    }
};

TEST_F(Interop, EachToolListsOurServerWhileConnectedAndNotAfter) {
    // The tools are looked for on the caller's own search path.
    const std::string searchPath = std::getenv("JEV_INTEROP_PATH") ? std::getenv("JEV_INTEROP_PATH") : "/usr/bin:/bin";
    const std::string realHome = std::getenv("JEV_INTEROP_HOME") ? std::getenv("JEV_INTEROP_HOME") : "";
    // The surfaces service finds the tools (the `claude` registration) as the operator's session would.
    jev::test::ScopedEnv path{"PATH", searchPath};
    const fs::path folder = trustedFolder(home());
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
            const auto version = runTool(*tool, row.versionArgs, home(), folder);
            const auto listed = runTool(*tool, row.listArgs, home(), folder);
            const bool ours = listed.first == 0 && (listed.second.find("127.0.0.1:" + std::to_string(server_.mcpPort())) !=
                                                        std::string::npos ||
                                                    listed.second.find(s().files().claudeCodeLauncherURL().string()) !=
                                                        std::string::npos);
            EXPECT_TRUE(ours) << listed.second;
            // "Connected", never "Disconnected" nor "Failed to connect".
            const bool healthy = listed.second.find("Connected") != std::string::npos;
            if (row.checksConnection) EXPECT_TRUE(healthy) << listed.second;
            note = "version " + versionLine(version.second) + (ours ? ", listed" : ", NOT listed");
            if (row.checksConnection) note += healthy ? ", Connected" : ", NOT connected";
        } else if (tool) {
            note = "installed, no listing command";
        }
        if (tool && !row.operatorAdd.empty()) EXPECT_EQ(runTool(*tool, row.operatorAdd, home(), folder).first, 0);
        const auto off = std::chrono::steady_clock::now();
        const auto disconnected = disconnect(row.surface);
        const double disconnectSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - off).count();
        EXPECT_TRUE(disconnected.ok()) << outcome(disconnected);
        if (tool && !row.listArgs.empty()) {
            const auto listed = runTool(*tool, row.listArgs, home(), folder);
            EXPECT_EQ(listed.second.find("127.0.0.1:" + std::to_string(server_.mcpPort())), std::string::npos)
                << listed.second;
            note += ", gone after disconnect";
        }
        if (tool && !row.operatorGet.empty()) {
            const auto kept = runTool(*tool, row.operatorGet, home(), folder);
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
