// The local API client against the real runtime server on a free loopback port: what a request carries, how
// answers become results, where the session cookie comes from, and the one-shot recovery.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "api_test_util.h"
#include "app/api_client.h"
#include "app/features/setup_api.h"
#include "app/files.h"
#include "app/log.h"
#include "support/loopback_port.h"
#include "support/quiet_setup.h"

namespace fs = std::filesystem;
using jev::Json;
using jev::JevDomoApp;
using jev::Result;
using jev::test::RuntimeServer;
using jev::test::ServerApp;
using namespace std::chrono_literals;

namespace {

// Apart from the first two tests, which need no server, the tests drive a live one: they script
// faults into it, stop and restart it, or rewrite its env file, then check the Result the client
// hands back and often the requests the server recorded. ServerApp ties an application to that
// server's deploy folder. The call helper sends one request and pumps the main loop until the
// completion has run, which a recovery needs because it hops to that loop. Recorded requests add
// up during a test, so a test that counts them clears the record first.
std::string message(const Result<Json>& r) { return r.ok() ? "(ok: " + r.value().dump() + ")" : r.error().message; }

// A set-up service whose "start the runtime" starts the real server again; everything else does nothing.
class StartingSetup final : public jev::test::QuietSetup {
public:
    // Empty at first; the test fills it once the server and application exist, because its lambda
    // captures both.
    std::function<void()> start;
    int starts = 0;
    // Completes before returning and only after start has returned, so whatever waits for the
    // completion finds the server already running. The count goes up first, whether or not a start
    // function was given.
    void ensureRuntimeForSetup(std::function<void(bool)> completion) override {
        ++starts;
        if (start) start();
        completion(true);
    }
};

}  // namespace

// The default port 8111 stands in for three situations: no deploy folder, an env file without the
// key, and a key with an empty value. A value in double quotes is used without them, so "9124" in
// the file gives port 9124 in the address.
TEST(ApiClient, AddressesUseTheEnvPortOrTheDefault) {
    struct Case {
        std::optional<std::string> env;  // none: no deploy folder at all
        std::string expected;
    } cases[] = {
        {std::nullopt, "http://127.0.0.1:8111/jev/state?scope=all"},
        {std::string("JEV_ADMIN_EMAIL=a@b.c\n"), "http://127.0.0.1:8111/jev/state?scope=all"},
        {std::string("JEV_DOMO_API_PORT=\n"), "http://127.0.0.1:8111/jev/state?scope=all"},
        {std::string("JEV_DOMO_API_PORT=9123\n"), "http://127.0.0.1:9123/jev/state?scope=all"},
        {std::string("JEV_DOMO_API_PORT=\"9124\"\n"), "http://127.0.0.1:9124/jev/state?scope=all"},
    };
    // Each case gets its own fixture, so a deploy folder staged for one case cannot supply the
    // port of the next.
    for (const auto& c : cases) {
        jev::test::AppFixture f;
        auto& app = f.make();
        if (c.env) {
            f.stageDeploy(*c.env);
            app.supportFiles().setDeployDir(f.deploy());
        }
        EXPECT_EQ(app.api().apiURL("/jev/state?scope=all"), c.expected) << c.env.value_or("(no deploy)");
        EXPECT_EQ(app.api().healthURL(), c.expected.substr(0, c.expected.find("/jev")) + "/health");
    }
}

// A value that is present but unusable does not fall back to the default port as an empty one
// does. The four values are not a number, above 65535, zero, and two numbers with a space between
// them.
TEST(ApiClient, AnUnusablePortFailsTheRequestWithoutStoppingAnything) {
    for (const char* port : {"abc", "70000", "0", "81 82"}) {
        jev::test::AppFixture f;
        auto& app = f.make();
        // A UI token is staged as well, so that its absence cannot be the reason for the missing
        // uiURL below.
        f.stageDeploy(std::string("JEV_DOMO_API_PORT=") + port + "\nJEV_UI_TOKEN=t\n");
        app.supportFiles().setDeployDir(f.deploy());
        auto r = jev::test::call(app.api(), "/jev-config", "GET");
        ASSERT_FALSE(r.ok()) << port;
        EXPECT_NE(r.error().message.find("Could not form the runtime's address for /jev-config"), std::string::npos);
        EXPECT_FALSE(r.error().timedOut);
        // Comparing with an optional that holds false matters: the helper returns an empty
        // optional when no answer came in time or the completion ran on the main thread, and
        // neither may pass as "not healthy".
        EXPECT_EQ(jev::test::health(app), std::optional<bool>(false)) << port;
        EXPECT_FALSE(app.api().uiURL().has_value()) << port;
    }
}

