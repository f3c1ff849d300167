// The stdio relay that Claude Code and the Claude app start: it hands each message to the runtime's MCP endpoint
// with the tool's key, and hands nothing, the key least of all, to a program of another user that holds the port.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/mcp_stdio.h"
#include "support/foreign_listener.h"
#include "support/runtime_server.h"

using nlohmann::json;

namespace {

// The relay's environment for one test, put back afterwards.
class RelayEnv {
public:
    RelayEnv(const std::string& url, const std::string& key) {
        ::setenv("JEV_MCP_URL", url.c_str(), 1);
        ::setenv("JEV_API_KEY", key.c_str(), 1);
    }
    ~RelayEnv() {
        ::unsetenv("JEV_MCP_URL");
        ::unsetenv("JEV_API_KEY");
    }
};

// The relay run over `lines`: the messages it wrote, one per line.
std::vector<json> relay(const std::string& lines) {
    std::istringstream in(lines);
    std::ostringstream out, err;
    EXPECT_EQ(jev::runtime::runMcpStdio(in, out, err), 0) << err.str();
    std::vector<json> answers;
    std::istringstream written(out.str());
    for (std::string line; std::getline(written, line);) answers.push_back(json::parse(line, nullptr, false));
    return answers;
}

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"test","version":"1"}}})" "\n";

TEST(McpStdioListener, OnlyListenersALoopbackConnectionCanReachCountWithTheirUser) {
    // Port 8211 is 0x2013. Rows: 127.0.0.1 and 0.0.0.0 listening (uids 1000, 65534), a connection on the port (not a
    // listener), a listener on another port, one on another address of the machine, and one on ::1.
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:2013 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
        "   1: 00000000:2013 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 2 1 0\n"
        "   2: 0100007F:2013 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1001        0 3 1 0\n"
        "   3: 0100007F:2014 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 4 1 0\n"
        "   4: 0501A8C0:2013 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 5 1 0\n"
        "   5: garbage\n";
    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:2013 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1004        0 6 1 0\n"
        "   1: 00000000000000000000000000000000:2013 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1005        0 7 1 0\n";
    using jev::runtime::loopbackListenerUids;
    EXPECT_EQ(loopbackListenerUids(tcp, 8211), (std::vector<unsigned>{1000, 65534}));
    EXPECT_EQ(loopbackListenerUids(tcp, 8212), (std::vector<unsigned>{1002}));
    EXPECT_EQ(loopbackListenerUids(tcp, 9), (std::vector<unsigned>{}));
    EXPECT_EQ(loopbackListenerUids(tcp6, 8211), (std::vector<unsigned>{1004, 1005}));
    EXPECT_EQ(loopbackListenerUids("", 8211), (std::vector<unsigned>{}));
}

// The relay carries a tool's session to the real runtime: the listener check lets our own runtime through.
TEST(McpStdioRelay, CarriesMessagesToTheRuntimeWithTheToolsKey) {
    jev::test::RuntimeServer server;
    auto reply = server.request("POST", "/users/me/mcp-key", json{{"surface", "claude-code"}}.dump(),
                                {{"Content-Type", "application/json"}, {"Cookie", server.login()}});
    ASSERT_EQ(reply.status, 201) << reply.body;
    RelayEnv env("http://127.0.0.1:" + std::to_string(server.mcpPort()) + "/mcp",
                 reply.json().at("api_key").get<std::string>());
    const auto answers = relay(kInitialize + R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].contains("result")) << answers[0];
    ASSERT_TRUE(answers[1].contains("result")) << answers[1];
    EXPECT_FALSE(answers[1]["result"].value("tools", json::array()).empty()) << answers[1];
}

// A program of another user on the port (the runtime stopped and it took the port) gets no byte; the tool hears
// that the memory service is not answering.
TEST(McpStdioRelay, NothingGoesToAnotherUsersProgramOnThePort) {
    JEV_SKIP_WITHOUT_FOREIGN_LISTENER();
    jev::test::ForeignListener listener;
    ASSERT_GT(listener.port(), 0);
    RelayEnv env("http://127.0.0.1:" + listener.portText() + "/mcp", "jev_secret_key_of_the_tool");
    const auto answers = relay(kInitialize);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["error"]["code"], -32002) << answers[0];
    EXPECT_EQ(listener.seen().bytes, "");
    EXPECT_EQ(listener.seen().connections, 0);
}

}  // namespace
