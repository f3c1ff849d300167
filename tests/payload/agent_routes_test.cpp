// The tools' keys on the runtime: provision keeps a live key of the same tool and issues a new one otherwise,
// revoke-surface revokes every live key of one tool only; bad bodies change nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "payload_helpers.h"
#include "server/agent_routes.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// GoogleTest builds a new fixture for each test, so each one works with its own RuntimeServer
// object and its own sign-in. The helpers fold the routes into short calls: provision and revoke
// go through call with the session cookie, mcpStatus shows from outside whether a key works, and
// keyRows shows what the database holds.
class AgentRoutes : public ::testing::Test {
protected:
    void SetUp() override { cookie_ = server_.login(); }
    HttpReply call(const std::string& path, const std::string& body) {
        return server_.request("POST", path, body, jsonHeaders(cookie_));
    }
    // The tool's name goes into both the path and the body, because the route refuses a pair that
    // differs. Without current the field is left out altogether, not sent as null. The label is
    // built from the name, "cursor" giving "Jev cursor", and the label check on keyRows depends on
    // that form.
    HttpReply provision(const std::string& surface, const std::optional<std::string>& current = std::nullopt) {
        Json body = {{"surface", surface}, {"scope", "all"}, {"label", "Jev " + surface}};
        if (current) body["current_token"] = *current;
        return call("/agents/" + surface + "/provision", body.dump());
    }
    HttpReply revoke(const std::string& surface) {
        return call("/agents/" + surface + "/revoke-surface", Json{{"surface", surface}}.dump());
    }
    // The key opens the MCP endpoint (200) or not (401).
    int mcpStatus(const std::string& key) {
        // An initialize call opens an MCP exchange, so it needs nothing sent before it and the
        // status depends on the key alone.
        return server_.mcpRequest("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
                                  bearerHeaders(key))
            .status;
    }
    // The time of revocation is reduced to 0 or 1, and the order by id is fixed, so two results
    // can be compared with == to show that no row was added, relabelled or revoked between them.
    std::vector<std::vector<std::string>> keyRows() {
        return queryRuntimeDb(server_.dataDir(),
                              "SELECT surface, kind, label, revoked_at IS NOT NULL FROM api_key ORDER BY id");
    }

    RuntimeServer server_;
    std::string cookie_;
};

TEST_F(AgentRoutes, ProvisionIssuesAKeyAndKeepsItWhileItIsALiveKeyOfTheSameTool) {
    auto first = provision("cursor");
    // This stops the test on a failure, since reading raw_token as a string from an error body
    // would throw.
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["kept_key"], false);
    const std::string key = first.json()["raw_token"];
    EXPECT_EQ(mcpStatus(key), 200);

    // Handing back the key just issued must return the same text, which lets a tool that is
    // already set up go on with the key it has.
    auto again = provision("cursor", key);
    EXPECT_EQ(again.json()["kept_key"], true);
    EXPECT_EQ(again.json()["raw_token"], key);

    // Another tool's key, an unknown key and a revoked key are not kept: a new key is issued.
    const std::string codexKey = provision("codex").json()["raw_token"];
    // The second value has the full shape of a key, jev_ then 16 characters, an underscore and 64
    // more, so it can be turned down only because no such key exists. The third does not even have
    // the shape. Both must lead to a new key, not to an error.
    for (const std::string& other : {codexKey, std::string("jev_") + std::string(16, 'a') + "_" + std::string(64, 'b'),
                                     std::string("not a key")}) {
        auto reply = provision("cursor", other);
        EXPECT_EQ(reply.json()["kept_key"], false) << other;
        EXPECT_NE(reply.json()["raw_token"], other);
    }
    // The application's own key is never a tool's key to keep.
    const std::string owner = server_.issueOwnerKey(cookie_);
    // The owner key is live, so being live is not enough: the key must also belong to the tool
    // named in the request.
    EXPECT_EQ(provision("cursor", owner).json()["kept_key"], false);
    // The key is kept only as a digest, with the label the application gave.
    for (const auto& row : keyRows()) EXPECT_EQ(row[0] == "cursor", row[2] == "Jev cursor") << row[0];
    // Each row's digest and key id are joined, then all rows are joined into one text, so the
    // single cell text[0][0] covers the whole table.
    const auto text = queryRuntimeDb(server_.dataDir(), "SELECT group_concat(secret_hash || key_id) FROM api_key");
    // Only the last 64 characters are searched for, the part after the second underscore, so a
    // secret stored apart from the rest of its key would still be found.
    EXPECT_EQ(text[0][0].find(key.substr(key.size() - 64)), std::string::npos);
}