TEST(ApiClient, RequestsCarryJsonHeadersBearerCookieAndBodyOnlyWhereDue) {
    ServerApp s;
    auto& app = s.app();
    // One fault with 20 uses covers all six cases, so each request to this invented path is
    // answered 200 with an empty object.
    s.server.control({{"faults", {{{"path", "/echo"}, {"status", 200}, {"body", "{}"}, {"times", 20}}}}});
    // The cookie need not belong to a real session, because the scripted answers come without a
    // sign-in; only its presence on the request is checked.
    app.session().setSessionCookieHeader("jev_session=held-cookie");

    struct Case {
        std::string method;
        Json payload;
        std::optional<std::string> bearer;
        std::string body;     // what the server must have received
        bool authorization;   // whether an Authorization header arrived
    } cases[] = {
        {"GET", Json{{"ignored", true}}, std::nullopt, "", false},
        {"HEAD", Json{{"ignored", true}}, std::nullopt, "", false},
        {"POST", Json::object(), std::nullopt, "{}", false},
        {"POST", Json(), std::nullopt, "{}", false},  // a null payload counts as an empty object
        {"PUT", Json{{"b", 2}, {"a", "x"}}, std::string("key-1"), R"({"a":"x","b":2})", true},
        {"PATCH", Json{{"n", 1}}, std::string(""), R"({"n":1})", false},  // an empty bearer sends nothing
    };
    for (const auto& c : cases) {
        // Without this the record would still hold the previous cases' requests, and both the
        // count of one and the use of seen[0] would be wrong.
        s.server.control({{"clear_requests", true}});
        auto r = jev::test::call(app.api(), "/echo", c.method, c.payload, c.bearer);
        ASSERT_TRUE(r.ok()) << c.method << ": " << message(r);
        auto seen = jev::test::requestsTo(s.server, "/echo");
        ASSERT_EQ(seen.size(), 1u) << c.method;
        const Json& q = seen[0];
        EXPECT_EQ(q["method"], c.method);
        EXPECT_EQ(q["headers"].value("accept", ""), "application/json") << c.method;
        EXPECT_EQ(q["headers"].value("content-type", ""), "application/json") << c.method;
        // The body is compared as text, so key order counts. The PUT payload is built as b, then
        // a, but the JSON library keeps object keys sorted and it arrives as {"a":"x","b":2}.
        EXPECT_EQ(q["body"], c.body) << c.method;
        EXPECT_EQ(q["has_authorization"], c.authorization) << c.method;
        if (c.authorization) {
            EXPECT_EQ(q["authorization_scheme"], "Bearer");
        }
        EXPECT_EQ(q["cookie_names"], Json::array({"jev_session"})) << c.method;
        // With an Expect header of 100-continue, a client holds the body back for an interim
        // answer, which would delay a write.
        EXPECT_FALSE(q["headers"].contains("expect"));
    }
}

TEST(ApiClient, TheCookieGoesEverywhereButTheMintPathsAndWorksAsASession) {
    ServerApp s;
    auto& app = s.app();
    // This time the cookie comes from a real sign-in, so the config request below succeeds only if
    // the server accepts it as a session.
    app.session().setSessionCookieHeader(s.server.login());
    auto config = jev::test::call(app.api(), "/jev-config", "GET");
    ASSERT_TRUE(config.ok()) << message(config);
    EXPECT_TRUE(config.value().contains("display_name"));

    s.server.control({{"clear_requests", true}});
    // The results of these two calls are dropped on purpose: the credentials are made up, and only
    // what the requests carried matters.
    jev::test::call(app.api(), "/auth/login", "POST", Json{{"email", "nobody@x"}, {"password", "nope"}});
    jev::test::call(app.api(), "/auth/session-from-key", "POST", Json::object(), std::string("not-a-key"));
    // Looks at everything recorded since the clear, so an extra request sent along with the two
    // calls would be held to the same rule.
    for (const auto& q : s.server.requests()) EXPECT_FALSE(q["has_cookie"].get<bool>()) << q["path"];
}

