// The runtime server's endpoints on their main paths, with the fields the application reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

class RuntimeEndpoints : public ::testing::Test {
protected:
    void SetUp() override { cookie_ = server_.login(); }

    // A status other than 200 is reported with the path and body but does not stop the test here;
    // the parsed body is returned either way.
    Json get(const std::string& path) {
        auto reply = server_.request("GET", path, "", jsonHeaders(cookie_));
        EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
        return reply.json();
    }
    HttpReply send(const std::string& method, const std::string& path, const Json& body) {
        return server_.request(method, path, body.dump(), jsonHeaders(cookie_));
    }

    RuntimeServer server_;
    std::string cookie_;
};

TEST_F(RuntimeEndpoints, FirstSetUpSequence) {
    // Identity, then the application's key, then a session bought with that key.
    Json identity = {{"display_name", "Nova"}, {"jev_type", "domo"}, {"dream_enabled", true}, {"dream_tier", "full"}};
    ASSERT_EQ(send("PATCH", "/jev-config", identity).status, 200);
    Json config = get("/jev-config");
    // Only the fields that were sent are compared, so the settings may hold others without
    // breaking the test.
    for (auto it = identity.begin(); it != identity.end(); ++it) EXPECT_EQ(config[it.key()], it.value()) << it.key();

    auto minted = send("POST", "/users/me/mcp-key", {{"mode", "full"}, {"label", "Nova MCP"}, {"surface", "domo-jev-app"}});
    // Any 2xx status is accepted for the new key; what matters are the fields that follow.
    ASSERT_EQ(minted.status / 100, 2);
    Json key = minted.json();
    ASSERT_TRUE(key["api_key"].is_string());
    EXPECT_FALSE(key["api_key"].get<std::string>().empty());
    EXPECT_EQ(key["surface"], "domo-jev-app");
    EXPECT_EQ(key["label"], "Nova MCP");
    // The row shows what the reply does not check: a key made this way is stored as the owner's.
    // It also shows that exactly one key exists after the set-up.
    auto rows = queryRuntimeDb(server_.dataDir(), "SELECT kind, mode, surface, label FROM api_key");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"owner", "full", "domo-jev-app", "Nova MCP"}));

    // This request carries the new key and no cookie, so the session it gets can only come from
    // the key.
    auto session = server_.request("POST", "/auth/session-from-key", "{}", bearerHeaders(key["api_key"]));
    EXPECT_FALSE(session.sessionCookie().empty());
}

TEST_F(RuntimeEndpoints, ConfigIsAPartialUpdate) {
    Json initial = get("/jev-config");
    EXPECT_EQ(initial["display_name"], "Jev");
    EXPECT_EQ(initial["playbooks_enabled"], false);

    auto reply = send("PATCH", "/jev-config", {{"playbooks_enabled", true}});
    ASSERT_EQ(reply.status, 200);
    Json after = get("/jev-config");
    EXPECT_EQ(after["playbooks_enabled"], true);
    EXPECT_EQ(after["display_name"], "Jev");
    // The caller can use the reply as the new settings without a second GET, so it has to be the
    // whole set and not just the changed field.
    EXPECT_EQ(reply.json(), after) << "the PATCH answers the settings as they now are";

    ASSERT_EQ(send("PATCH", "/jev-config", {{"display_name", "  Lumen \n"}}).status, 200);
    EXPECT_EQ(get("/jev-config")["display_name"], "Lumen") << "kept trimmed";
    // The second PATCH named only the display name, so the flag set by the first has to be still
    // on.
    EXPECT_EQ(get("/jev-config")["playbooks_enabled"], true);
}

// Starts a server of its own, because the environment has to be in place before the start and the
// fixture's server runs with the defaults. The quotes are part of the line in the env file and not
// of the name.
TEST(RuntimeEndpointsEnv, DisplayNameStartsFromTheEnv) {
    RuntimeServer::Options options;
    options.extraEnvLines = {{"JEV_DISPLAY_NAME", "\"Orla\""}};
    RuntimeServer server(options);
    auto reply = server.request("GET", "/jev-config", "", jsonHeaders(server.login()));
    EXPECT_EQ(reply.json()["display_name"], "Orla");
}

