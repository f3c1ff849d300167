// The welcome e-mail and postbox letters as the product wires them, against the stand-in product site and the
// real runtime: who may be written to and when, what the site receives, the one ask per install, and the
// postbox's alerts, busy flag and mark of a stored letter.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "app/features/reports_api.h"
#include "app/features/setup_api.h"
#include "app/features/models_api.h"
#include "app/support_files.h"
#include "platform/headless/headless.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/product_site.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

using Json = nlohmann::json;
namespace fs = std::filesystem;
using jev::test::ProductSite;
using jev::test::ScopedEnv;

namespace {

// Runs the app's letter sending against two local HTTP servers, one in the product site's place
// and one serving as the runtime, and checks what arrives, what is logged and what the operator is
// shown. Each test or table row builds its own fixture, so marks, scripted replies and request
// counts start afresh. Sending finishes on the main loop: a test calls the reports feature, pumps
// the loop until a request, mark or alert shows up, and only then checks. Refusals decided before
// any request can be checked straight after the call.
struct LettersFixture : jev::test::AppFixture {
    ProductSite site;
    // Members are initialised in the order they are declared, so the site must stand above this
    // line to have an address to give. The variable is then already set when the constructor body
    // calls make().
    ScopedEnv siteURL{"JEV_DOMO_PRODUCT_SITE_URL", site.address()};
    jev::test::RuntimeServer server;

    LettersFixture() {
        make();
        app->supportFiles().setDeployDir(server.deployDir());
        app->session().setSessionCookieHeader(server.login());
        app->setup().setAccount("  Ann@Example.org \n", "a long local password");
        app->setup().setIdentity({.operatorName = " Ann Lee\n", .jevName = "  "});
        // The welcome e-mail is skipped on other providers, so without this choice the tests that
        // expect a request would get none.
        app->models().chooseProvider("jev", "", "", "");
    }
    // Sets one key of the runtime's .env, in place of any line that set it before.
    void setEnv(const std::string& key, const std::string& value) {
        // The old lines are read in full before the second stream truncates the same file. With no
        // .env yet the loop ends at once and the file is written with this key alone.
        std::ifstream in(server.deployDir() / ".env");
        std::string text, line;
        while (std::getline(in, line))
            if (line.rfind(key + "=", 0) != 0) text += line + "\n";
        std::ofstream(server.deployDir() / ".env", std::ios::trunc) << text << key << "=" << value << "\n";
    }
    std::vector<Json> bodies(const std::string& path) const {
        std::vector<Json> out;
        // The bodies keep the order in which the site lists its requests, so back() is the latest
        // one. A body that is not JSON makes the parse throw, which fails the test.
        for (const auto& r : site.requests())
            if (r.path == path) out.push_back(Json::parse(r.body));
        return out;
    }
    // Waits until the site has answered `count` requests to `path` and the main loop took in what followed.
    void waitForSite(const std::string& path, std::size_t count) {
        // The count is a total since the fixture was built, not since the last wait, so successive
        // calls pass 1, 2, 3. A failed assertion here leaves only this helper, and the calling
        // test goes on.
        ASSERT_TRUE(jev::pumpMainUntil([&] { return bodies(path).size() >= count; }));
        // The condition never holds, so this pumps for the whole 200 ms. The site can have
        // recorded a request before the app has handled its answer, and checks on the mark need
        // that handling done.
        jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(200));
    }
    bool welcomeSent() { return app->defaults().boolValue("welcomeEmailSent").value_or(false); }
    const std::vector<jev::AlertSpec>& alerts() { return jev::headless<jev::HeadlessAlerts>(platform->alerts).shown(); }
    int runtimeAsked(const std::string& path) {
        int n = 0;
        // The comparison adds 0 or 1, and an entry without a path counts as an empty one.
        for (const auto& r : server.requests()) n += r.value("path", "") == path;
        return n;
    }
};

}  // namespace

