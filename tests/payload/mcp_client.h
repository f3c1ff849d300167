#pragma once
// A small MCP client over HTTP, as an assistant's tool speaks to the runtime: each JSON-RPC message a POST to /mcp
// with the tool's key, Accept naming JSON and event streams, and after initialize the agreed revision in the
// MCP-Protocol-Version header. Each request gets an id of its own, and its answer must carry it back.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {

class McpClient {
public:
    McpClient(const RuntimeServer& server, std::string key) : server_(server), key_(std::move(key)) {}

    // initialize, then notifications/initialized; answers the initialize result.
    nlohmann::json initialize(const std::string& offered = "2025-06-18") {
        const nlohmann::json result = request(
            "initialize", {{"protocolVersion", offered},
                           {"capabilities", nlohmann::json::object()},
                           {"clientInfo", {{"name", "jev-tests"}, {"version", "1"}}}});
        version_ = result.value("protocolVersion", "");
        const HttpReply ack = post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
        EXPECT_EQ(ack.status, 202) << ack.body;
        return result;
    }

    // A request's result; an error answer fails the test and answers null.
    nlohmann::json request(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
        const nlohmann::json answer = exchange(method, params);
        EXPECT_FALSE(answer.contains("error")) << answer.dump();
        return answer.value("result", nlohmann::json());
    }

    // The whole JSON-RPC answer of a request (result or error), its id checked.
    nlohmann::json exchange(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
        const int id = ++lastId_;
        const HttpReply reply = post({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
        EXPECT_EQ(reply.status, 200) << method << ": " << reply.body;
        EXPECT_EQ(reply.header("Content-Type").rfind("application/json", 0), 0u) << reply.header("Content-Type");
        const nlohmann::json answer = reply.json();
        EXPECT_EQ(answer.value("jsonrpc", ""), "2.0") << reply.body;
        EXPECT_EQ(answer.value("id", nlohmann::json()), id) << reply.body;
        return answer;
    }

    // tools/call: the tool result.
    nlohmann::json call(const std::string& tool, const nlohmann::json& arguments) {
        return request("tools/call", {{"name", tool}, {"arguments", arguments}});
    }

    // The text of a tool result's content.
    static std::string text(const nlohmann::json& result) {
        std::string out;
        for (const auto& part : result.value("content", nlohmann::json::array()))
            if (part.value("type", "") == "text") out += part.value("text", "");
        return out;
    }

    HttpReply post(const nlohmann::json& message, const HeaderList& more = {}) {
        HeaderList headers = bearerHeaders(key_);
        headers.emplace_back("Accept", "application/json, text/event-stream");
        if (!version_.empty() && message.value("method", "") != "initialize")
            headers.emplace_back("MCP-Protocol-Version", version_);
        headers.insert(headers.end(), more.begin(), more.end());
        return server_.mcpRequest("POST", "/mcp", message.dump(), headers);
    }

    const std::string& version() const { return version_; }

private:
    const RuntimeServer& server_;
    std::string key_;
    std::string version_;
    int lastId_ = 0;
};

}  // namespace jev::test
