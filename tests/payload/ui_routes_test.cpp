// The web UI's pages: served signed in to a live session cookie or the UI token, the page's own sign-in to
// anyone else; the compact page offers the application's switch, the full UI does not.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/runtime_server.h"

namespace jev::test {
namespace {

bool signedInPage(const HttpReply& reply) {
    return reply.body.find("data-signed-in=\"true\"") != std::string::npos;
}

TEST(RuntimeUi, PagesNeedTheCookieOrTheUiToken) {
    RuntimeServer server;
    const std::string cookie = server.login();
    struct Row {
        std::string path;
        HeaderList headers;
        int status;
    } rows[] = {
        {"/ui/", {}, 401},
        {"/ui/?compact=memories&chrome=jev", {}, 401},
        {"/ui/static/dreaming.html?v=1", {}, 401},
        {"/ui/", {{"Cookie", cookie}}, 200},
        {"/ui/?compact=chat", {{"Cookie", cookie}}, 200},
        {"/ui/static/dreaming.html?v=1", {{"Cookie", cookie}}, 200},
        {"/ui/?uit=" + server.uiToken(), {}, 200},
        {"/ui/?compact=memories&uit=" + server.uiToken(), {}, 200},
        {"/ui/static/dreaming.html?v=1&uit=" + server.uiToken(), {}, 200},
        {"/ui/?uit=" + server.uiToken() + "x", {}, 401},
        {"/ui/?uit=", {}, 401},
        {"/ui/", {{"Cookie", "jev_session=" + std::string(64, 'a')}}, 401},
    };
    for (const auto& r : rows) {
        const HttpReply reply = server.request("GET", r.path, "", r.headers);
        EXPECT_EQ(reply.status, r.status) << r.path;
        EXPECT_EQ(signedInPage(reply), r.status == 200) << r.path;
        EXPECT_NE(reply.header("Content-Type").find("text/html"), std::string::npos) << r.path;
        // The sign-in is the page's own; the token is never written into the page.
        EXPECT_EQ(reply.body.find(server.uiToken()), std::string::npos) << r.path;
    }
}

TEST(RuntimeUi, OnlyTheCompactPageOffersTheSwitch) {
    RuntimeServer server;
    const HeaderList cookie = {{"Cookie", server.login()}};
    EXPECT_NE(server.request("GET", "/ui/?compact=memories", "", cookie).body.find("window.jevLanternSwitch"),
              std::string::npos);
    EXPECT_EQ(server.request("GET", "/ui/", "", cookie).body.find("window.jevLanternSwitch"), std::string::npos);
    EXPECT_EQ(server.request("GET", "/ui/static/dreaming.html?v=1", "", cookie).body.find("window.jevLanternSwitch"),
              std::string::npos);
    EXPECT_EQ(server.request("POST", "/ui/", "{}", cookie).status, 405);
}

TEST(RuntimeUi, ACitedMemoryIsAnsweredToThePagesSignIn) {
    RuntimeServer server;
    const nlohmann::json memories = nlohmann::json::array({{{"title", "Lisbon"}, {"content", "Moved there in <May>."}}});
    const HttpReply kept = server.request("POST", "/__test__/state", nlohmann::json{{"memories", memories}}.dump(),
                                          server.testHeaders());
    ASSERT_EQ(kept.status, 200) << kept.body;
    const std::string id = std::to_string(kept.json()["memories"][0].get<long long>());
    const HeaderList cookie = {{"Cookie", server.login()}};
    struct Row {
        std::string path;
        HeaderList headers;
        int status;
    } rows[] = {
        {"/ui/api/memories/" + id, cookie, 200},
        {"/ui/api/memories/" + id + "?uit=" + server.uiToken(), {}, 200},
        {"/ui/api/memories/" + id, {}, 401},
        {"/ui/api/memories/" + id + "?uit=x", {}, 401},
        {"/ui/api/memories/999999", cookie, 404},
        {"/ui/api/memories/1x", cookie, 404},
        {"/ui/api/memories/" + std::string(19, '9'), cookie, 404},
    };
    for (const auto& r : rows) {
        const HttpReply reply = server.request("GET", r.path, "", r.headers);
        EXPECT_EQ(reply.status, r.status) << r.path;
        if (r.status != 200) continue;
        const auto memory = nlohmann::json::parse(reply.body);
        EXPECT_EQ(memory["title"], "Lisbon");
        EXPECT_EQ(memory["content"], "Moved there in <May>.");
        EXPECT_EQ(std::to_string(memory["id"].get<long long>()), id);
    }
}

}  // namespace
}  // namespace jev::test
