// The runtime's answers about tools' keys: a live key per tool, the check of one key, and the list of tools that
// were ever given a key. Rows of other tools are put straight into the database; the application's own key is
// minted through its endpoint so that its secret is real.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// Each test works against a RuntimeServer of its own, logged in once by SetUp, whose cookie goes
// with the requests unless a test leaves it out on purpose. State is prepared in two ways, by rows
// written beside the running server and by minting the owner key through it, and then read back
// over HTTP. getJson is for answers that must be 200, while get leaves the status to the test.
// What is checked is how the stored rows of a tool add up to one answer, and which credential
// opens a route.
class KeyRoutes : public ::testing::Test {
protected:
    void SetUp() override { cookie_ = server_.login(); }

    // Leaving `revoked` out plants a key that the tests count as live; a timestamp there makes it
    // a revoked one.
    void addKey(const std::string& surface, const std::string& kind, const std::string& created,
                const std::string& revoked = "") {
        insertToolKeyRow(server_.dataDir(), surface, kind, created, revoked);
    }
    HttpReply get(const std::string& path, HeaderList headers) { return server_.request("GET", path, "", headers); }
    Json getJson(const std::string& path) {
        const auto reply = get(path, jsonHeaders(cookie_));
        EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
        return reply.json();
    }

    RuntimeServer server_;
    std::string cookie_;
};

TEST_F(KeyRoutes, ActorsAnswerWhetherALiveKeyExists) {
    addKey("cursor", "api", "2026-01-01T00:00:00Z");
    addKey("codex", "api", "2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z");
    addKey("gemini", "api", "2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z");
    addKey("gemini", "api", "2026-03-01T00:00:00Z");
    // One live key is enough for gemini despite its revoked one. A tool without any key is
    // answered with false rather than an error, and the name must match exactly: neither other
    // case nor a trailing space finds cursor.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"cursor", true}, {"codex", false}, {"gemini", true}, {"qwen", false}, {"CURSOR", false}, {"cursor%20", false},
    };
    for (const auto& [surface, live] : cases)
        EXPECT_EQ(getJson("/actors/" + surface), (Json{{"has_key", live}})) << surface;
}

TEST_F(KeyRoutes, KeyListHasOneRowPerToolWithItsLatestRevocation) {
    const std::string ownerKey = server_.issueOwnerKey(cookie_);
    ASSERT_FALSE(ownerKey.empty());
    // The key created first is revoked last, so the expected 2026-03-01 can only come from
    // comparing revocation times, not from taking the newest key or the last row.
    addKey("codex", "api", "2026-01-01T00:00:00Z", "2026-03-01T00:00:00Z");
    addKey("codex", "api", "2026-01-02T00:00:00Z", "2026-02-01T00:00:00Z");
    addKey("cursor", "api", "2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z");
    addKey("cursor", "api", "2026-03-01T00:00:00Z");
    const Json agents = getJson("/keys/surfaces")["agents"];
    // Arrays compare in order, so the owner's row must come first. Cursor's earlier revocation
    // must not appear, because a tool with a live key has no `revoked_at`.
    const Json want = Json::parse(R"([
        {"surface": "domo-jev-app", "kind": "owner", "has_key": true},
        {"surface": "codex", "kind": "api", "has_key": false, "revoked_at": "2026-03-01T00:00:00Z"},
        {"surface": "cursor", "kind": "api", "has_key": true}
    ])");
    EXPECT_EQ(agents, want);
}

TEST_F(KeyRoutes, VerifyJudgesTheBearerAsItsSubjectAndNeverRefusesIt) {
    const std::string key = server_.issueOwnerKey(cookie_);
    struct Case {
        const char* what;
        std::string authorization;  // empty: no header
        bool valid;
    };
    // The last case swaps only the final character: a key ending in 'a' gets 'b', any other gets
    // 'a', so the result always differs from the real key.
    const std::vector<Case> cases = {
        {"live key", "Bearer " + key, true},
        {"no bearer", "", false},
        {"unknown key", "Bearer jev_unknown_0123456789", false},
        {"empty bearer", "Bearer ", false},
        {"other scheme", "Basic " + key, false},
        {"key with a changed letter", "Bearer " + key.substr(0, key.size() - 1) + (key.back() == 'a' ? "b" : "a"), false},
    };
    for (const auto& c : cases) {
        HeaderList headers = jsonHeaders(cookie_);
        if (!c.authorization.empty()) headers.emplace_back("Authorization", c.authorization);
        const auto reply = get("/keys/verify", headers);
        EXPECT_EQ(reply.status, 200) << c.what;
        EXPECT_EQ(reply.json(), (Json{{"valid", c.valid}})) << c.what;
    }
    // Revoked: the same key is no longer valid.
    queryRuntimeDb(server_.dataDir(), "UPDATE api_key SET revoked_at = '2026-04-01T00:00:00Z'", true);
    // The update went straight into the database while the server ran, after the same key had been
    // judged valid, so an answer remembered from then would fail here.
    HeaderList headers = jsonHeaders(cookie_);
    headers.emplace_back("Authorization", "Bearer " + key);
    EXPECT_EQ(get("/keys/verify", headers).json(), (Json{{"valid", false}}));
}

TEST_F(KeyRoutes, EveryRouteNeedsTheSessionCookieNotAKey) {
    const std::string key = server_.issueOwnerKey(cookie_);
    for (const char* path : {"/actors/cursor", "/keys/verify", "/keys/surfaces"}) {
        EXPECT_EQ(get(path, jsonHeaders()).status, 401) << path;
        // The key is live, so this 401 is about the missing cookie and not about a bad key.
        EXPECT_EQ(get(path, bearerHeaders(key)).status, 401) << path;
        EXPECT_EQ(server_.request("POST", path, "{}", jsonHeaders(cookie_)).status, 405) << path;
    }
}

}  // namespace
}  // namespace jev::test