TEST(ApiClient, TheCookieIsTakenOnlyFromMintAnswersAndOnlyItsPairIsKept) {
    ServerApp s;
    auto& app = s.app();
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // The rows pin down the rule: the answer must come from a mint path, its status does not
    // matter (401 still counts), the header name matches in any case, and several Set-Cookie
    // headers are searched. The cookie's pair must open the header value, so "other=1;
    // jev_session=hidden" yields nothing.
    struct Case {
        std::string path;
        int status;
        Headers setCookies;
        std::optional<std::string> expected;  // the cookie afterwards; "before" stays when none is taken
    } cases[] = {
        {"/auth/login", 200, {{"Set-Cookie", "jev_session=abc123; Path=/; HttpOnly; SameSite=Strict"}},
         "jev_session=abc123"},
        {"/auth/login", 401, {{"Set-Cookie", "jev_session=even-on-401; Path=/"}}, "jev_session=even-on-401"},
        {"/auth/session-from-key", 200, {{"SET-COOKIE", "jev_session=upper"}}, "jev_session=upper"},
        {"/auth/login", 200, {{"Set-Cookie", "other=1; Path=/"}, {"Set-Cookie", "jev_session=second; Path=/"}},
         "jev_session=second"},
        {"/auth/login", 200, {{"Set-Cookie", "other=1; jev_session=hidden"}}, std::nullopt},
        {"/jev-config", 200, {{"Set-Cookie", "jev_session=not-from-here; Path=/"}}, std::nullopt},
        {"/auth/login", 200, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Starts each case from a known cookie, so that "none taken" shows up as this value
        // surviving and not as a leftover from the case before.
        app.session().setSessionCookieHeader("jev_session=before");
        Json headers = Json::array();
        for (const auto& [n, v] : c.setCookies) headers.push_back(Json::array({n, v}));
        s.server.control(
            {{"faults", {{{"path", c.path}, {"status", c.status}, {"body", "{}"}, {"headers", headers}}}}});
        jev::test::call(app.api(), c.path, "POST", Json::object());
        EXPECT_EQ(app.session().sessionCookieHeader(), c.expected.value_or("jev_session=before"))
            << c.path << " " << c.status << " " << headers.dump();
    }
    // A real sign-in keeps exactly the pair the server set.
    app.session().setSessionCookieHeader(std::nullopt);
    auto r = jev::test::call(app.api(), "/auth/login", "POST",
                             Json{{"email", s.server.adminEmail()}, {"password", s.server.adminPassword()}});
    ASSERT_TRUE(r.ok()) << message(r);
    auto cookie = app.session().sessionCookieHeader();
    ASSERT_TRUE(cookie.has_value());
    EXPECT_EQ(cookie->rfind("jev_session=", 0), 0u);
    // A semicolon would mean that attributes such as Path had been kept, and they would then be
    // sent back to the server as if they were cookies.
    EXPECT_EQ(cookie->find(';'), std::string::npos);
}

// The rule for 2xx answers: an object is passed on, while an empty body or an array becomes an
// empty object. A bare number, a bare string or text that is not JSON is a decoding error. Other
// statuses become an error naming the status, the path and at most 500 bytes of the body.
TEST(ApiClient, AnswersBecomeObjectsOrTheirErrors) {
    ServerApp s;
    const std::string longBody = std::string(600, 'x');
    // 499 ASCII bytes and a two-byte character: the 500-byte cut falls inside it.
    const std::string splitBody = std::string(499, 'y') + "\xC3\xA9" + "tail";
    // A case with a value expects success. Otherwise exactError is compared in full when present,
    // and errorPrefix only with the start of the message, since the rest is the JSON parser's own
    // wording. In /i, 499 y's and the first byte of the two-byte character fill the 500 bytes, and
    // the expected message then carries no body text at all.
    struct Case {
        std::string path;
        int status;
        std::optional<std::string> body;
        std::optional<Json> value;     // expected object
        std::string errorPrefix;       // or the expected message's beginning
        std::optional<std::string> exactError;
    } cases[] = {
        {"/a", 204, std::nullopt, Json::object(), "", std::nullopt},
        {"/b", 200, std::string(""), Json::object(), "", std::nullopt},
        {"/c", 200, std::string("[1,2,3]"), Json::object(), "", std::nullopt},
        {"/d", 201, std::string(R"({"k":[1],"s":"v"})"), Json{{"k", {1}}, {"s", "v"}}, "", std::nullopt},
        {"/e", 200, std::string("42"), std::nullopt, "Could not decode response from /e: ", std::nullopt},
        {"/f", 200, std::string("\"text\""), std::nullopt, "Could not decode response from /f: ", std::nullopt},
        {"/g", 200, std::string("<html>"), std::nullopt, "Could not decode response from /g: ", std::nullopt},
        {"/h", 500, longBody, std::nullopt, "", "HTTP 500 from /h: " + std::string(500, 'x')},
        {"/i", 502, splitBody, std::nullopt, "", std::string("HTTP 502 from /i: ")},
        {"/j", 404, std::string(R"({"detail":"Not here."})"), std::nullopt, "",
         std::string(R"(HTTP 404 from /j?x=1: {"detail":"Not here."})")},
    };
    for (const auto& c : cases) {
        Json fault = {{"path", c.path}, {"status", c.status}};
        // The fault gets a body key only when the case has one, which keeps "no body given" (/a)
        // apart from "empty body" (/b).
        if (c.body) fault["body"] = *c.body;
        s.server.control({{"faults", Json::array({fault})}});
        // Faults are matched by the path without its query, so /j is scripted bare but requested
        // with ?x=1; the error must name the path as the caller wrote it.
        const std::string path = c.path == "/j" ? "/j?x=1" : c.path;
        auto r = jev::test::call(s.app().api(), path, "GET");
        if (c.value) {
            ASSERT_TRUE(r.ok()) << c.path << ": " << message(r);
            EXPECT_EQ(r.value(), *c.value) << c.path;
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_FALSE(r.error().timedOut);
        if (c.exactError)
            EXPECT_EQ(r.error().message, *c.exactError) << c.path;
        else
            EXPECT_EQ(r.error().message.rfind(c.errorPrefix, 0), 0u) << r.error().message;
    }
}

TEST(ApiClient, CompletionsRunOffTheMainThreadExactlyOnce) {
    ServerApp s;
    auto p = jev::test::send(s.app().api(), "/health", "GET");
    jev::test::await(p);
    // The completion fills these fields on the client's thread while holding this mutex, so they
    // are read under it as well.
    std::lock_guard lock(p->mutex);
    EXPECT_EQ(p->completions, 1);
    EXPECT_FALSE(p->completedOnMain);
    EXPECT_TRUE(p->result->ok());
}

TEST(ApiClient, APayloadThatCannotBeEncodedIsNeverSent) {
    ServerApp s;
    s.server.control({{"clear_requests", true}});
    // The byte 0xFF cannot occur in valid UTF-8, and the JSON library refuses to serialise such a
    // string, so the request fails before there is a body to send.
    auto p = jev::test::send(s.app().api(), "/jev-config", "PATCH", Json{{"name", std::string("bad \xFF byte")}});
    // The encoding failure completes at once, on the calling thread.
    ASSERT_TRUE(p->done());
    auto r = jev::test::await(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("Could not encode request: ", 0), 0u) << r.error().message;
    EXPECT_FALSE(r.error().timedOut);
    // The record was cleared at the top, so an empty list proves that nothing reached the server.
    EXPECT_TRUE(s.server.requests().empty());
}

TEST(ApiClient, TransportFailuresCarryTheirDescriptionAndTimeouts) {
    ServerApp s;
    auto& app = s.app();
    s.server.control({{"faults", {{{"path", "/slow"}, {"delay_ms", 3000}, {"status", 200}}}}});
    const auto started = std::chrono::steady_clock::now();
    // The client may wait 0.5 s while the server holds its answer for 3 s, so the timeout has to
    // end the request.
    auto timedOut = jev::test::call(app.api(), "/slow", "GET", Json::object(), std::nullopt, 0.5);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(timedOut.ok());
    EXPECT_TRUE(timedOut.error().timedOut) << timedOut.error().message;
    // The bound lies below the server's 3 s delay: a result this early cannot be the late answer.
    EXPECT_LT(took, 2500ms);

    // With the server gone nothing listens on its port, which gives the second kind of transport
    // failure, a refused connection that must not be reported as a timeout.
    s.server.stop();
    auto refused = jev::test::call(app.api(), "/jev-config", "GET");
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error().timedOut);
    EXPECT_FALSE(refused.error().message.empty());
    // "HTTP " opens the messages built from a status, and here no status ever arrived.
    EXPECT_EQ(refused.error().message.find("HTTP "), std::string::npos);
}

TEST(ApiClient, ACallersLongerTimeoutIsNotCutShortByADefault) {
    // Past the 12 s that a client library's request default would allow, within the caller's 20 s.
    ServerApp s;
    s.server.control(
        {{"faults", {{{"path", "/slow"}, {"delay_ms", 12500}, {"status", 200}, {"body", R"({"late":true})"}}}}});
    // The helper itself waits up to 30 s, so the caller's 20 s is the limit that decides.
    auto r = jev::test::call(s.app().api(), "/slow", "POST", Json::object(), std::nullopt, 20);
    ASSERT_TRUE(r.ok()) << message(r);
    EXPECT_EQ(r.value(), (Json{{"late", true}}));
}

TEST(ApiClient, AtMostEightRequestsRunAtOnce) {
    ServerApp s;
    // Each request uses up one answer, so the fault must last for nine.
    s.server.control({{"faults", {{{"path", "/wait"}, {"delay_ms", 1000}, {"status", 200}, {"times", 9}}}}});
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<jev::test::Pending>> all;
    // All nine are sent before the first is awaited; awaiting inside this loop would run them one
    // by one and say nothing about the limit.
    for (int i = 0; i < 9; ++i) all.push_back(jev::test::send(s.app().api(), "/wait", "GET"));
    for (auto& p : all) ASSERT_TRUE(jev::test::await(p).ok());
    // Eight ran together; the ninth waited for a free connection.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
}

TEST(ApiClient, A401SignsInOnceAndRetriesOnce) {
    ServerApp s;
    auto& app = s.app();
    // The saved owner key is what the recovery exchanges for a session at /auth/session-from-key;
    // without a saved token there is no recovery.
    app.supportFiles().setMcpToken(s.server.issueOwnerKey(s.server.login()));
    jev::LogCapture log;

    // First: the retry succeeds with the fresh session.
    s.server.control({{"clear_requests", true},
                      {"faults", {{{"path", "/jev-config"}, {"method", "GET"}, {"status", 401}}}}});
    // A fault without "times" answers once. It turns the first GET away with 401 and is then
    // spent, so the retry reaches the real handler and brings back the real config.
    auto r = jev::test::call(app.api(), "/jev-config", "GET");
    ASSERT_TRUE(r.ok()) << message(r);
    EXPECT_TRUE(r.value().contains("display_name"));
    EXPECT_EQ(log.count("[setup] /jev-config answered 401; signing in again and retrying once"), 1u);
    EXPECT_EQ(jev::test::requestsTo(s.server, "/auth/session-from-key").size(), 1u);
    // Two requests are the original and its single retry.
    EXPECT_EQ(jev::test::requestsTo(s.server, "/jev-config").size(), 2u);

    // Then: the retry answers 401 again, and the caller gets the retry's error; no second sign-in.
    log.clear();
    // The first answer is a 403 this time, which starts the same recovery as a 401. The different
    // bodies show which of the two answers the caller receives.
    s.server.control({{"clear_requests", true},
                      {"faults", {{{"path", "/jev-config"}, {"status", 403}, {"body", "first"}},
                                  {{"path", "/jev-config"}, {"status", 401}, {"body", "second"}}}}});
    auto again = jev::test::call(app.api(), "/jev-config", "GET");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "HTTP 401 from /jev-config: second");
    EXPECT_EQ(log.count("signing in again and retrying once"), 1u);
    // A third request would mean that the retry's own 401 had started another recovery.
    EXPECT_EQ(jev::test::requestsTo(s.server, "/jev-config").size(), 2u);
}

