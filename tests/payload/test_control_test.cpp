// The test switch of the runtime server: absent unless enabled, and the failures it provokes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <nlohmann/json.hpp>

#include "payload_helpers.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A 404 alone would not prove that nothing was done. The posted body therefore asks for two
// effects that /health would show, a 503 and the version 0.0.1, and neither may appear.
TEST(RuntimeTestSwitch, AbsentWithoutTheEnvironmentVariable) {
    RuntimeServer::Options options;
    options.testControl = false;
    RuntimeServer server(options);

    auto control = server.request("POST", "/__test__/control",
                                  R"({"faults":[{"path":"/health","status":503}],"app_version":"0.0.1"})", jsonHeaders());
    EXPECT_EQ(control.status, 404);
    EXPECT_EQ(server.request("GET", "/__test__/requests").status, 404);
    auto health = server.request("GET", "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_NE(health.json()["app_version"], "0.0.1");
}

TEST(RuntimeTestSwitch, OffWithoutASecretOfSixteenCharacters) {
    // The second secret has 15 characters, one short of the least length, so the pair covers both
    // no secret and one that just misses.
    for (const std::string secret : {"", "fifteen-chars15"}) {
        SCOPED_TRACE("secret: \"" + secret + "\"");
        // A switch that the server would honour (a helper told to fail) stays without effect too.
        ScopedEnv fail("JEV_RUNTIME_CHILD_FAIL", std::string("worker"));
        RuntimeServer::Options options;
        // testControl keeps its default, so it is the secret alone that keeps the switch off.
        options.testSecret = secret;
        RuntimeServer server(options);
        // The requests present the very secret the server was given; even a match opens nothing
        // when the secret is too short.
        HeaderList headers = {{"Content-Type", "application/json"}, {"X-Jev-Test-Control", secret}};
        EXPECT_EQ(server.request("POST", "/__test__/control", R"({"app_version":"0.0.1"})", headers).status, 404);
        EXPECT_EQ(server.request("GET", "/__test__/requests", "", headers).status, 404);
        EXPECT_NE(server.request("GET", "/health").json()["app_version"], "0.0.1");
        // The server says in its log why the switch is off, so a mistake in a test's set-up can be
        // found there.
        EXPECT_NE(server.logText().find("test control stays off"), std::string::npos);
        bool workerUp = false;
        // Up to 150 looks with 100 ms between them, about 15 seconds in all. The worker coming up
        // shows that the order to fail was ignored.
        for (int i = 0; i < 150 && !workerUp; ++i) {
            const Json health = server.request("GET", "/health").json();
            for (const auto& p : health["native_processes"]) {
                workerUp = workerUp || (p["name"] == "worker" && p["alive"] == true && p.contains("pid"));
            }
            if (!workerUp) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(workerUp);
    }
}

TEST(RuntimeTestSwitch, EveryRequestMustPresentTheSecret) {
    RuntimeServer server;
    // Works on a copy and changes only the first character, so the length is right and the rest
    // matches.
    const std::string wrong = std::string(RuntimeServer::testControlSecret()).replace(0, 1, "!");
    // No secret, one of the right length with one wrong character, the right one with a character
    // too many, and an empty one. The third would pass if only the beginning were compared.
    const HeaderList refused[] = {
        {{"Content-Type", "application/json"}},
        {{"Content-Type", "application/json"}, {"X-Jev-Test-Control", wrong}},
        {{"Content-Type", "application/json"}, {"X-Jev-Test-Control", RuntimeServer::testControlSecret() + "x"}},
        {{"Content-Type", "application/json"}, {"X-Jev-Test-Control", ""}},
    };
    // 403 and not 404: here the switch exists and turns the caller away.
    for (const auto& headers : refused) {
        EXPECT_EQ(server.request("POST", "/__test__/control", R"({"app_version":"0.0.1"})", headers).status, 403);
        EXPECT_EQ(server.request("POST", "/__test__/state", R"({"dream":{"dreaming":true}})", headers).status, 403);
        EXPECT_EQ(server.request("GET", "/__test__/requests", "", headers).status, 403);
    }
    EXPECT_NE(server.request("GET", "/health").json()["app_version"], "0.0.1");
    // An empty control changes nothing and answers the present settings. A null app_version means
    // that no other version was set by the refused calls.
    EXPECT_EQ(server.control(Json::object())["app_version"], nullptr);
    const std::string cookie = server.login();
    // Shows that the refused state calls did not set the dream going.
    EXPECT_EQ(server.request("GET", "/jev/state?scope=all", "", jsonHeaders(cookie)).json()["dreaming"], false);
    // The secret never shows in the request record.
    server.request("GET", "/health", "", server.testHeaders());
    // The request above carried the secret in its headers, so the record had something to give
    // away. The whole dump is searched, whichever field it might be in.
    EXPECT_EQ(server.requests().dump().find(RuntimeServer::testControlSecret()), std::string::npos);
}

// A new server for each test, so faults and overrides left behind by one do not reach the next.
class RuntimeTestControl : public ::testing::Test {
protected:
    RuntimeServer server_;
};

TEST_F(RuntimeTestControl, AFaultAnswersItsStatusForTheNextRequestsOnly) {
    // The outer braces of the faults value make the array and the inner ones an object of pairs.
    // With times at 2 the first two requests get 503 and the third the real answer.
    server_.control({{"faults", {{{"path", "/health"}, {"status", 503}, {"times", 2}}}}});
    for (int i = 0; i < 2; ++i) {
        auto reply = server_.request("GET", "/health");
        EXPECT_EQ(reply.status, 503);
        // No body was given for the fault, so the server supplies a JSON one with a detail text.
        EXPECT_TRUE(reply.json()["detail"].is_string());
    }
    EXPECT_EQ(server_.request("GET", "/health").status, 200);
}

TEST_F(RuntimeTestControl, AFaultCanShapeTheWholeAnswer) {
    std::string cookie = server_.login();
    std::string longBody(700, 'e');
    // The three faults on /jev/state name no times and serve one request each, in the order
    // listed: 200 with "42", then 204, then 500 with the long text. Reordering them would break
    // the checks below.
    server_.control({{"faults",
                      {{{"path", "/jev/state"}, {"status", 200}, {"body", "42"}},
                       {{"path", "/jev/state"}, {"status", 204}},
                       {{"path", "/jev/state"}, {"status", 500}, {"body", longBody}, {"content_type", "text/plain"}},
                       {{"path", "/auth/login"},
                        {"method", "POST"},
                        {"status", 200},
                        {"body", "{}"},
                        {"headers", Json::array({Json::array({"Set-Cookie", "other=1; Path=/"}),
                                                 Json::array({"Set-Cookie", "jev_session=abc; Path=/; HttpOnly"})})}}}}});

    // The fault's path has no query, yet it matches this request: only the path is compared.
    auto number = server_.request("GET", "/jev/state?scope=all", "", jsonHeaders(cookie));
    EXPECT_EQ(number.status, 200);
    EXPECT_EQ(number.body, "42");
    auto empty = server_.request("GET", "/jev/state?scope=all", "", jsonHeaders(cookie));
    EXPECT_EQ(empty.status, 204);
    EXPECT_TRUE(empty.body.empty());
    auto failure = server_.request("GET", "/jev/state?scope=all", "", jsonHeaders(cookie));
    EXPECT_EQ(failure.status, 500);
    EXPECT_EQ(failure.body, longBody);

    // 405 is the ordinary answer to a GET here. It does not use up the fault, which the POST below
    // still meets.
    EXPECT_EQ(server_.request("GET", "/auth/login").status, 405) << "a POST fault leaves GET alone";
    auto login = server_.request("POST", "/auth/login", "{}", jsonHeaders());
    // The fault gives its headers as a list of name and value pairs, since a JSON object would
    // hold Set-Cookie only once. Both come back, in the order given.
    EXPECT_EQ(login.headerValues("Set-Cookie"),
              (std::vector<std::string>{"other=1; Path=/", "jev_session=abc; Path=/; HttpOnly"}));
}

TEST_F(RuntimeTestControl, ADelayHoldsTheAnswerBack) {
    // A fault with a delay and no status leaves the answer itself alone: the request still gets
    // its 200, only later.
    server_.control({{"faults", {{{"path", "/health"}, {"delay_ms", 400}}}}});
    auto start = Clock::now();
    EXPECT_EQ(server_.request("GET", "/health").status, 200);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(400));
    // Other requests are not held up meanwhile, and the delay was used up.
    start = Clock::now();
    EXPECT_EQ(server_.request("GET", "/health").status, 200);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
}

TEST_F(RuntimeTestControl, LoginWithoutCookie) {
    server_.control({{"login_without_cookie", true}});
    Json body = {{"email", server_.adminEmail()}, {"password", server_.adminPassword()}};
    // Posted directly and not through login(), as the test needs to see a reply without a cookie.
    auto reply = server_.request("POST", "/auth/login", body.dump(), jsonHeaders());
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.headerValues("Set-Cookie").empty());
    // No session row is written for a login whose cookie is withheld. The count can be 0 only
    // because nothing has signed in before in this test.
    EXPECT_EQ(countRuntimeRows(server_.dataDir(), "session"), 0);
    Json wrong = {{"email", server_.adminEmail()}, {"password", "nope"}};
    // The password is still checked while the switch is on.
    EXPECT_EQ(server_.request("POST", "/auth/login", wrong.dump(), jsonHeaders()).status, 401);

    // Unlike a fault, which is used up, this setting stays until it is turned off.
    server_.control({{"login_without_cookie", false}});
    EXPECT_FALSE(server_.request("POST", "/auth/login", body.dump(), jsonHeaders()).sessionCookie().empty());
}

