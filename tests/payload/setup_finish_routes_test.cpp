// What the end of set-up asks of the runtime: knowledge areas kept once per label, and the tools' live sessions
// fed by MCP calls with a live key, with the test switch that records sessions of any name and age.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// gtest builds a new fixture object for each test, so each test starts its own server and signs in
// again. The tests count on this: they expect no knowledge areas and no live facets until they
// make some.
class SetupFinishRoutes : public ::testing::Test {
protected:
    // The body is taken as raw text so that tests can post broken or odd JSON. With signedIn false
    // an empty cookie is passed, which is how the 401 case is reached.
    HttpReply area(const std::string& body, bool signedIn = true) {
        return server_.request("POST", "/knowledge-areas", body, jsonHeaders(signedIn ? cookie_ : ""));
    }
    // The live facets as (surface, callsign) pairs, in the order answered.
    std::vector<std::pair<std::string, std::string>> live() {
        auto reply = server_.request("GET", "/presence/live?scope=all", "", jsonHeaders(cookie_));
        EXPECT_EQ(reply.status, 200) << reply.body;
        std::vector<std::pair<std::string, std::string>> out;
        // value() returns a copy that the loop keeps alive; a reference into the temporary from
        // reply.json() would dangle before the first pass. An answer without facets counts as
        // nobody live.
        for (const Json& f : reply.json().value("facets", Json::array()))
            out.emplace_back(f.value("surface", ""), f.value("callsign", ""));
        return out;
    }
    // Authorised by the test headers and not by the session cookie, so it reaches the switch
    // whatever cookie_ holds.
    HttpReply presenceSwitch(const Json& body) {
        HeaderList headers = server_.testHeaders();
        headers.emplace_back("Content-Type", "application/json");
        return server_.request("POST", "/__test__/presence", body.dump(), headers);
    }
    // The label given here comes back as the callsign of the live facet once the key has been
    // used. An answer without api_key yields an empty key, which the ping after it would show.
    std::string mint(const std::string& surface, const std::string& label) {
        auto reply = server_.request("POST", "/users/me/mcp-key",
                                     Json{{"mode", "full"}, {"label", label}, {"surface", surface}}.dump(),
                                     jsonHeaders(cookie_));
        return reply.json().value("api_key", "");
    }
    // A ping serves two ends: its status tells whether the key is taken, and with a live key the
    // call itself makes the tool live.
    int mcpPing(const std::string& key) {
        return server_.mcpRequest("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", bearerHeaders(key))
            .status;
    }

    RuntimeServer server_;
    // Must stay below server_: members are initialised in the order of their declaration, and
    // login() needs a server that is already running.
    std::string cookie_ = server_.login();
};

