// The web UI's pages: static files beside the server, served signed in to a live session cookie or the UI token,
// the page's own sign-in to anyone else; what they load is served from the folder's static files only, with its
// content type, and nothing outside the folder is reachable through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/runtime_server.h"
#include "support/temp_dir.h"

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

// Everything a page loads is there, open to anyone (the sign-in page needs its look before any sign-in), with
// its content type; the views' data is not.
TEST(RuntimeUi, WhatThePagesLoadIsServedWithItsType) {
    RuntimeServer server;
    const HeaderList cookie = {{"Cookie", server.login()}};
    for (const std::string page : {"/ui/", "/ui/static/dreaming.html?v=1"}) {
        const HttpReply signedIn = server.request("GET", page, "", cookie);
        const HttpReply signIn = server.request("GET", page);
        for (const HttpReply* reply : {&signedIn, &signIn}) {
            // Every script and style sheet the page names.
            std::size_t at = 0;
            int loaded = 0;
            while ((at = reply->body.find("/ui/static/", at)) != std::string::npos) {
                const std::string path = reply->body.substr(at, reply->body.find('"', at) - at);
                at += path.size();
                const HttpReply file = server.request("GET", path);
                EXPECT_EQ(file.status, 200) << page << " loads " << path;
                const bool script = path.ends_with(".js");
                EXPECT_EQ(file.header("Content-Type").rfind(script ? "text/javascript" : "text/css", 0), 0u) << path;
                EXPECT_FALSE(file.body.empty()) << path;
                ++loaded;
            }
            EXPECT_GE(loaded, 3) << page;
        }
    }
    EXPECT_NE(server.request("GET", "/ui/static/sheet.css").body.find("--jev-surface-page:"), std::string::npos)
        << "the application's design tokens";
    EXPECT_EQ(server.request("GET", "/ui/api/activity").status, 401);
    EXPECT_EQ(server.request("POST", "/ui/", "{}", cookie).status, 405);
}

// A request names one plain file of the static folder: nothing else of the runtime's folder, and no link out of
// it, however the name is written.
TEST(RuntimeUi, NothingOutsideTheStaticFolderIsServed) {
    // A copy of the UI folder with a secret beside it and a link inside it that leads to the secret.
    TempDir dir{"uifolder"};
    const std::filesystem::path ui = dir.path() / "ui";
    std::filesystem::copy(RuntimeServer::binaryPath().parent_path() / "ui", ui, std::filesystem::copy_options::recursive);
    std::ofstream(dir.path() / "secret.js") << "var secret = 'kept';";
    std::ofstream(ui / "pages" / "other.js") << "var page = 'not static';";
    std::filesystem::create_symlink(dir.path() / "secret.js", ui / "static" / "leak.js");
    RuntimeServer::Options options;
    options.extraArgs = {"--ui", ui.string()};
    RuntimeServer server(options);
    const HeaderList cookie = {{"Cookie", server.login()}};
    ASSERT_EQ(server.request("GET", "/ui/static/common.js").status, 200) << "the folder is served";
    for (const std::string path :
         {"/ui/static/leak.js", "/ui/static/../secret.js", "/ui/static/%2e%2e%2fsecret.js", "/ui/static/..%2f..%2fsecret.js",
          "/ui/static/%2e%2e/pages/other.js", "/ui/static/..", "/ui/static/.hidden.js", "/ui/static/common.js.bak",
          "/ui/static/COMMON.JS", "/ui/static/nothing.js", "/ui/static/sheet", "/ui/static/index.html",
          "/ui/static/signin.html"}) {
        const HttpReply reply = server.request("GET", path, "", cookie);
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.body.find("kept"), std::string::npos) << path;
        EXPECT_EQ(reply.body.find("not static"), std::string::npos) << path;
    }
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