TEST_F(RuntimeTestControl, ReportsAnotherVersionUntilCleared) {
    server_.control({{"app_version", "0.0.1"}});
    EXPECT_EQ(server_.request("GET", "/health").json()["app_version"], "0.0.1");
    // null takes the override away, and the server reports the version it was built with again.
    server_.control({{"app_version", nullptr}});
    EXPECT_EQ(server_.request("GET", "/health").json()["app_version"], JEV_APP_VERSION);
}

TEST_F(RuntimeTestControl, RecordsRequestsWithoutSecretValues) {
    std::string cookie = server_.login();
    // The part after the first '=', so "jev_session=abc" gives "abc". Only the value is secret;
    // the name may appear in the record.
    std::string cookieValue = cookie.substr(cookie.find('=') + 1);
    // Drops the login above from the record, so that the four requests below are entries 0 to 3.
    // The calls to the switch are not recorded, or the count would not be 4.
    server_.control({{"clear_requests", true}});
    // Two cookies in one header: the record is to list both names and neither value.
    server_.request("GET", "/jev/state?scope=all", "", jsonHeaders("pref=1; " + cookie));
    server_.request("POST", "/auth/session-from-key", "{}", bearerHeaders("bearer-value-xyz"));
    server_.request("POST", "/auth/login", R"({"email":"admin@jev.test","password":"pw-in-body"})", jsonHeaders());
    // 2 MiB of spaces is over the size limit and is refused before a route is chosen.
    server_.request("PATCH", "/jev-config", std::string(2 * 1024 * 1024, ' '), jsonHeaders(cookie));

    Json records = server_.requests();
    ASSERT_EQ(records.size(), 4u) << records.dump(2);
    EXPECT_EQ(records[0]["method"], "GET");
    EXPECT_EQ(records[0]["path"], "/jev/state");
    EXPECT_EQ(records[0]["query"], "scope=all");
    EXPECT_EQ(records[0]["has_cookie"], true);
    EXPECT_EQ(records[0]["cookie_names"], Json({"pref", "jev_session"}));
    EXPECT_EQ(records[0]["has_authorization"], false);
    // Header names are recorded in lower case.
    EXPECT_EQ(records[0]["headers"]["accept"], "application/json");
    EXPECT_EQ(records[0]["status"], 200);
    EXPECT_EQ(records[1]["has_authorization"], true);
    EXPECT_EQ(records[1]["authorization_scheme"], "Bearer");
    EXPECT_EQ(records[1]["has_cookie"], false);
    EXPECT_EQ(records[1]["body"], "{}");
    EXPECT_EQ(records[1]["status"], 401);
    // The body is kept as text and parsed again here: the password is taken out, while the email
    // and the JSON form remain.
    EXPECT_EQ(Json::parse(records[2]["body"].get<std::string>())["email"], "admin@jev.test");
    EXPECT_EQ(records[3]["status"], 413) << "refusals before routing are recorded too";

    std::string all = records.dump();
    for (const std::string& secret : {cookieValue, std::string("bearer-value-xyz"), std::string("pw-in-body")}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
}

TEST_F(RuntimeTestControl, AnInvalidControlChangesNothing) {
    // The first fault is valid and the second has an impossible status. The whole list must be
    // refused: had the first been taken, /health would answer 503 below.
    auto reply = server_.request("POST", "/__test__/control",
                                 R"({"faults":[{"path":"/health","status":503},{"path":"/health","status":99}]})",
                                 server_.testHeaders());
    EXPECT_EQ(reply.status, 422);
    EXPECT_TRUE(reply.json()["detail"].is_string());
    EXPECT_EQ(server_.request("GET", "/health").status, 200);
    EXPECT_EQ(server_.control(Json::object())["faults"], Json::array());
}

TEST_F(RuntimeTestControl, ResetDropsFaultsAndOverrides) {
    // With times at 100 the fault would still be waiting at the end, so the final 200 can only
    // come from the reset.
    server_.control({{"faults", {{{"path", "/health"}, {"status", 500}, {"times", 100}}}},
                     {"login_without_cookie", true},
                     {"app_version", "1.0.0"}});
    // control() answers the settings as they are after the change, so the effect of the reset can
    // be read from its result.
    Json state = server_.control({{"reset", true}});
    EXPECT_EQ(state["faults"], Json::array());
    EXPECT_EQ(state["login_without_cookie"], false);
    EXPECT_TRUE(state["app_version"].is_null());
    EXPECT_EQ(server_.request("GET", "/health").status, 200);
}

TEST_F(RuntimeTestControl, APrefixFaultCoversAWholeTree) {
    std::string cookie = server_.login();
    // times counts over the whole tree and not for each path: /jev/state uses one, /jev/health the
    // other, and the third request goes through.
    server_.control({{"faults", {{{"path", "/jev/*"}, {"status", 403}, {"times", 2}}}}});
    EXPECT_EQ(server_.request("GET", "/jev/state?scope=all", "", jsonHeaders(cookie)).status, 403);
    EXPECT_EQ(server_.request("GET", "/jev/health", "", jsonHeaders(cookie)).status, 403);
    EXPECT_EQ(server_.request("GET", "/jev/health", "", jsonHeaders(cookie)).status, 200);
}

TEST_F(RuntimeTestControl, TheStateSwitchWritesTheDreamAndReadingTheServerAnswersFrom) {
    const std::string cookie = server_.login();
    // Returns the reply unchecked, because the same helper also sends bodies that must be refused.
    auto setState = [&](const Json& state) {
        return server_.request("POST", "/__test__/state", state.dump(), server_.testHeaders());
    };
    // Kept in a variable because it is written here and later compared whole with the server's
    // answer.
    const Json failure = {{"log_id", 7}, {"phases", {"gather"}}, {"cause_types", {"KeyError"}}};
    auto reply = setState({{"dream",
                            {{"dreaming", true},
                             {"phase", "weaving"},
                             {"last_completed_at", "2000-01-01T00:00:00Z"},
                             {"last_failure", failure}}},
                           {"extraction", {{"phase", "linking"}, {"done", 5}, {"total", 12}, {"catch_up", true}}}});
    ASSERT_EQ(reply.status, 200) << reply.body;

    // The names differ between the switch and this route: the dream's phase is answered as
    // dream_phase, and catch_up comes from the extraction part.
    Json state = server_.request("GET", "/jev/state?scope=all", "", jsonHeaders(cookie)).json();
    EXPECT_EQ(state["dreaming"], true);
    EXPECT_EQ(state["dream_phase"], "weaving");
    EXPECT_EQ(state["catch_up"], true);
    EXPECT_EQ(state["last_dream_failure"], failure);
    // The age is the server's own reckoning from the completion time.
    EXPECT_GT(state["dream_health"]["last_completed_age_days"].get<double>(), 9000.0);
    Json reading = server_.request("GET", "/ingest/extraction-status", "", jsonHeaders(cookie)).json();
    EXPECT_EQ(reading["phase"], "linking");
    // running was not part of the write, and setting a phase does not turn it on.
    EXPECT_EQ(reading["running"], false);
    EXPECT_EQ(reading["done"], 5);
    EXPECT_EQ(reading["total"], 12);

    // Fields left out keep their values; null clears what may be absent.
    ASSERT_EQ(setState({{"dream", {{"dreaming", false}, {"last_failure", nullptr}}}}).status, 200);
    state = server_.request("GET", "/jev/state?scope=all", "", jsonHeaders(cookie)).json();
    EXPECT_EQ(state["dreaming"], false);
    EXPECT_EQ(state["dream_phase"], "weaving");
    EXPECT_TRUE(state["last_dream_failure"].is_null());

    // Invalid objects write nothing.
    for (const Json& bad : {Json{{"dream", {{"dreaming", "yes"}}}}, Json{{"dream", {{"mood", "calm"}}}},
                            Json{{"weather", Json::object()}},
                            Json{{"extraction", {{"phase", "idle"}}}, {"dream", {{"phase", 3}}}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_EQ(setState(bad).status, 422);
    }
    // The last refused body paired a valid extraction phase, "idle", with a dream phase of the
    // wrong type. Still reading "linking" shows that the whole body is checked before any part is
    // written.
    EXPECT_EQ(server_.request("GET", "/ingest/extraction-status", "", jsonHeaders(cookie)).json()["phase"], "linking");
    // Sent with the right secret, so 405 means that the path takes no GET, not that the caller was
    // refused.
    EXPECT_EQ(server_.request("GET", "/__test__/state", "", server_.testHeaders()).status, 405);
}

TEST(RuntimeTestSwitch, NoStateSwitchWithoutTheEnvironmentVariable) {
    RuntimeServer::Options options;
    options.testControl = false;
    RuntimeServer server(options);
    // 404 and not the 403 of a wrong secret: without the test control the route is not there at
    // all.
    EXPECT_EQ(server.request("POST", "/__test__/state", R"({"dream":{"dreaming":true}})", jsonHeaders()).status, 404);
}

}  // namespace
}  // namespace jev::test