TEST(WelcomeEmail, EachReasonNotToAskIsLoggedAndNothingLeaves) {
    struct Case {
        const char* what;
        std::function<void(LettersFixture&)> arrange;
        std::string line;
    } cases[] = {
        {"JEV_TELEMETRY=0", [](LettersFixture& f) { f.setEnv("JEV_TELEMETRY", "0"); },
         "[beta] welcome email skipped: JEV_TELEMETRY=0"},
        {"reports switched off",
         [](LettersFixture& f) {
             const fs::path support = f.app->supportFiles().applicationSupportURL();
             fs::create_directories(support);
             std::ofstream(support / "health-reports-off") << "";
         },
         "[beta] welcome email skipped: health reports are off"},
        {"a custom server", [](LettersFixture& f) { f.app->models().chooseProvider("custom", "", "http://127.0.0.1:1234", "m"); },
         "[beta] welcome email skipped: not on Jev's model"},
        {"another hosted provider", [](LettersFixture& f) { f.app->models().chooseProvider("anthropic", "k", "", "m"); },
         "[beta] welcome email skipped: not on Jev's model"},
    };
    // A fresh fixture per row keeps one row's switch, such as the health-reports-off file, from
    // being the reason the next row is skipped.
    for (const auto& c : cases) {
        LettersFixture f;
        c.arrange(f);
        jev::LogCapture log;
        // Nothing pumps the loop before the checks, so the reason has to be logged within the call
        // itself.
        f.app->reports().sendWelcomeEmail();
        EXPECT_EQ(log.count(c.line), 1u) << c.what;
        // Counting the common prefix as well shows that the expected reason is the only one
        // logged.
        EXPECT_EQ(log.count("[beta] welcome email skipped"), 1u) << c.what;
        EXPECT_EQ(f.site.connections(), 0) << c.what;
    }
}

TEST(WelcomeEmail, AskedUntilTheSiteAcceptsThenNeverAgainUntilAReset) {
    LettersFixture f;
    // Picked as cursor, codex but expected in the body as codex, cursor. Array order counts in a
    // Json comparison, while the order of object keys does not.
    f.app->setup().selectSurfaces({"cursor", "codex"});
    // The first ask is answered 503 and must leave the mark unset, so that the second call asks
    // again and gets the 200 that sets it.
    f.site.script("/api/welcome", {503, 200});

    f.app->reports().sendWelcomeEmail();
    f.waitForSite("/api/welcome", 1);
    EXPECT_FALSE(f.welcomeSent());

    f.app->reports().sendWelcomeEmail();
    f.waitForSite("/api/welcome", 2);
    ASSERT_TRUE(jev::pumpMainUntil([&] { return f.welcomeSent(); }));
    const Json body = f.bodies("/api/welcome").back();
    EXPECT_EQ(body, (Json{{"to", "Ann@Example.org"},
                          {"operator_name", "Ann Lee"},
                          {"jev_name", "Jev"},
                          {"surfaces", {"codex", "cursor"}},
                          {"app_version", f.app->supportFiles().bundledAppVersion()}}));
    EXPECT_EQ(f.site.requests().back().header("User-Agent"), "JevDomo/1.0 (welcome-email)");

    // Accepted: a third call sends nothing.
    const int before = f.site.connections();
    f.app->reports().sendWelcomeEmail();
    // That nothing is sent can only be shown by waiting: a wrongly started request gets 200 ms to
    // reach the site.
    jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(f.site.connections(), before);

    // A reset wipes the mark: the next set-up asks again.
    f.app->defaults().remove("welcomeEmailSent");
    f.app->reports().sendWelcomeEmail();
    f.waitForSite("/api/welcome", 3);
}

TEST(WelcomeEmail, NoAddressWithAnAtMeansNoAsk) {
    LettersFixture f;
    f.app->setup().setAccount("", "");
    f.setEnv("JEV_ADMIN_EMAIL", "not-an-address");
    jev::LogCapture log;
    f.app->reports().sendWelcomeEmail();
    EXPECT_EQ(f.site.connections(), 0);
    // Unlike the skip reasons above, a missing address is passed over without a log line.
    EXPECT_EQ(log.count("welcome email"), 0u);

    // The .env's address stands in for the set-up's.
    f.setEnv("JEV_ADMIN_EMAIL", " owner@jev.test ");
    f.app->reports().sendWelcomeEmail();
    f.waitForSite("/api/welcome", 1);
    // The blanks around the .env value are gone, and the new value counts without rebuilding the
    // app.
    EXPECT_EQ(f.bodies("/api/welcome")[0]["to"], "owner@jev.test");
}