TEST(ApiClient, RequestsThatNeverRecover) {
    ServerApp s;
    auto& app = s.app();
    const std::string token = s.server.issueOwnerKey(s.server.login());
    // The last field is handed to the client as its "already retried" flag; the one row that sets
    // it would otherwise qualify for recovery. The other rows are ruled out by the state path with
    // or without its query, a bearer from the caller, a missing saved token, or the login and
    // health paths.
    struct Case {
        std::string path;
        std::string method;
        std::optional<std::string> bearer;
        bool tokenSaved;
        bool retried;
    } cases[] = {
        {"/jev/state?scope=all", "GET", std::nullopt, true, false},
        {"/jev/state", "GET", std::nullopt, true, false},
        {"/jev-config", "GET", std::string(""), true, false},  // an empty bearer still counts as a bearer
        {"/jev-config", "GET", std::string("bogus-key"), true, false},
        {"/jev-config", "GET", std::nullopt, false, false},
        {"/jev-config", "GET", std::nullopt, true, true},
        {"/auth/login", "POST", std::nullopt, true, false},
        {"/health", "GET", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        // Set anew for each case, because the application is shared and a token from the previous
        // row would change what the next one tests.
        app.supportFiles().setMcpToken(c.tokenSaved ? std::optional<std::string>(token) : std::nullopt);
        app.session().setSessionCookieHeader(std::nullopt);
        jev::LogCapture log;
        // Faults go by the bare path: /jev/state?scope=all becomes /jev/state. A path without a
        // question mark is kept whole, since find then gives npos and substr runs to the end.
        std::string bare = c.path.substr(0, c.path.find('?'));
        s.server.control({{"clear_requests", true}, {"faults", {{{"path", bare}, {"status", 401}}}}});
        auto r = jev::test::call(app.api(), c.path, c.method, Json::object(), c.bearer, 20, c.retried);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error().message.rfind("HTTP 401 from " + c.path + ": ", 0), 0u) << r.error().message;
        EXPECT_FALSE(log.contains("[setup]")) << c.path;
        // Counts requests to any path, so a sign-in at another address would show here as well as
        // a retry.
        EXPECT_EQ(s.server.requests().size(), 1u) << c.path << " bearer=" << c.bearer.value_or("-");
    }
}