TEST_F(RuntimeEndpoints, PersonaIsUnsetUntilChosen) {
    Json persona = get("/jev-config/persona");
    // The key is looked for first, because reading a missing key with [] on this JSON object would
    // add it as null and the next check would pass for the wrong reason.
    ASSERT_TRUE(persona.contains("enabled"));
    EXPECT_TRUE(persona["enabled"].is_null());
}

TEST_F(RuntimeEndpoints, ConnectorStoresAndReportsWithoutTheKey) {
    EXPECT_EQ(get("/llm-connectors/state")["state"], "none");

    auto put = send("PUT", "/llm-connectors/default", {{"provider", "openai"}, {"model", "gpt-4o"}, {"api_key", "sk-test-9"}});
    ASSERT_EQ(put.status, 200) << put.body;
    // The key must not come back even in the reply to the request that set it; the state only says
    // through `has_key` that there is one.
    EXPECT_EQ(put.body.find("sk-test-9"), std::string::npos);
    Json state = get("/llm-connectors/state");
    EXPECT_EQ(state["state"], "ok");
    EXPECT_EQ(state["provider"], "openai");
    EXPECT_EQ(state["model"], "gpt-4o");
    EXPECT_EQ(state["has_key"], true);

    auto local = send("PUT", "/llm-connectors/default",
                      {{"provider", "ollama"}, {"model", "llama3"}, {"base_url", "http://127.0.0.1:11434"}});
    ASSERT_EQ(local.status, 200) << local.body;
    state = get("/llm-connectors/state");
    EXPECT_EQ(state["provider"], "ollama");
    EXPECT_EQ(state["base_url"], "http://127.0.0.1:11434");
    // The local provider was stored without a key, and the one given for the earlier provider is
    // not counted as its own.
    EXPECT_EQ(state["has_key"], false);
}

TEST_F(RuntimeEndpoints, HostedModelGoesBackToTheKeyItHolds) {
    // The same request without a key is sent twice: first when no key is held for this provider,
    // then after one has been.
    Json held = {{"provider", "jev"}, {"model", "jev-chat"}};
    EXPECT_EQ(send("PUT", "/llm-connectors/default", held).status, 422) << "no key held yet";
    // The refused request leaves no half-made connector behind.
    EXPECT_EQ(get("/llm-connectors/state")["state"], "none");

    ASSERT_EQ(send("PUT", "/llm-connectors/default", {{"provider", "jev"}, {"model", "jev-chat"}, {"api_key", "jk-1"}}).status,
              200);
    ASSERT_EQ(send("PUT", "/llm-connectors/default", {{"provider", "openai"}, {"model", "gpt-4o"}, {"api_key", "sk-2"}}).status,
              200);
    // The other provider's connector came in between, yet the first key is still there, so going
    // back needs no new one.
    auto back = send("PUT", "/llm-connectors/default", held);
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(back.json()["has_key"], true);
    Json state = get("/llm-connectors/state");
    EXPECT_EQ(state["provider"], "jev");
    EXPECT_EQ(state["has_key"], true);
}

