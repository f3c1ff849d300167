// The runtime's mark of a postbox letter the product site stored: only for a kept memory, only with a whole-number
// id, only with a session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "mcp_client.h"
#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// Starts a runtime server, signs in, provisions an agent and has it store one memory, then posts a
// table of bodies to /postbox/mark-sent and compares each status. The table is built from the id
// the server returned, so the sign-in and the stored memory must come first. The case without a
// session leaves out the cookie that the other requests share.
TEST(PostboxMark, OnlyAKeptMemoryWithASessionIsMarkedSent) {
    RuntimeServer server;
    const std::string cookie = server.login();
    const HttpReply provisioned = server.request("POST", "/agents/codex/provision", Json{{"surface", "codex"}}.dump(),
                                                 jsonHeaders(cookie));
    McpClient codex(server, provisioned.json().value("raw_token", ""));
    codex.initialize();
    const std::int64_t id =
        codex.call("remember", Json{{"text", "A letter home about the garden."}, {"title", "Letter"}})["structuredContent"]["id"];

    struct Case {
        const char* what;
        std::string body;
        bool session;
        int status;
    } cases[] = {
        {"a kept memory", Json{{"memory_id", id}}.dump(), true, 200},
        {"no such memory", Json{{"memory_id", id + 1000}}.dump(), true, 404},
        {"an id in text", Json{{"memory_id", std::to_string(id)}}.dump(), true, 422},
        {"a fraction", Json{{"memory_id", 1.5}}.dump(), true, 422},
        {"no id", "{}", true, 422},
        {"not JSON", "memory_id=1", true, 422},
        {"no session", Json{{"memory_id", id}}.dump(), false, 401},
    };
    for (const auto& c : cases) {
        // The case without a session still declares JSON, so its 401 answers the missing cookie
        // and not the body's type.
        const HttpReply reply = server.request("POST", "/postbox/mark-sent", c.body,
                                               c.session ? jsonHeaders(cookie) : HeaderList{{"Content-Type", "application/json"}});
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    }
    // The first row of the table already marked this memory, so this request also shows that
    // marking it twice succeeds.
    const HttpReply marked = server.request("POST", "/postbox/mark-sent", Json{{"memory_id", id}}.dump(), jsonHeaders(cookie));
    EXPECT_EQ(marked.json(), (Json{{"memory_id", id}, {"sent", true}}));
}

}  // namespace
}  // namespace jev::test