TEST(ApiClient, AnUnreachableRuntimeDuringSetupIsStartedOnceForWritesOnly) {
    auto setupOwner = std::make_unique<StartingSetup>();
    // Ownership moves into the Features and on into the application, so this plain pointer is kept
    // to reach the counter. It is good only while that application lives.
    StartingSetup* setup = setupOwner.get();
    jev::Features features;
    features.setup = std::move(setupOwner);
    ServerApp s({}, std::move(features));
    auto& app = s.app();
    app.supportFiles().setMcpToken("saved-token");
    // Unfinished onboarding is what allows the client to start the runtime; the last part of the
    // test turns this around.
    app.supportFiles().setOnboardingComplete(false);
    s.server.stop();
    // The order matters: the server must be up before it can issue a login. The fresh cookie is in
    // the jar before the retry goes out, so the retried PATCH is accepted.
    setup->start = [&] {
        s.server.start();
        app.session().setSessionCookieHeader(s.server.login());
    };

    jev::LogCapture log;
    // A read fails at once.
    auto read = jev::test::call(app.api(), "/jev-config", "GET");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(setup->starts, 0);

    // A write starts the runtime once and is retried.
    auto write = jev::test::call(app.api(), "/jev-config", "PATCH", Json{{"playbooks_enabled", true}});
    ASSERT_TRUE(write.ok()) << message(write);
    EXPECT_EQ(setup->starts, 1);
    EXPECT_EQ(log.count("[setup] /jev-config could not reach the services; starting them and retrying once"), 1u);

    // Once set-up is finished, an unreachable runtime is just a failure.
    s.server.stop();
    app.supportFiles().setOnboardingComplete(true);
    auto late = jev::test::call(app.api(), "/jev-config", "PATCH", Json{{"playbooks_enabled", false}});
    ASSERT_FALSE(late.ok());
    // Still the one start from the earlier write: once onboarding is complete, not even a PATCH
    // starts the runtime.
    EXPECT_EQ(setup->starts, 1);
}

