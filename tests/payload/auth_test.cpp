// Sign-in, sessions and keys of the runtime server: the cookie it sets, what it refuses, and what it stores.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>

#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// It has the length and the characters of a real session cookie but was never issued, so a check
// of the form alone would let it through.
const std::string kForgedSession = "jev_session=" + std::string(64, 'a');

// Every path that needs a session, with a body it would accept.
struct ProtectedCall {
    const char* method;
    const char* path;
    const char* body;
};
// The bodies must be acceptable because each call is also made with a valid cookie and must then
// succeed. The calls run in this order on one server, so the key, setting and connector written by
// earlier rows are present for later ones. The connector row uses a provider entry without an
// api_key.
const ProtectedCall kProtected[] = {
    {"GET", "/jev/state?scope=all", ""},
    {"POST", "/users/me/mcp-key", R"({"mode":"full","label":"Jev MCP","surface":"domo-jev-app"})"},
    {"GET", "/jev-config", ""},
    {"PATCH", "/jev-config", R"({"playbooks_enabled":true})"},
    {"GET", "/jev-config/persona", ""},
    {"PUT", "/llm-connectors/default", R"({"provider":"ollama","model":"llama3","base_url":"http://127.0.0.1:11434"})"},
    {"GET", "/llm-connectors/state", ""},
    {"GET", "/ingest/extraction-status", ""},
    {"GET", "/jev/health", ""},
    {"GET", "/presence/telepathy/preferences/surfaces", ""},
};

// A failed ASSERT leaves only this helper, and the calling test goes on. The two checks come first
// because reading detail as a string would throw if it were missing or of another type.
void expectDetail(const HttpReply& reply) {
    Json body = reply.json();
    ASSERT_TRUE(body.is_object()) << reply.body;
    ASSERT_TRUE(body.contains("detail") && body["detail"].is_string()) << reply.body;
    EXPECT_FALSE(body["detail"].get<std::string>().empty());
}

TEST(RuntimeAuth, LoginSetsOneHttpOnlyStrictSessionCookie) {
    RuntimeServer server;
    Json body = {{"email", server.adminEmail()}, {"password", server.adminPassword()}};
    auto reply = server.request("POST", "/auth/login", body.dump(), jsonHeaders());

    ASSERT_EQ(reply.status, 200);
    auto cookies = reply.headerValues("Set-Cookie");
    ASSERT_EQ(cookies.size(), 1u);
    // regex_match must cover the whole header, so an extra attribute such as Domain or Max-Age
    // fails the test just as a missing HttpOnly does. The value is 64 lower-case hex digits, which
    // is 32 bytes.
    EXPECT_TRUE(std::regex_match(cookies[0], std::regex("jev_session=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict")))
        << cookies[0];
    EXPECT_TRUE(reply.json().is_object());
}

TEST(RuntimeAuth, EveryLoginIsItsOwnSession) {
    RuntimeServer server;
    std::string a = server.login();
    std::string b = server.login();
    EXPECT_NE(a, b);
    // Both cookies are tried after the second sign-in, which shows that a new session does not end
    // the earlier one.
    for (const auto& cookie : {a, b}) {
        EXPECT_EQ(server.request("GET", "/jev/state?scope=all", "", jsonHeaders(cookie)).status, 200);
    }
}

TEST(RuntimeAuth, EmailIsMatchedWithoutCaseOrSurroundingSpace) {
    RuntimeServer server;
    // Only the email is varied. The password is sent exactly, since the next test shows that even
    // one space in front of it is refused.
    Json body = {{"email", "  ADMIN@Jev.Test "}, {"password", server.adminPassword()}};
    EXPECT_FALSE(server.request("POST", "/auth/login", body.dump(), jsonHeaders()).sessionCookie().empty());
}

TEST(RuntimeAuth, WrongCredentialsAre401WithoutASession) {
    RuntimeServer server;
    const std::string password = server.adminPassword();
    // Each pair has one thing wrong, except the last, where both are empty. Empty strings are
    // still of the right type, so they count as wrong credentials (401) and not as a malformed
    // body. The right password with an unknown email gets the same status as a wrong password.
    const std::pair<std::string, std::string> cases[] = {
        {server.adminEmail(), password + "x"},
        {server.adminEmail(), " " + password},
        {server.adminEmail(), ""},
        {"someone@jev.test", password},
        {"", ""},
    };
    for (const auto& [email, pw] : cases) {
        Json body = {{"email", email}, {"password", pw}};
        auto reply = server.request("POST", "/auth/login", body.dump(), jsonHeaders());
        EXPECT_EQ(reply.status, 401) << email << " / " << pw;
        EXPECT_TRUE(reply.headerValues("Set-Cookie").empty());
        expectDetail(reply);
    }
    // No sign-in succeeds in this test, so the count can be compared with zero itself.
    EXPECT_EQ(countRuntimeRows(server.dataDir(), "session"), 0);
}

TEST(RuntimeAuth, WithoutAnAccountEverySignInIsRefused) {
    RuntimeServer::Options options;
    // The server runs without an administrator account. The UI token is the genuine one, yet it is
    // refused too, because a session has to belong to an account.
    options.writeAdmin = false;
    RuntimeServer server(options);
    Json body = {{"email", server.adminEmail()}, {"password", server.adminPassword()}};
    EXPECT_EQ(server.request("POST", "/auth/login", body.dump(), jsonHeaders()).status, 401);
    EXPECT_EQ(server.request("POST", "/auth/session-from-key", "{}", bearerHeaders(server.uiToken())).status, 401);
    // A refused sign-in must not create the account it asked for.
    EXPECT_EQ(countRuntimeRows(server.dataDir(), "account"), 0);
}

TEST(RuntimeAuth, ProtectedPathsNeedAValidSession) {
    RuntimeServer server;
    std::string cookie = server.login();
    // The last two are the subtle ones. substr(12) cuts off "jev_session=", which is 12
    // characters, so a valid value is sent under another cookie's name. The final entry is a valid
    // cookie with one character too many, which a comparison of only the first 64 characters would
    // accept.
    const std::string refusedCookies[] = {"", kForgedSession, "jev_session=", "jev_session=../../etc",
                                          "other=" + cookie.substr(12), cookie + "0"};
    for (const auto& call : kProtected) {
        for (const auto& refused : refusedCookies) {
            auto reply = server.request(call.method, call.path, call.body, jsonHeaders(refused));
            EXPECT_EQ(reply.status, 401) << call.method << " " << call.path << " with '" << refused << "'";
            expectDetail(reply);
        }
        // The valid cookie is placed after an unrelated one, so the server has to search the
        // Cookie header for its own name and not take the first entry.
        auto ok = server.request(call.method, call.path, call.body, jsonHeaders("theme=dark; " + cookie));
        // The division accepts any 2xx status, since the calls in the table read, create and
        // update.
        EXPECT_EQ(ok.status / 100, 2) << call.method << " " << call.path << ": " << ok.body;
        EXPECT_TRUE(ok.json().is_object()) << call.path;
    }
}

TEST(RuntimeAuth, AKeyOrTheUiTokenBuysASession) {
    RuntimeServer server;
    std::string key = server.issueOwnerKey(server.login());
    // Both kinds of bearer value go through the same route, and the cookie each one yields must
    // then open a protected path.
    for (const auto& bearer : {key, server.uiToken()}) {
        auto reply = server.request("POST", "/auth/session-from-key", "{}", bearerHeaders(bearer));
        ASSERT_EQ(reply.status, 200) << reply.body;
        std::string cookie = reply.sessionCookie();
        ASSERT_FALSE(cookie.empty());
        EXPECT_EQ(server.request("GET", "/jev/state?scope=all", "", jsonHeaders(cookie)).status, 200);
    }
}

TEST(RuntimeAuth, SessionsEndWhenTheServerRestarts) {
    RuntimeServer server;
    const std::string key = server.issueOwnerKey(server.login());
    // This returns just the cookie. It is used before the restart to open sessions and after it to
    // show that the key still works.
    auto fromBearer = [&](const std::string& bearer) {
        return server.request("POST", "/auth/session-from-key", "{}", bearerHeaders(bearer)).sessionCookie();
    };
    // These three sessions and the sign-in that was needed to issue the key make the four rows
    // expected below.
    const std::pair<const char*, std::string> sessions[] = {
        {"signed in with the password", server.login()},
        {"opened with the application's key", fromBearer(key)},
        {"opened with the UI token", fromBearer(server.uiToken())},
    };
    for (const auto& [how, cookie] : sessions) {
        // Each session is shown to work first, so that a 401 later can be put down to the restart.
        ASSERT_EQ(server.request("GET", "/jev-config", "", jsonHeaders(cookie)).status, 200) << how;
    }
    // The rows are read before the restart because the restart removes them, and the test needs
    // their exact digests to put them back.
    const auto rows = queryRuntimeDb(server.dataDir(),
                                     "SELECT token_hash, account_id, kind, created_at, last_seen_at FROM session");
    ASSERT_EQ(rows.size(), 4u);

    server.restart();

    EXPECT_EQ(countRuntimeRows(server.dataDir(), "session"), 0) << "the rows of the earlier run are gone";
    // Put back as they were (as a restored copy of the data would bring them): they match no cookie now.
    for (const auto& row : rows) {
        // Digest, account and kind are the old ones, but both times are set to now, so the
        // refusals that follow cannot be explained by a session that is too old. The calls here
        // that write to the database pass true as the last argument.
        queryRuntimeDb(server.dataDir(),
                       "INSERT INTO session(token_hash, account_id, kind, created_at, last_seen_at) VALUES('" + row[0] +
                           "', " + row[1] + ", '" + row[2] + "', strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), "
                           "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))",
                       true);
    }
    for (const auto& [how, cookie] : sessions) {
        SCOPED_TRACE(how);
        EXPECT_EQ(server.request("GET", "/jev-config", "", jsonHeaders(cookie)).status, 401);
        // This is a write with a harmless-looking field. The display name read at the end of the
        // test shows that the refused change was not stored.
        EXPECT_EQ(server.request("PATCH", "/jev-config", R"({"display_name":"Mallory"})", jsonHeaders(cookie)).status, 401);
        EXPECT_EQ(server.request("GET", "/ui/?compact=memories", "", {{"Cookie", cookie}}).status, 401)
            << "the page shows its own sign-in";
    }
    // What the application does on a 401 works at once: a new session from its key or its password, and its UI
    // address with the token.
    EXPECT_EQ(server.request("GET", "/jev-config", "", jsonHeaders(fromBearer(key))).status, 200);
    auto config = server.request("GET", "/jev-config", "", jsonHeaders(server.login()));
    EXPECT_EQ(config.status, 200);
    EXPECT_NE(config.json()["display_name"], "Mallory");
    // No cookie is sent here: the token in the address is enough to load the page.
    EXPECT_EQ(server.request("GET", "/ui/?compact=memories&uit=" + server.uiToken()).status, 200);
}

TEST(RuntimeAuth, SessionFromKeyRefusesAnythingElse) {
    RuntimeServer server;
    std::string cookie = server.login();
    std::string key = server.issueOwnerKey(cookie);
    std::string tampered = key;
    // The last character is replaced by one that is sure to differ. Always writing '0' would leave
    // a key that already ends in 0 unchanged, and the test would then fail now and then.
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    std::string toolKey =
        server.request("POST", "/users/me/mcp-key", R"({"surface":"claude-code","label":"Jev Claude Code"})",
                       jsonHeaders(cookie))
            .json()["api_key"];
    // The sign-in above has already made a session, so the count is compared with this figure and
    // not with zero.
    long sessionsBefore = countRuntimeRows(server.dataDir(), "session");

    struct Case {
        HeaderList headers;
        int status;
    };
    // The rows go from no header, through a scheme without a value and the wrong scheme with a
    // good key, to values that are nearly right: one character changed, missing or added. These
    // give 401 because nothing valid was shown. The tool's key is valid but not allowed to do
    // this, so it gives 403.
    const Case cases[] = {
        {{}, 401},
        {{{"Authorization", "Bearer"}}, 401},
        {{{"Authorization", "Basic " + key}}, 401},
        {{{"Authorization", "Bearer jev_" + std::string(16, '0') + "_" + std::string(64, '0')}}, 401},
        {{{"Authorization", "Bearer " + tampered}}, 401},
        {{{"Authorization", "Bearer " + key.substr(0, key.size() - 1)}}, 401},
        {{{"Authorization", "Bearer " + server.uiToken() + "x"}}, 401},
        {{{"Authorization", "Bearer " + server.uiToken().substr(1)}}, 401},
        {{{"Authorization", "Bearer " + toolKey}}, 403},  // a tool's key opens no browser session
    };
    for (const auto& c : cases) {
        auto reply = server.request("POST", "/auth/session-from-key", "{}", c.headers);
        // The first case has no headers, so the message must not reach for headers[0] there.
        EXPECT_EQ(reply.status, c.status) << (c.headers.empty() ? "" : c.headers[0].second);
        EXPECT_TRUE(reply.headerValues("Set-Cookie").empty());
        expectDetail(reply);
    }
    EXPECT_EQ(countRuntimeRows(server.dataDir(), "session"), sessionsBefore);
}

TEST(RuntimeAuth, ARevokedKeyIsRefusedEverywhere) {
    RuntimeServer server;
    std::string key = server.issueOwnerKey(server.login());
    // There is no WHERE, so every key is revoked, and the change is made in the database while the
    // server runs. The 401s below therefore need the server to look at the stored state and not at
    // what it remembers from issuing the key.
    queryRuntimeDb(server.dataDir(), "UPDATE api_key SET revoked_at = '2024-01-01T00:00:00Z'", true);

    EXPECT_EQ(server.request("POST", "/auth/session-from-key", "{}", bearerHeaders(key)).status, 401);
    EXPECT_EQ(server.mcpRequest("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", bearerHeaders(key))
                  .status,
              401);
}

TEST(RuntimeAuth, EachMintIsANewKey) {
    RuntimeServer server;
    std::string cookie = server.login();
    std::string first = server.issueOwnerKey(cookie);
    std::string second = server.issueOwnerKey(cookie);
    EXPECT_NE(first, second);
    // The characters allowed here need no escaping in a header, a URL or a quoted string.
    EXPECT_TRUE(std::regex_match(first, std::regex("[A-Za-z0-9_-]+")));
    // The first key is tried after the second was issued, so issuing a key must not revoke earlier
    // ones.
    for (const auto& key : {first, second}) {
        EXPECT_EQ(server.request("POST", "/auth/session-from-key", "{}", bearerHeaders(key)).status, 200);
    }
}

TEST(RuntimeAuth, StoresOnlyDigestsOfPasswordsKeysAndSessions) {
    RuntimeServer server;
    std::string cookie = server.login();
    std::string key = server.issueOwnerKey(cookie);
    // This gives the store a provider's key as well, so the search below covers a secret that came
    // from outside the server.
    server.request("PUT", "/llm-connectors/default", R"({"provider":"openai","model":"gpt-4o","api_key":"sk-live-secret"})",
                   jsonHeaders(cookie));
    server.stop();  // everything on disk, write-ahead log included

    // Every byte the server keeps, database and write-ahead files alike.
    std::string everything;
    for (const auto& entry : std::filesystem::directory_iterator(server.dataDir())) {
        // Files are read as raw bytes and joined. A std::string search does not stop at zero
        // bytes, so text inside binary database pages is found.
        std::ifstream in(entry.path(), std::ios::binary);
        everything.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto hash = queryRuntimeDb(server.dataDir(), "SELECT password_hash FROM account")[0][0];
    // rfind with position 0 tests for a prefix: it gives 0 only if the text starts with the given
    // string.
    EXPECT_EQ(hash.rfind("pbkdf2-sha256$", 0), 0u) << hash;
    // The part after the last underscore is searched for on its own, because looking only for the
    // whole key would miss a secret stored apart from its id.
    std::string secretPart = key.substr(key.rfind('_') + 1);
    for (const std::string& secret : {server.adminPassword(), key, secretPart, cookie.substr(12), std::string("sk-live-secret")}) {
        EXPECT_EQ(everything.find(secret), std::string::npos) << "stored in clear: " << secret;
    }
}

}  // namespace
}  // namespace jev::test
