// The web UI's activity data: what the runtime did lately, newest first, with many conversations of one import as
// one event; per tool the conversations held and read; and the sign-in the page needs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

TEST(UiActivity, ImportsAndConnectionsAreEventsAndEachToolsConversationsAreCounted) {
    RuntimeServer server;
    const std::string cookie = server.login();
    // Without a sign-in the page's data is refused. The two ways in are both used below: the uit
    // token in the query here, the session cookie for the second reading.
    EXPECT_EQ(server.request("GET", "/ui/api/activity").status, 401);
    const HttpReply empty = server.request("GET", "/ui/api/activity?uit=" + server.uiToken());
    ASSERT_EQ(empty.status, 200) << empty.body;
    // A server that has done nothing answers empty arrays, not null or missing fields.
    EXPECT_EQ(empty.json()["events"], Json::array());
    EXPECT_EQ(empty.json()["sources"], Json::array());

    // Three separate imports for one tool, each with its own external_id, so that three
    // conversations are held and there is something to merge.
    for (const std::string id : {"one", "two", "three"}) {
        const Json session = {{"surface", "codex"}, {"external_id", id}, {"transcript_path", "/t/" + id},
                              {"transcript", "{\"type\":\"user\"}\n"}, {"title", id}, {"scope", "all"}};
        ASSERT_EQ(server.request("POST", "/chat/sessions/import", session.dump(), jsonHeaders(cookie)).status, 200);
    }
    const Json cursor = {{"surface", "cursor"}, {"scope", "all"}, {"label", "Jev Cursor"}};
    ASSERT_EQ(server.request("POST", "/agents/cursor/provision", cursor.dump(), jsonHeaders(cookie)).status, 200);

    const HttpReply reply = server.request("GET", "/ui/api/activity", "", {{"Cookie", cookie}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json a = reply.json();
    // Events are picked out by kind and not by position, so events of other kinds may stand among
    // them.
    Json imports = Json::array(), connects = Json::array();
    for (const auto& e : a["events"]) {
        if (e["kind"] == "import") imports.push_back(e);
        if (e["kind"] == "connect") connects.push_back(e);
    }
    // Three import calls make one event, with the number of conversations in its count.
    ASSERT_EQ(imports.size(), 1u) << a["events"];
    EXPECT_EQ(imports[0]["surface"], "codex");
    EXPECT_EQ(imports[0]["count"], 3);
    ASSERT_EQ(connects.size(), 1u) << a["events"];
    EXPECT_EQ(connects[0]["surface"], "cursor");
    // The times are compared as text, which gives the right order only while they share one fixed
    // format with the largest unit first. Equal times are allowed.
    for (std::size_t i = 1; i < a["events"].size(); ++i)
        EXPECT_GE(a["events"][i - 1]["at"].get<std::string>(), a["events"][i]["at"].get<std::string>()) << "newest first";
    // cursor was connected but holds no conversation, so it has no row here.
    EXPECT_EQ(a["sources"], Json::parse(R"([{"surface": "codex", "held": 3, "read": 0}])"));
    // Three held and none read leave three pending.
    EXPECT_EQ(a["reading"]["pending"], 3);
}

}  // namespace
}  // namespace jev::test
