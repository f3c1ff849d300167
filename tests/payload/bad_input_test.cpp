// Bad input to the runtime server gets a clear 4xx with a JSON {"detail"} body, and changes nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// This is 1,048,576 bytes and has to agree with the server's own limit: the bodies built from it
// lie just above and just below that size.
constexpr std::size_t kLimit = 1024 * 1024;

// A server with one signed-in session and a record of everything a refused request could have changed.
class RuntimeBadInput : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so a server that does
    // not answer is reported once, here.
    void SetUp() override {
        cookie_ = server_.login();
        config_ = server_.request("GET", "/jev-config", "", jsonHeaders(cookie_)).json();
        ASSERT_TRUE(config_.is_object());
    }

    // What the store holds, read back through the API and the database.
    Json snapshot() {
        // The API answers catch changed values and the row counts catch added or removed rows.
        // Session times are not included, because merely reading with the cookie may move them.
        // Taking a snapshot needs cookie_ to stay valid.
        Json s;
        s["config"] = server_.request("GET", "/jev-config", "", jsonHeaders(cookie_)).json();
        s["persona"] = server_.request("GET", "/jev-config/persona", "", jsonHeaders(cookie_)).json();
        s["connector"] = server_.request("GET", "/llm-connectors/state", "", jsonHeaders(cookie_)).json();
        for (const char* table : {"account", "session", "api_key", "config", "connector", "provider_key"}) {
            s[table] = countRuntimeRows(server_.dataDir(), table);
        }
        return s;
    }

    // A failed ASSERT ends only this helper, so the caller's loop goes on to its next case. The
    // text in what tells which case failed.
    static void expectClearRefusal(const HttpReply& reply, int status, const std::string& what) {
        EXPECT_EQ(reply.status, status) << what << ": " << reply.body;
        // Only the start of the value is compared, so a charset after the media type is accepted.
        EXPECT_EQ(reply.header("Content-Type").rfind("application/json", 0), 0u) << what;
        Json body = reply.json();
        ASSERT_TRUE(body.is_object()) << what << ": " << reply.body;
        ASSERT_TRUE(body.contains("detail") && body["detail"].is_string()) << what << ": " << reply.body;
        EXPECT_FALSE(body["detail"].get<std::string>().empty()) << what;
        EXPECT_TRUE(reply.headerValues("Set-Cookie").empty()) << what;
    }

    RuntimeServer server_;
    std::string cookie_;
    Json config_;
};

// withSession set to false does not mean that no cookie is sent: the test then sends a forged one
// with the right form.
struct BadCall {
    const char* name;
    const char* method;
    const char* path;
    std::string body;
    bool withSession;
    int status;
};