TEST_F(RuntimeEndpoints, ExtractionStatusBeforeAnyReading) {
    Json status = get("/ingest/extraction-status");
    EXPECT_EQ(status["phase"], "idle");
    EXPECT_EQ(status["running"], false);
    EXPECT_EQ(status["catch_up"], false);
    for (const char* count : {"done", "total", "written", "failed", "pending", "read"}) {
        // The type is checked apart from the value, since this library finds 0.0 equal to 0 and a
        // count must be a whole number.
        EXPECT_TRUE(status[count].is_number_integer()) << count;
        EXPECT_EQ(status[count], 0) << count;
    }
    EXPECT_EQ(status["ready"], false);
    EXPECT_TRUE(status["recent_titles"].is_array());
    EXPECT_TRUE(status["recent"].is_array());
    // The field has to be absent, not null, while there is nothing to show.
    EXPECT_FALSE(status.contains("top_memory"));
    EXPECT_TRUE(status["first_light_seconds_left"].is_null());
    EXPECT_EQ(status["waiting_for_model"], true);
    EXPECT_EQ(status["model_ready"], false);
    EXPECT_EQ(status["model_state"], "none");
    EXPECT_TRUE(status["model_sentence"].is_string());

    // Nothing else changes between the two looks, so the connector alone is what ends the waiting.
    send("PUT", "/llm-connectors/default", {{"provider", "openai"}, {"model", "gpt-4o"}, {"api_key", "sk-3"}});
    status = get("/ingest/extraction-status");
    EXPECT_EQ(status["waiting_for_model"], false);
    EXPECT_EQ(status["model_ready"], true);
    EXPECT_EQ(status["model_state"], "ok");
}

TEST_F(RuntimeEndpoints, EngineStateHasTheFieldsThePollReads) {
    Json state = get("/jev/state?scope=all");
    EXPECT_EQ(state["dreaming"], false);
    EXPECT_TRUE(state["dream_phase"].is_string());
    ASSERT_TRUE(state["dream_health"].is_object());
    EXPECT_EQ(state["dream_health"]["consecutive_failures"], 0);
    ASSERT_TRUE(state["dead_producers"].is_object());
    EXPECT_TRUE(state["dead_producers"]["producers"].is_array());
    EXPECT_TRUE(state["last_dream_failure"].is_null());

    // Once a dream has completed, its age is a number of days.
    queryRuntimeDb(server_.dataDir(), "UPDATE dream SET last_completed_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-36 hours')",
                   true);
    // 36 hours are 1.5 days. The tolerance of 0.01 day is about 14 minutes, ample for the time
    // that passes between the update and the answer. The update adds no row, so this also relies
    // on the store having its dream row from the start.
    double age = get("/jev/state?scope=all")["dream_health"]["last_completed_age_days"].get<double>();
    EXPECT_NEAR(age, 1.5, 0.01);
}

TEST_F(RuntimeEndpoints, EngineHealthListsChecks) {
    Json health = get("/jev/health");
    EXPECT_EQ(health["status"], "ok");
    ASSERT_TRUE(health["checks"].is_array());
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(health["checks"].empty());
    for (const auto& check : health["checks"]) {
        EXPECT_TRUE(check["id"].is_string());
        EXPECT_TRUE(check["status"].is_string());
        // A new server may report other states for a check, but none that means trouble, in line
        // with the overall "ok".
        EXPECT_NE(check["status"], "degraded");
        EXPECT_NE(check["status"], "down");
        EXPECT_TRUE(check["owner"].is_string());
        EXPECT_TRUE(check["self_healing"].is_boolean());
        EXPECT_TRUE(check["for_builder"].is_boolean());
    }
}

TEST_F(RuntimeEndpoints, TelepathyPreferencesAnswerAnObjectOfSurfaces) {
    // With no preference stored, `surfaces` is an empty object, not null or an array, so a reader
    // can look up a surface without a special case.
    EXPECT_EQ(get("/presence/telepathy/preferences/surfaces"), Json({{"surfaces", Json::object()}}));
    queryRuntimeDb(server_.dataDir(),
                   "INSERT INTO telepathy_preference(surface, enabled, updated_at) VALUES('claude-code', 1, 'now')", true);
    // The row is written while the server runs, so the answer has to come from the table at each
    // request. The stored 1 comes out as a JSON true.
    EXPECT_EQ(get("/presence/telepathy/preferences/surfaces")["surfaces"]["claude-code"], true);
}

TEST_F(RuntimeEndpoints, HeadAnswersLikeGetWithoutABody) {
    // No cookie is sent: health answers without a session.
    auto reply = server_.request("HEAD", "/health");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.empty());
}

}  // namespace
}  // namespace jev::test
