// The Telepathy preference of a tool: a PUT is kept across a restart and answered by the list; a body or an id
// that cannot be taken changes nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// GET on this path answers the whole list; a PUT goes to this path with the tool's id as one more
// segment.
const std::string kList = "/presence/telepathy/preferences/surfaces";

class TelepathyPreference : public ::testing::Test {
protected:
    void SetUp() override { cookie_ = server_.login(); }
    // The id goes into the path as it stands, unescaped, so a test can send an escaped quote, a
    // further segment or no id at all.
    HttpReply put(const std::string& surface, const std::string& body) {
        return server_.request("PUT", kList + "/" + surface, body, jsonHeaders(cookie_));
    }
    Json list() {
        HttpReply reply = server_.request("GET", kList, "", jsonHeaders(cookie_));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json()["surfaces"];
    }
    RuntimeServer server_;
    std::string cookie_;
};

TEST_F(TelepathyPreference, KeepsEachToolsChoiceAcrossARestart) {
    EXPECT_EQ(list(), Json::object());
    EXPECT_EQ(put("claude-code", R"({"enabled":true})").status, 200);
    EXPECT_EQ(put("codex", R"({"enabled":false})").status, 200);
    EXPECT_EQ(list(), Json({{"claude-code", true}, {"codex", false}}));
    // Overwrites the earlier true, so the list after the restart shows whether the latest choice
    // was kept and not just the first.
    EXPECT_EQ(put("claude-code", R"({"enabled":false})").status, 200);
    server_.restart();
    // list() sends cookie_, so the new session has to replace the old one.
    cookie_ = server_.login();
    EXPECT_EQ(list(), Json({{"claude-code", false}, {"codex", false}}));
}

TEST_F(TelepathyPreference, RefusesWhatItCannotTakeAndChangesNothing) {
    // true is stored first and the refused rows that carry a choice carry false or 0. If one were
    // taken after all, the list at the end would show it.
    ASSERT_EQ(put("claude-code", R"({"enabled":true})").status, 200);
    struct Case {
        const char* what;
        std::string surface;
        std::string body;
        int status;
    };
    // %27 is an escaped quote. Broken JSON gets 400, a readable request with an unusable id or
    // body 422, and a path with one segment too many or too few 404.
    const Case cases[] = {
        {"no body", "claude-code", "", 422},
        {"a string for the choice", "claude-code", R"({"enabled":"false"})", 422},
        {"a number for the choice", "claude-code", R"({"enabled":0})", 422},
        {"not JSON", "claude-code", "{", 400},
        {"an array", "claude-code", "[false]", 422},
        {"an id with a quote", "claude%27code", R"({"enabled":false})", 422},
        {"an id too long", std::string(65, 'a'), R"({"enabled":false})", 422},
        {"a further segment", "claude-code/x", R"({"enabled":false})", 404},
        {"no id", "", R"({"enabled":false})", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(put(c.surface, c.body).status, c.status);
    }
    EXPECT_EQ(list(), Json({{"claude-code", true}}));
    // Without a session nothing is kept.
    EXPECT_EQ(server_.request("PUT", kList + "/claude-code", R"({"enabled":false})", jsonHeaders("")).status, 401);
    EXPECT_EQ(list(), Json({{"claude-code", true}}));
}

TEST_F(TelepathyPreference, AnInjectedFailureAnswersInsteadOfTheStore) {
    // The fault names no number of times and so serves one request: the first PUT gets 503, the
    // second is stored. list() in between is untouched, being a GET on the shorter path.
    server_.control({{"faults", Json::array({{{"path", kList + "/claude-code"}, {"method", "PUT"}, {"status", 503}}})}});
    EXPECT_EQ(put("claude-code", R"({"enabled":true})").status, 503);
    EXPECT_EQ(list(), Json::object());
    EXPECT_EQ(put("claude-code", R"({"enabled":true})").status, 200);
    EXPECT_EQ(list(), Json({{"claude-code", true}}));
}

}  // namespace
}  // namespace jev::test