TEST_F(SetupFinishRoutes, AnAreaIsKeptOncePerLabelWhateverItsLetterCase) {
    auto first = area(R"({"label":"Work"})");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["created"], true);
    // The \n is a JSON escape inside a raw string, so the label has spaces on both sides and a
    // real line feed at the end. Trimmed and compared without case it is "Work" again, hence
    // created is false and the id is the first one.
    auto again = area(R"({"label":"  work \n"})");
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json()["created"], false);
    EXPECT_EQ(again.json()["id"], first.json()["id"]);
    EXPECT_EQ(area(R"({"label":"Health"})").json()["created"], true);
    // The spelling sent first is the one kept: the row still reads "Work" after "work" was posted.
    // Ordering by id gives the order in which the areas were made.
    EXPECT_EQ(queryRuntimeDb(server_.dataDir(), "SELECT label FROM knowledge_area ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"Work"}, {"Health"}}));
}

TEST_F(SetupFinishRoutes, AnAreaNeedsASessionAndOneUsableLabel) {
    EXPECT_EQ(area(R"({"label":"Work"})", false).status, 401);
    // In turn: no label, a label of the wrong type, nothing but spaces, an extra key, a control
    // character once the escape is decoded, and a body that is not an object.
    for (const char* bad : {R"({})", R"({"label":5})", R"({"label":"   "})", R"({"label":"a","area":"b"})",
                            R"({"label":"line\u0001break"})", "[1]"}) {
        EXPECT_EQ(area(bad).status, 422) << bad;
    }
    EXPECT_EQ(area(Json{{"label", std::string(201, 'a')}}.dump()).status, 422) << "too long";
    // Read from the table itself, so a row written in spite of a refusal would show up here.
    EXPECT_TRUE(queryRuntimeDb(server_.dataDir(), "SELECT label FROM knowledge_area").empty());
}

TEST_F(SetupFinishRoutes, McpCallsWithALiveKeyMakeTheirToolLive) {
    EXPECT_TRUE(live().empty());
    const std::string tool = mint("codex", "Codex on this computer");
    const std::string app = server_.issueOwnerKey(cookie_);
    ASSERT_EQ(mcpPing(tool), 200);
    ASSERT_EQ(mcpPing(app), 200);
    // The refused key must not leave a facet either; the exact comparison below would show a third
    // pair.
    EXPECT_EQ(mcpPing("jev_not-a-key"), 401);
    auto facets = live();
    // The answer's order depends on which ping came last. Sorted by surface, "codex" stands before
    // "jev-domo" in each run.
    std::sort(facets.begin(), facets.end());
    EXPECT_EQ(facets, (std::vector<std::pair<std::string, std::string>>{{"codex", "Codex on this computer"},
                                                                        {"jev-domo", "Jev MCP"}}));
    EXPECT_EQ(server_.request("GET", "/presence/live", "", jsonHeaders()).status, 401) << "only for a session";
}

TEST_F(SetupFinishRoutes, OnlySessionsSeenInTheLastTenMinutesAreLive) {
    // The ages stand a minute to either side of 600 seconds. The row of 540 can therefore take up
    // to a minute to be read back and still count as live.
    const struct {
        const char* why;
        int age;
        bool live;
    } rows[] = {
        {"just now", 0, true},
        {"nine minutes ago", 540, true},
        {"eleven minutes ago", 660, false},
        {"a day ago", 86400, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        // clear removes the facet of the row before, so live() counts this row alone: 1 for an age
        // of 540, 0 for 660.
        auto reply = presenceSwitch({{"clear", true}, {"facets", {{{"surface", "cursor"}, {"callsign", "c1"}, {"age_seconds", r.age}}}}});
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(live().size(), r.live ? 1u : 0u);
    }
    // Any name can be recorded, the application's own and the web UI's too, and the latest comes first.
    ASSERT_EQ(presenceSwitch({{"clear", true},
                              {"facets", {{{"surface", "jev-web"}, {"callsign", "ui"}, {"age_seconds", 30}},
                                          {{"surface", ""}, {"callsign", ""}, {"age_seconds", 20}},
                                          {{"surface", "codex"}, {"callsign", "x"}}}}})
                  .status,
              200);
    // The facet sent last has no age_seconds and is answered first, so a missing age counts as
    // newest; the ages 20 and 30 follow.
    EXPECT_EQ(live(), (std::vector<std::pair<std::string, std::string>>{{"codex", "x"}, {"", ""}, {"jev-web", "ui"}}));
    // In turn: a missing callsign, a surface that is not text, a negative age, a clear that is not
    // a boolean, and an unknown key.
    for (const Json& bad : {Json{{"facets", {{{"surface", "a"}}}}}, Json{{"facets", {{{"surface", 1}, {"callsign", "c"}}}}},
                            Json{{"facets", {{{"surface", "a"}, {"callsign", "c"}, {"age_seconds", -1}}}}},
                            Json{{"clear", "yes"}}, Json{{"other", 1}}}) {
        EXPECT_EQ(presenceSwitch(bad).status, 422) << bad.dump();
    }
    EXPECT_EQ(live().size(), 3u) << "a refused switch changes nothing";
}

TEST(SetupFinishRoutesSwitch, ThePresenceSwitchDoesNotExistWithoutTheTestSwitch) {
    RuntimeServer::Options options;
    options.testControl = false;
    RuntimeServer server(options);
    EXPECT_EQ(server.request("POST", "/__test__/presence", R"({"clear":true})", {{"Content-Type", "application/json"}}).status,
              404);
}

}  // namespace
}  // namespace jev::test