TEST(ApiClient, HealthIsAPlainProbeOfTheStatus) {
    ServerApp s;
    auto& app = s.app();
    // A cookie is in the jar so that its absence from the probe means it was held back, not that
    // there was none to send.
    app.session().setSessionCookieHeader("jev_session=should-not-travel");
    // Reports a missing answer as a test failure of its own, then returns false so that the checks
    // can go on.
    auto probe = [&] {
        auto answer = jev::test::health(app);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(false);
    };
    s.server.control({{"clear_requests", true}});
    EXPECT_TRUE(probe());
    auto seen = jev::test::requestsTo(s.server, "/health");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0]["has_cookie"].get<bool>());
    EXPECT_FALSE(seen[0]["has_authorization"].get<bool>());
    // The probe is not built like the JSON requests, which always ask for application/json.
    EXPECT_NE(seen[0]["headers"].value("accept", ""), "application/json");

    s.server.control({{"faults", {{{"path", "/health"}, {"status", 503}}}}});
    EXPECT_FALSE(probe());
    // A 204 shows that a success status without any body is enough for the probe.
    s.server.control({{"faults", {{{"path", "/health"}, {"status", 204}}}}});
    EXPECT_TRUE(probe());
    s.server.stop();
    EXPECT_FALSE(probe());
}