TEST_F(RuntimeBadInput, RefusedRequestsChangeNothing) {
    const std::string forged = "jev_session=" + std::string(64, 'f');
    // Text that cannot be parsed, invalid UTF-8 included, gives 400, and parsed JSON with wrong
    // content gives 422. The row with one bad field of two matters most: display_name is valid
    // there, so a handler that stored fields one by one would change the name before it refused
    // the other. Rows without a session carry a body that is acceptable, malformed or of the wrong
    // type according to what their status is meant to show.
    const BadCall calls[] = {
        {"malformed JSON", "PATCH", "/jev-config", R"({"display_name": )", true, 400},
        {"trailing garbage", "PATCH", "/jev-config", R"({"display_name":"A"} x)", true, 400},
        {"invalid UTF-8", "PATCH", "/jev-config", "{\"display_name\":\"\xff\xfe\"}", true, 400},
        {"array body", "PATCH", "/jev-config", R"([{"display_name":"A"}])", true, 422},
        {"wrong type", "PATCH", "/jev-config", R"({"display_name":5})", true, 422},
        {"blank name", "PATCH", "/jev-config", R"({"display_name":"   "})", true, 422},
        {"name too long", "PATCH", "/jev-config", Json{{"display_name", std::string(81, 'n')}}.dump(), true, 422},
        {"unknown setting", "PATCH", "/jev-config", R"({"display_name":"A","is_admin":true})", true, 422},
        {"one bad field of two", "PATCH", "/jev-config", R"({"display_name":"A","dream_enabled":"yes"})", true, 422},
        {"no session", "PATCH", "/jev-config", R"({"display_name":"A"})", false, 401},
        {"wrong method", "DELETE", "/jev-config", "", true, 405},
        {"wrong method PUT", "PUT", "/jev-config", R"({"display_name":"A"})", true, 405},
        {"key: malformed", "POST", "/users/me/mcp-key", "{", true, 400},
        {"key: read mode", "POST", "/users/me/mcp-key", R"({"mode":"read"})", true, 422},
        {"key: bad surface", "POST", "/users/me/mcp-key", R"({"surface":"../etc"})", true, 422},
        {"key: no session", "POST", "/users/me/mcp-key", R"({"mode":"full"})", false, 401},
        {"key: wrong method", "GET", "/users/me/mcp-key", "", true, 405},
        {"connector: no provider", "PUT", "/llm-connectors/default", R"({"model":"gpt-4o"})", true, 422},
        {"connector: no model", "PUT", "/llm-connectors/default", R"({"provider":"openai"})", true, 422},
        {"connector: file URL", "PUT", "/llm-connectors/default",
         R"({"provider":"custom","model":"m","base_url":"file:///etc/passwd"})", true, 422},
        {"connector: no held key", "PUT", "/llm-connectors/default", R"({"provider":"jev","model":"jev-chat"})", true,
         422},
        {"connector: key not text", "PUT", "/llm-connectors/default", R"({"provider":"openai","model":"m","api_key":7})",
         true, 422},
        {"connector: malformed", "PUT", "/llm-connectors/default", R"({"provider":"openai",)", true, 400},
        {"connector: no session", "PUT", "/llm-connectors/default", R"({"provider":"openai","model":"m","api_key":"k"})",
         false, 401},
        {"connector: wrong method", "POST", "/llm-connectors/default", R"({"provider":"openai","model":"m"})", true, 405},
        {"login: malformed", "POST", "/auth/login", R"({"email":)", false, 400},
        {"login: number", "POST", "/auth/login", R"({"email":1,"password":2})", false, 422},
        {"login: wrong method", "GET", "/auth/login", "", false, 405},
        {"session-from-key: wrong method", "GET", "/auth/session-from-key", "", false, 405},
        {"health: wrong method", "POST", "/health", "{}", false, 405},
        {"unknown path", "GET", "/no/such/path", "", true, 404},
        {"state: wrong method", "POST", "/jev/state", "{}", true, 405},
    };
    // The snapshot is taken once and compared after each call, so a change is reported under the
    // name of the call that caused it.
    Json before = snapshot();
    for (const auto& call : calls) {
        HeaderList headers = jsonHeaders(call.withSession ? cookie_ : forged);
        auto reply = server_.request(call.method, call.path, call.body, headers);
        expectClearRefusal(reply, call.status, call.name);
        // HTTP requires a 405 answer to list the permitted methods in Allow.
        if (call.status == 405) {
            EXPECT_FALSE(reply.header("Allow").empty()) << call.name;
        }
        EXPECT_EQ(snapshot(), before) << call.name;
    }
}

TEST_F(RuntimeBadInput, BodyOverTheLimitIsRefused) {
    Json before = snapshot();
    // Valid JSON, one byte over the limit: refused for its size, not its content.
    std::string big = R"({"display_name":")" + std::string(kLimit, 'x') + R"("})";
    // The JSON around the x's takes 19 bytes, 17 before and 2 after, so the body has 1,048,595
    // bytes against a limit of 1,048,576. A 422 here would mean that the body had been read and
    // its name judged.
    expectClearRefusal(server_.request("PATCH", "/jev-config", big, jsonHeaders(cookie_)), 413, "with length");

    // A body without a length (in chunks) could be of any size: it is refused before it is read.
    std::string chunked = "PATCH /jev-config HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.apiPort()) +
                          "\r\nCookie: " + cookie_ +
                          "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    // Twenty chunks of 65,536 bytes make 1,310,720 bytes, more than the limit. Each is preceded by
    // its size in hex, here "10000", which fits the 16-character buffer with its line end and
    // closing zero.
    std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 20; ++i) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        chunked += size + chunk + "\r\n";
    }
    // A chunk of size zero marks the end of the body, so the request is complete and is not
    // refused for being cut short.
    chunked += "0\r\n\r\n";
    auto reply = server_.rawRequest(chunked);
    expectClearRefusal(reply, 411, "chunked");
    // With the body left unread, its bytes would be taken for the next request if the connection
    // stayed open.
    EXPECT_EQ(reply.header("Connection"), "close");

    // A body just under the limit is read (and then judged on its content).
    std::string under = R"({"display_name":")" + std::string(kLimit - 40, 'x') + R"("})";
    // This body has 1,048,555 bytes, 21 below the limit. Its 422 is for the far too long name,
    // which shows that the size check let it pass.
    EXPECT_EQ(server_.request("PATCH", "/jev-config", under, jsonHeaders(cookie_)).status, 422);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(RuntimeBadInput, DeeplyNestedJsonIsRefusedAndTheServerStaysUp) {
    Json before = snapshot();
    // The text is 400,000 bytes, below kLimit, so the size check does not catch it first. A parser
    // that calls itself for each level could run out of stack here, and the health call then shows
    // whether the process is still running.
    std::string deep = std::string(200000, '[') + std::string(200000, ']');
    expectClearRefusal(server_.request("PATCH", "/jev-config", deep, jsonHeaders(cookie_)), 422, "nested");
    EXPECT_EQ(server_.request("GET", "/health").status, 200);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(RuntimeBadInput, AFailedLoginMakesNoSession) {
    // The sign-in in SetUp has already made a session, so the count is compared with this one and
    // not with zero.
    long sessions = countRuntimeRows(server_.dataDir(), "session");
    for (const std::string& body : {std::string(R"({"email":"admin@jev.test"})"), std::string("not json"),
                                    std::string(R"({"email":"admin@jev.test","password":"nope"})")}) {
        auto reply = server_.request("POST", "/auth/login", body, jsonHeaders());
        // The three bodies fail for different reasons, a missing field, unreadable text and a
        // wrong password, so only the 4xx class is checked.
        EXPECT_EQ(reply.status / 100, 4) << body;
        EXPECT_TRUE(reply.sessionCookie().empty()) << body;
    }
    EXPECT_EQ(countRuntimeRows(server_.dataDir(), "session"), sessions);
}

}  // namespace
}  // namespace jev::test