TEST_F(AgentRoutes, RevokeSurfaceRevokesEveryLiveKeyOfThatToolOnly) {
    // Neither gemini call sends a current key, so the second issues another key and leaves the
    // first live. That gives the revocation two keys to count.
    const std::string a = provision("gemini").json()["raw_token"];
    const std::string b = provision("gemini").json()["raw_token"];
    // This key and the owner key are the controls: both must still open the MCP endpoint after
    // gemini is revoked.
    const std::string other = provision("qwen").json()["raw_token"];
    const std::string owner = server_.issueOwnerKey(cookie_);

    auto reply = revoke("gemini");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["revoked"], 2);
    EXPECT_EQ(mcpStatus(a), 401);
    EXPECT_EQ(mcpStatus(b), 401);
    EXPECT_EQ(mcpStatus(other), 200);
    EXPECT_EQ(mcpStatus(owner), 200);
    // A revoked key is no longer kept by a provision.
    EXPECT_EQ(provision("gemini", a).json()["kept_key"], false);

    // Nothing (left) to revoke still succeeds.
    revoke("gemini");
    // A well-formed name with no keys gives 200 and a count of 0, not 404, so a caller need not
    // know whether the tool was ever set up.
    auto none = revoke("never-provisioned");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.json()["revoked"], 0);
}

TEST_F(AgentRoutes, BadRequestsAreRefusedAndChangeNothing) {
    // A live key must exist before the snapshot, otherwise a refused revocation that did its work
    // anyway would leave no trace.
    const std::string key = provision("cursor").json()["raw_token"];
    const auto before = keyRows();
    struct Case {
        std::string path;
        std::string body;
        std::string headerCookie;
        int status;
    };
    // Text that does not parse gives 400, while JSON that parses but has the wrong shape or values
    // gives 422, so "[1]" belongs to the second group. In the domo-jev-app rows path and body
    // agree, so it is the name itself that is refused. The cookie is a field of its own so that a
    // row can send none, or one that has the right length but was never issued.
    const std::vector<Case> cases = {
        {"/agents/cursor/provision", "not json", cookie_, 400},
        {"/agents/cursor/provision", "[1]", cookie_, 422},
        {"/agents/cursor/provision", R"({"surface":"codex","scope":"all"})", cookie_, 422},
        {"/agents/cursor/provision", R"({"surface":"cursor","scope":"some"})", cookie_, 422},
        {"/agents/cursor/provision", R"({"surface":"cursor","label":7})", cookie_, 422},
        {"/agents/cursor/provision", R"({"surface":"cursor","current_token":["x"]})", cookie_, 422},
        {"/agents/cursor/provision", R"({"surface":"cursor","extra":1})", cookie_, 422},
        {"/agents/domo-jev-app/provision", R"({"surface":"domo-jev-app"})", cookie_, 422},
        {"/agents/-x/provision", R"({})", cookie_, 422},
        {"/agents/cursor/revoke-surface", R"({"surface":"codex"})", cookie_, 422},
        {"/agents/domo-jev-app/revoke-surface", R"({"surface":"domo-jev-app"})", cookie_, 422},
        {"/agents/cursor/revoke-surface", R"({"surface":"cursor"})", "", 401},
        {"/agents/cursor/provision", R"({"surface":"cursor"})", "jev_session=" + std::string(64, '0'), 401},
        {"/agents//provision", R"({})", cookie_, 404},
        {"/agents/cursor/forget", R"({})", cookie_, 404},
    };
    for (const auto& c : cases) {
        // The request is sent directly because call would put the valid cookie on every row.
        auto reply = server_.request("POST", c.path, c.body, jsonHeaders(c.headerCookie));
        EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body << " " << reply.body;
        EXPECT_TRUE(reply.json().contains("detail")) << c.path;
    }
    EXPECT_EQ(keyRows(), before);
    EXPECT_EQ(mcpStatus(key), 200);
    // The path is known and only the method is wrong, hence 405, where the unknown action "forget"
    // above gives 404.
    EXPECT_EQ(server_.request("GET", "/agents/cursor/provision", "", jsonHeaders(cookie_)).status, 405);
}

// This calls the matching function directly, so no server is started.
TEST(AgentRoutePaths, InnerIdSegmentsMatchOneNonEmptySegment) {
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    };
    // A star takes exactly one segment with at least one character. "/agents//provision" has the
    // right number of segments but an empty middle one, and "/agents/x/y/provision" has four where
    // the pattern has three. The fixed parts must be equal to their end, so "provisions" does not
    // pass as "provision".
    for (const auto& c : std::vector<Case>{
             {"/agents/*/provision", "/agents/cursor/provision", true},
             {"/agents/*/provision", "/agents/a.b_c-d/provision", true},
             {"/agents/*/provision", "/agents//provision", false},
             {"/agents/*/provision", "/agents/x/y/provision", false},
             {"/agents/*/provision", "/agents/x/provision/", false},
             {"/agents/*/provision", "/agents/x/provisions", false},
             {"/agents/*/provision", "/agent/x/provision", false},
             {"/actors/*", "/actors/x", false},  // a trailing id is the dispatcher's other rule
             {"/agents/*/revoke-surface", "/agents/x/revoke-surface", true},
         })
        EXPECT_EQ(runtime::matchesInnerIdSegments(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

}  // namespace
}  // namespace jev::test