TEST(ApiClient, ReusedConnectionsAnswerWithoutWaitingForAcknowledgements) {
    ServerApp s;
    // Opens the connection before the clock starts, so that connecting is not part of the measured
    // time.
    ASSERT_TRUE(jev::test::call(s.app().api(), "/health", "GET").ok());
    // One after the other on the kept-alive connection: each answer must not sit behind a delayed
    // acknowledgement (about 40 ms each, 800 ms in all, when the server's writes wait for one).
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(jev::test::call(s.app().api(), "/health", "GET").ok());
    // For 20 requests this allows 25 ms each, well under the 40 ms that a delayed acknowledgement
    // would add to every one.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
}

// The health probe waits at most 6 s: a runtime that answers within 5 s counts as up; one that takes 7 s has
// failed by then, and the caller hears so at 6 s, not when the answer finally comes.
TEST(ApiClient, TheHealthProbeWaitsSixSeconds) {
    ServerApp s;
    struct Case {
        int delayMs;
        bool healthy;
        double atLeast, below;
    } cases[] = {{5000, true, 4.9, 6.0}, {7000, false, 5.9, 6.9}};
    // The upper bound of the second case, 6.9 s, lies below the server's 7 s delay, so the failure
    // cannot be the late answer arriving. The 10 s limit of the health helper is longer than
    // either case and does not cut in.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delayMs);
        s.server.control({{"faults", {{{"path", "/health"}, {"delay_ms", c.delayMs}, {"status", 200}}}}});
        const auto started = std::chrono::steady_clock::now();
        auto answer = jev::test::health(s.app());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.healthy);
        EXPECT_GE(seconds, c.atLeast);
        EXPECT_LT(seconds, c.below);
    }
}

TEST(ApiClient, AChangedEnvPortIsUsedByTheNextRequest) {
    RuntimeServer server;
    // The fake host's recoveries only count and go on, so nothing but the env file can lead the
    // client back to the server.
    jev::test::LoneClient client(server.deployDir());
    const std::string original = *jev::readFile(server.envFile());
    const std::string serverPort = "JEV_DOMO_API_PORT=" + std::to_string(server.apiPort()) + "\n";
    // The replacement below relies on this line being there: replacing at a position that was not
    // found would throw.
    ASSERT_NE(original.find(serverPort), std::string::npos);
    // Starts from the original text each time and swaps the single port line, leaving the file's
    // other settings as they were.
    auto withPort = [&](int port) {
        std::string text = original;
        text.replace(text.find(serverPort), serverPort.size(), "JEV_DOMO_API_PORT=" + std::to_string(port) + "\n");
        return text;
    };

    ASSERT_TRUE(jev::test::call(client.api, "/health", "GET").ok());
    // Another port, written as the runtime's scripts write it (same file, rewritten): the next request goes there.
    const int nobody = jev::test::unusedLoopbackPort();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next request can read it.
    std::ofstream(server.envFile(), std::ios::trunc) << withPort(nobody);
    auto refused = jev::test::call(client.api, "/health", "GET");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message.find("HTTP "), std::string::npos) << refused.error().message;
    EXPECT_EQ(client.api.healthURL(), "http://127.0.0.1:" + std::to_string(nobody) + "/health");
    // And back, by a rename this time.
    std::ofstream(server.envFile().string() + ".new") << original;
    // The rename puts a complete new file in place of the old one. Together with the rewrite
    // above, which keeps the same file, it covers both ways a change can appear on disk.
    fs::rename(server.envFile().string() + ".new", server.envFile());
    EXPECT_TRUE(jev::test::call(client.api, "/health", "GET").ok());
    EXPECT_EQ(client.api.healthURL(), "http://127.0.0.1:" + std::to_string(server.apiPort()) + "/health");
}
