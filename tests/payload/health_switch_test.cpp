// The runtime's health answer under its test switch: failing checks of every shape the application reads, the
// overall status, the model detail, and the unread timeline count; a switch value of the wrong type changes nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/runtime_server.h"

using Json = nlohmann::json;

namespace {

TEST(HealthSwitch, SetsFailingChecksAndTheModelDetail) {
    jev::test::RuntimeServer server;
    const std::string cookie = server.login();
    auto get = [&](const std::string& path) {
        auto reply = server.request("GET", path, "", {{"Cookie", cookie}});
        EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
        return reply.json();
    };
    auto health = [&](const Json& body) { return server.request("POST", "/__test__/health", body.dump(), server.testHeaders()); };

    EXPECT_EQ(get("/jev/health/report-models"), Json::parse(R"({"jobs":[],"providers":[]})"));
    EXPECT_EQ(get("/timeline/unread"), Json::parse(R"({"count":0})"));

    const Json failing = Json::parse(R"([{"id":"llm.lanes","status":"down","owner":"you","cause":"gave_up",
        "detail":{"lanes":[{"purpose":"chat","cause":"gave_up"}]}},
        {"id":"system.watchers","status":"degraded","self_healing":true,"detail":{"watchers":[]}}])");
    ASSERT_EQ(health({{"status", "down"}, {"checks", failing}, {"report_models", {{"jobs", Json::array({{{"purpose", "chat"}}})}}}}).status, 200);
    const Json reply = get("/jev/health");
    EXPECT_EQ(reply["status"], "down");
    ASSERT_EQ(reply["checks"].size(), 3u);
    EXPECT_EQ(reply["checks"][0]["id"], "system.store");
    EXPECT_EQ(reply["checks"][1], failing[0]);
    EXPECT_EQ(reply["checks"][2], failing[1]);
    EXPECT_EQ(get("/jev/health/report-models"), Json::parse(R"({"jobs":[{"purpose":"chat"}],"providers":[]})"));

    // Refused values change nothing; an empty object clears the switch.
    EXPECT_EQ(health({{"checks", "all"}}).status, 422);
    EXPECT_EQ(health({{"status", 3}}).status, 422);
    EXPECT_EQ(get("/jev/health")["status"], "down");
    ASSERT_EQ(health(Json::object()).status, 200);
    EXPECT_EQ(get("/jev/health")["status"], "ok");
    EXPECT_EQ(get("/jev/health")["checks"].size(), 1u);
    // Without the test secret the switch does not exist.
    EXPECT_NE(server.request("POST", "/__test__/health", "{}", {{"Content-Type", "application/json"}}).status, 200);
}

}  // namespace
