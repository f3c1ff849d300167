// The glimmer feed against the real server: the newest memories after a cursor, oldest first, capped by the
// limit, with the cursor to ask again from; bad cursors and limits are refused; a session is needed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "mcp_client.h"
#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// Writes memories through an MCP client and reads them back through the glimmer feed, as a tool
// and a logged-in user would. SetUp logs in, provisions the codex agent with that session and
// opens the client with the token it receives. The tests then use the ids returned by remember as
// cursors for the feed. Writing goes by the agent's token and reading by the session cookie.
class Glimmers : public ::testing::Test {
protected:
    void SetUp() override {
        cookie_ = server_.login();
        const HttpReply provisioned = server_.request("POST", "/agents/codex/provision", Json{{"surface", "codex"}}.dump(),
                                                      jsonHeaders(cookie_));
        codex_ = std::make_unique<McpClient>(server_, provisioned.json().value("raw_token", ""));
        // MCP asks for this handshake before any tool call, so remember() depends on it.
        codex_->initialize();
    }
    // Returns the new memory's id, which the tests use as a cursor.
    std::int64_t remember(const std::string& title) {
        return codex_->call("remember", Json{{"text", "About " + title}, {"title", title}})["structuredContent"]["id"];
    }
    HttpReply get(const std::string& path) { return server_.request("GET", path, "", {{"Cookie", cookie_}}); }
    static std::vector<std::string> titles(const Json& body) {
        std::vector<std::string> out;
        for (const auto& row : body["rows"]) out.push_back(row["title"]);
        return out;
    }

    RuntimeServer server_;
    std::string cookie_;
    // Declared after server_, so the client is destroyed before the server it was made with.
    std::unique_ptr<McpClient> codex_;
};

TEST_F(Glimmers, TheNewestAfterTheCursorOldestFirstWithTheNextCursor) {
    const HttpReply empty = get("/glimmers?since=0&limit=1500");
    ASSERT_EQ(empty.status, 200) << empty.body;
    // With no rows the next cursor is the one that was asked with, here 0.
    EXPECT_EQ(empty.json(), (Json{{"rows", Json::array()}, {"next_since", 0}}));

    std::vector<std::int64_t> ids;
    for (const char* title : {"One", "Two", "Three", "Four"}) ids.push_back(remember(title));

    // With limit=2 the newest two are chosen and then put oldest first: "Three", "Four". A cursor
    // beyond the last id comes back unchanged, so asking again never moves backwards, and a limit
    // far above the number of rows is accepted.
    struct Case {
        std::string query;
        std::vector<std::string> titles;
        std::int64_t next;
    };
    const std::vector<Case> cases = {
        {"?since=0&limit=1500", {"One", "Two", "Three", "Four"}, ids[3]},
        {"", {"One", "Two", "Three", "Four"}, ids[3]},
        {"?since=0&limit=2", {"Three", "Four"}, ids[3]},
        {"?since=" + std::to_string(ids[1]), {"Three", "Four"}, ids[3]},
        {"?since=" + std::to_string(ids[3]), {}, ids[3]},
        {"?since=" + std::to_string(ids[3] + 50), {}, ids[3] + 50},
        {"?since=0&limit=99999", {"One", "Two", "Three", "Four"}, ids[3]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const HttpReply reply = get("/glimmers" + c.query);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const Json body = reply.json();
        EXPECT_EQ(titles(body), c.titles);
        EXPECT_EQ(body["next_since"], c.next);
    }
    // With room for one row the feed gives the newest memory, not the first after the cursor.
    const Json row = get("/glimmers?since=0&limit=1").json()["rows"][0];
    EXPECT_EQ(row["id"], ids[3]);
    EXPECT_EQ(row["source"], "codex");
    EXPECT_TRUE(row["importance"].is_number());
    EXPECT_TRUE(row["created_at"].is_string());
    EXPECT_TRUE(row["tier"].is_string());
}

TEST_F(Glimmers, BadCursorsAndLimitsAreRefusedAndASessionIsNeeded) {
    // The last query shows that a limit must be written in plain digits: 1e3 is refused although
    // it denotes a whole number.
    for (const char* query : {"?since=-1", "?since=abc", "?limit=0", "?limit=-3", "?limit=1e3"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(get(std::string("/glimmers") + query).status, 400);
    }
    // The same query succeeds in the other test, so only the missing cookie can be the cause.
    EXPECT_EQ(server_.request("GET", "/glimmers?since=0&limit=1500", "", {}).status, 401);
}

}  // namespace
}  // namespace jev::test
