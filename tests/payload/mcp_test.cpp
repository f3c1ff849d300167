// The MCP endpoint on its own port: JSON-RPC with a live key, nothing without one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>

#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// The tests write JSON-RPC messages by hand and look at the raw HTTP replies, so that status,
// headers and error codes can each be checked. SetUp logs in and mints the owner key that most
// requests carry. Well-formed messages go through rpc; a test that needs another header, a broken
// body or another HTTP method calls mcpRequest itself. Together they fix which failures are plain
// HTTP refusals and which come back as JSON-RPC errors.
class RuntimeMcp : public ::testing::Test {
protected:
    void SetUp() override { key_ = server_.issueOwnerKey(server_.login()); }

    HttpReply rpc(const Json& message, const std::string& key) {
        return server_.mcpRequest("POST", "/mcp", message.dump(), bearerHeaders(key));
    }

    RuntimeServer server_;
    std::string key_;
};

TEST_F(RuntimeMcp, InitializeAndListTools) {
    auto init = rpc({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", "2025-03-26"}}}},
                    key_);
    ASSERT_EQ(init.status, 200) << init.body;
    Json result = init.json()["result"];
    EXPECT_EQ(init.json()["id"], 1);
    EXPECT_EQ(result["protocolVersion"], "2025-03-26");
    EXPECT_EQ(result["serverInfo"]["name"], "jev-runtime");
    EXPECT_TRUE(result["capabilities"].contains("tools"));

    auto tools = rpc({{"jsonrpc", "2.0"}, {"id", "t"}, {"method", "tools/list"}}, key_);
    ASSERT_EQ(tools.status, 200);
    // The id is a string here and a number in the initialize above; both must come back with their
    // type unchanged.
    EXPECT_EQ(tools.json()["id"], "t");
    EXPECT_TRUE(tools.json()["result"]["tools"].is_array());
}

TEST_F(RuntimeMcp, AgreesARevisionAndRefusesAHeaderNamingOneItDoesNotSpeak) {
    const struct {
        // A null offer marks the case where `protocolVersion` is left out of the params
        // altogether. A revision the server speaks is echoed; anything else, newer, older or
        // absent, is answered with 2025-06-18.
        Json offered;
        const char* answered;
    } offers[] = {
        {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2024-11-05"},
        {"2025-11-25", "2025-06-18"}, {"1999-01-01", "2025-06-18"}, {nullptr, "2025-06-18"},
    };
    for (const auto& o : offers) {
        Json params = Json::object();
        if (!o.offered.is_null()) params["protocolVersion"] = o.offered;
        auto init = rpc({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", params}}, key_);
        EXPECT_EQ(init.json()["result"]["protocolVersion"], o.answered) << o.offered;
    }
    const struct {
        // Without a value no header is sent, and that is accepted. 2025-11-25 is refused here with
        // 400, although the same revision offered in initialize is merely answered with another
        // one.
        std::optional<std::string> header;
        int status;
    } headers[] = {
        {std::nullopt, 200}, {"2025-06-18", 200}, {"2025-03-26", 200},
        {"2025-11-25", 400}, {"2099-01-01", 400}, {"banana", 400},
    };
    for (const auto& h : headers) {
        HeaderList list = bearerHeaders(key_);
        if (h.header) list.emplace_back("MCP-Protocol-Version", *h.header);
        auto reply = server_.mcpRequest("POST", "/mcp", R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", list);
        EXPECT_EQ(reply.status, h.status) << h.header.value_or("(none)");
        if (h.status == 400) {
            EXPECT_EQ(reply.json()["error"]["code"], -32600);
        }
    }
    // initialize itself is agreed by its body, whatever a header names.
    HeaderList list = bearerHeaders(key_);
    list.emplace_back("MCP-Protocol-Version", "2025-11-25");
    EXPECT_EQ(server_.mcpRequest("POST", "/mcp", R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{}})", list).status,
              200);
}

TEST_F(RuntimeMcp, AToolKeyIsAcceptedToo) {
    std::string toolKey = server_.request("POST", "/users/me/mcp-key", R"({"surface":"cursor"})",
                                          jsonHeaders(server_.login()))
                              .json()["api_key"];
    // The ping carries the cursor key instead of `key_`, so acceptance does not depend on the
    // owner key.
    EXPECT_EQ(rpc({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}, toolKey).status, 200);
}

TEST_F(RuntimeMcp, RefusesCallsWithoutALiveKey) {
    // The second entry is a live key with one character added, so a match on the beginning of a
    // key must not be enough.
    const HeaderList refused[] = {
        {},
        {{"Authorization", "Bearer " + key_ + "0"}},
        {{"Authorization", "Bearer " + server_.uiToken()}},  // the UI token is no MCP key
        {{"Authorization", "Bearer jev_" + std::string(16, '1') + "_" + std::string(64, '2')}},
    };
    for (const auto& headers : refused) {
        auto reply = server_.mcpRequest("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", headers);
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.header("WWW-Authenticate"), "Bearer");
        // The refusal is made at the HTTP level: its body has a `detail` text and is not read as a
        // JSON-RPC error, unlike the protocol failures in ProtocolEdges.
        EXPECT_TRUE(reply.json()["detail"].is_string());
    }
}

TEST_F(RuntimeMcp, ProtocolEdges) {
    // A message without an id is a notification, which JSON-RPC never answers, hence 202 and an
    // empty body.
    auto notification = rpc({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, key_);
    EXPECT_EQ(notification.status, 202);
    EXPECT_TRUE(notification.body.empty());

    auto unknown = rpc({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "no/such"}}, key_);
    EXPECT_EQ(unknown.json()["error"]["code"], -32601);

    // Sent without rpc, which could only produce valid JSON. Text that does not parse is -32700,
    // while the next message parses but lacks the `jsonrpc` member and is therefore -32600.
    auto garbled = server_.mcpRequest("POST", "/mcp", "{not json", bearerHeaders(key_));
    EXPECT_EQ(garbled.status, 400);
    EXPECT_EQ(garbled.json()["error"]["code"], -32700);

    auto notRpc = rpc({{"id", 3}, {"method", "ping"}}, key_);
    EXPECT_EQ(notRpc.status, 400);
    EXPECT_EQ(notRpc.json()["error"]["code"], -32600);

    auto get = server_.mcpRequest("GET", "/mcp", "", bearerHeaders(key_));
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.header("Allow"), "POST");

    // No key is sent, so an unknown path must be answered 404 rather than with a demand for a key.
    EXPECT_EQ(server_.mcpRequest("GET", "/health").status, 404) << "the MCP port serves only /mcp";
}

}  // namespace
}  // namespace jev::test
