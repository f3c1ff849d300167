// The calendar paths: the runtime's own yes to reading the calendar and the windows of events it keeps.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// A single event leaves the `occurrence` key out altogether instead of sending null; only a repeat
// of a series carries it, as the start of that repeat. In the table the first kind reads back with
// an empty occurrence.
Json event(const std::string& uid, const std::string& title, const std::optional<std::string>& occurrence = std::nullopt) {
    Json e = {{"calendar_uid", "cal-1"}, {"calendar_name", "Work"}, {"uid", uid}, {"title", title},
              {"start", "2026-01-05T08:00:00Z"}, {"end", "2026-01-05T08:15:00Z"}, {"all_day", false},
              {"status", "confirmed"}, {"attendees", Json::array()}, {"availability", "busy"}};
    if (occurrence) e["occurrence"] = *occurrence;
    return e;
}

// The one calendar listed has the uid and name that event() writes into each event, so a change to
// either helper has to be made in both.
Json window(const Json& events) {
    return {{"window_start", "2026-01-01T00:00:00Z"}, {"window_end", "2026-02-01T00:00:00Z"},
            {"calendars", Json::array({{{"uid", "cal-1"}, {"name", "Work"}, {"account", "On This Computer"}}})},
            {"events", events}};
}

class CalendarEndpoints : public ::testing::Test {
protected:
    void SetUp() override { cookie_ = server_.login(); }
    HttpReply post(const std::string& path, const std::string& body) {
        return server_.request("POST", path, body, jsonHeaders(cookie_));
    }
    // Reads the table itself, not an endpoint, so a test sees what was stored whatever the reply
    // said. The fixed order lets whole results be compared, and the title is taken out of the
    // event's stored JSON.
    std::vector<std::vector<std::string>> held() {
        return queryRuntimeDb(server_.dataDir(),
                              "SELECT uid, occurrence, json_extract(data, '$.title') FROM calendar_event ORDER BY uid, "
                              "occurrence");
    }

    RuntimeServer server_;
    std::string cookie_;
};

TEST_F(CalendarEndpoints, TheYesIsAskedForAndRecordedWithASession) {
    // No cookie is sent here, so the path has to refuse before it tells anything about the choice.
    EXPECT_EQ(server_.request("GET", "/calendar/reader").status, 401);
    auto reply = server_.request("GET", "/calendar/reader", "", jsonHeaders(cookie_));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json(), Json({{"opted_in", false}}));
    ASSERT_EQ(post("/calendar/reader", R"({"via":"sources"})").status, 200);
    EXPECT_EQ(server_.request("GET", "/calendar/reader", "", jsonHeaders(cookie_)).json(), Json({{"opted_in", true}}));
}

TEST_F(CalendarEndpoints, EventsAreKeptByCalendarUidAndOccurrence) {
    auto reply = post("/calendar/ingest", window(Json::array({event("a", "One"), event("b", "Weekly", "2026-01-05T08:00:00Z"),
                                                  event("b", "Weekly", "2026-01-12T08:00:00Z")}))
                                              .dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The two events with uid "b" count separately because their occurrences differ: one row for
    // "a" and two for "b".
    EXPECT_EQ(reply.json()["stored"], 3);
    // Windows overlap: the same event sent again replaces what was held.
    reply = post("/calendar/ingest", window(Json::array({event("a", "One, moved")})).dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    // `held` counts all the rows kept, not those just sent: "a" is replaced in its place and the
    // two of "b" stay, though this window does not name them.
    EXPECT_EQ(reply.json()["held"], 3);
    EXPECT_EQ(held(), (std::vector<std::vector<std::string>>{{"a", "", "One, moved"},
                                                             {"b", "2026-01-05T08:00:00Z", "Weekly"},
                                                             {"b", "2026-01-12T08:00:00Z", "Weekly"}}));
    // The refusal is taken and keeps nothing.
    reply = post("/calendar/ingest", R"({"unreadable":"Jev has not been allowed to read your calendars."})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(held().size(), 3u);
}

TEST_F(CalendarEndpoints, AWindowMayBeLargerThanOtherBodies) {
    // A year of events with long notes passes the 1 MiB that other paths take.
    Json events = Json::array();
    for (int i = 0; i < 150; ++i) {
        Json e = event("e" + std::to_string(i), "Long");
        e["notes"] = std::string(20000, 'n');
        events.push_back(e);
    }
    const std::string body = window(events).dump();
    // The notes alone are 150 times 20,000 = 3,000,000 bytes, above the 2,097,152 asked for here.
    // The check keeps the test meaningful if the events are ever made smaller.
    ASSERT_GT(body.size(), 2u << 20);
    auto reply = post("/calendar/ingest", body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["held"], 150);
    // The very same body is too large for another path, which shows that the higher limit belongs
    // to the calendar path and was not raised for the whole server.
    EXPECT_EQ(post("/jev-config", body).status, 413);
}

TEST_F(CalendarEndpoints, BadWindowsAreRefusedAndKeepNothing) {
    // The number is set after the event is built, since event() takes an occurrence only as a
    // string.
    Json numberedOccurrence = event("a", "One");
    numberedOccurrence["occurrence"] = 5;
    const std::vector<std::string> bodies = {
        "not json",
        "[]",
        R"({"unreadable": 3})",
        R"({"window_end":"x","calendars":[],"events":[]})",
        R"({"window_start":"x","window_end":"y","calendars":{},"events":[]})",
        window(Json::array({{{"uid", "a"}}})).dump(),                        // no calendar
        window(Json::array({event("a", "One"), Json("text")})).dump(),       // not an object
        window(Json::array({event("b", "Two"), numberedOccurrence})).dump(),
    };
    // The last two bodies start with a good event and go wrong at the second. With the empty table
    // checked at the end, they show that a window is kept whole or not at all.
    for (const auto& body : bodies) {
        auto reply = post("/calendar/ingest", body);
        // Any 4xx will do: the test asks that the sender is told the window is bad and that the
        // server does not fail on it with a 5xx, not for one exact status.
        EXPECT_GE(reply.status, 400) << body;
        EXPECT_LT(reply.status, 500) << body;
    }
    EXPECT_TRUE(held().empty());
}

}  // namespace
}  // namespace jev::test