TEST(PostboxLetters, WhatIsNotDeliveredSaysSoAndLeavesTheDraft) {
    const std::string identity = "The letter could not be prepared for sending (missing account identity).";
    const std::string notNow = "The letter could not be delivered just now. It stays safely drafted; nothing was lost.";
    // The first two rows fail on the id before any request. The others show that delivery takes
    // both a success status and a "stored" that is the boolean true: neither the text "true" nor a
    // 500 with stored true is enough.
    struct Case {
        const char* what;
        Json letter;
        std::vector<std::pair<int, std::string>> answers;
        bool reachesSite;
        std::string alert;
        std::string logLine;  // "" for none
    } cases[] = {
        {"an id in text", {{"memory_id", "12"}, {"title", "Hi"}, {"body", "Hello"}}, {}, false, identity, ""},
        {"no id", {{"title", "Hi"}}, {}, false, identity, ""},
        {"stored false", {{"memory_id", 12}}, {{200, R"({"stored": false})"}}, true, notNow,
         "[postbox] send failed (HTTP 200); the letter stays drafted"},
        {"a reply that is not JSON", {{"memory_id", 12}}, {{200, "stored"}}, true, notNow,
         "[postbox] send failed (HTTP 200); the letter stays drafted"},
        {"stored as text", {{"memory_id", 12}}, {{200, R"({"stored": "true"})"}}, true, notNow,
         "[postbox] send failed (HTTP 200); the letter stays drafted"},
        {"a 500 that says stored", {{"memory_id", 12}}, {{500, R"({"stored": true})"}}, true, notNow,
         "[postbox] send failed (HTTP 500); the letter stays drafted"},
    };
    for (const auto& c : cases) {
        LettersFixture f;
        f.site.scriptReplies("/api/postbox", c.answers);
        jev::LogCapture log;
        f.app->reports().sendLetter(c.letter);
        ASSERT_TRUE(jev::pumpMainUntil([&] { return !f.alerts().empty(); })) << c.what;
        EXPECT_EQ(f.alerts().back().title, "Postbox") << c.what;
        EXPECT_EQ(f.alerts().back().text, c.alert) << c.what;
        EXPECT_EQ(f.site.connections() > 0, c.reachesSite) << c.what;
        // An empty logLine skips the check; it does not assert that the log stayed empty.
        if (!c.logLine.empty()) {
            EXPECT_EQ(log.count(c.logLine), 1u) << c.what;
        }
        EXPECT_FALSE(f.app->reports().postboxBusy()) << c.what;
        // Without the mark request the runtime is never told that the letter went out, which is
        // what leaves it a draft.
        EXPECT_EQ(f.runtimeAsked("/postbox/mark-sent"), 0) << c.what;
    }
}

TEST(PostboxLetters, AStoredLetterIsMarkedSentOnTheRuntime) {
    LettersFixture f;
    // A 201 counts as delivered just like a 200, as long as stored is true.
    f.site.scriptReplies("/api/postbox", {{201, R"({"stored": true})"}});
    jev::LogCapture log;
    // Only the id is required: the missing title and body go out as empty strings, as the body
    // check below shows.
    f.app->reports().sendLetter(Json{{"memory_id", 12}});
    // The flag is up as soon as the call returns, before the main loop has run, and is down again
    // once the runtime has the mark request.
    EXPECT_TRUE(f.app->reports().postboxBusy());
    ASSERT_TRUE(jev::pumpMainUntil([&] { return f.runtimeAsked("/postbox/mark-sent") == 1; }));
    EXPECT_FALSE(f.app->reports().postboxBusy());
    EXPECT_EQ(log.count("[postbox] letter 12 delivered to home"), 1u);
    // The runtime has no draft 12: its refusal of the mark is not the operator's concern.
    jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(f.alerts().empty());

    const auto sent = f.bodies("/api/postbox");
    // This has to stop the test on a wrong count, because sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Json{{"action", "send"},
                             {"email", "Ann@Example.org"},
                             {"jev_name", "Jev"},
                             {"title", ""},
                             {"body", ""},
                             {"operator_blessed", true},
                             {"app_version", f.app->supportFiles().bundledAppVersion()}}));
    // The postbox names the app's version in its agent, where the welcome e-mail has a fixed 1.0.
    EXPECT_EQ(f.site.requests()[0].header("User-Agent"),
              "JevDomo/" + f.app->supportFiles().bundledAppVersion() + " (postbox)");
}

TEST(PostboxLetters, LocalOnlyKeepsTheLetterInWithItsOwnAlert) {
    // Set ahead of the fixture, so the switch is already on while the app is being built.
    ScopedEnv localOnly{"JEV_LOCAL_ONLY", "1"};
    LettersFixture f;
    // Local only lets reports reach a site on this computer: the refusal needs a public one.
    ScopedEnv publicSite{"JEV_DOMO_PRODUCT_SITE_URL", "https://reports.jev.app"};
    f.app->reports().sendLetter(Json{{"memory_id", 12}, {"title", "Hi"}, {"body", "Hello"}});
    ASSERT_TRUE(jev::pumpMainUntil([&] { return !f.alerts().empty(); }));
    EXPECT_EQ(f.alerts().back().text,
              "Local only is on, so the letter was not sent. Turn Local only off in Settings to send it.");
    EXPECT_FALSE(f.app->reports().postboxBusy());
    EXPECT_EQ(f.site.connections(), 0);
}
