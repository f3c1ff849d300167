// The resident sign-in against the real runtime server: the ladder (token exchange, then password), its
// retries on the manual clock, the failure reasons and log lines, the freshness probe, and the hand-over of
// the session to a web view through its cookie manager.
#include <gtest/gtest.h>

#include "api_test_util.h"
#include "app/features/setup_api.h"
#include "app/log.h"
#include "platform/headless/headless.h"
#include "platform/web_view.h"
#include "platform/windows.h"

using jev::Json;
using jev::JevDomoApp;
using jev::test::RuntimeServer;
using jev::test::ServerApp;
using namespace std::chrono_literals;

namespace {

// Compared in full with the stored reason and as part of the log lines, so a change of wording
// must be made here too.
const char* kRejected = "the engine rejected the app's stored password (was it changed in the web UI?)";

// One sign-in report: its value and whether it came on the main thread.
struct Report {
    std::optional<bool> value;
    bool onMain = false;
    // Shows a callback that is called twice, which `value` alone would hide.
    int count = 0;
    // The callback keeps `this`, so a Report must stay in place and outlive the sign-in it was
    // given to.
    std::function<void(bool)> callback() {
        return [this](bool ok) {
            ++count;
            onMain = jev::isMainThread();
            value = ok;
        };
    }
    bool wait(std::chrono::milliseconds limit = 30s) {
        return jev::pumpMainUntil([&] { return value.has_value(); }, limit);
    }
};

// Stepping the manual clock over one retry delay. A failed reply can be handled while advance() still stands at
// the due time of the timer that sent it (when it comes back before advance() returns), so the next delay may
// count from there: the clock goes only `kPast` beyond a due time, less than the `kBefore` that the check
// "nothing is sent yet" stops short of the next one.
constexpr double kBefore = 0.05;
constexpr double kPast = 0.01;

// Waits until the log holds `fragment` (the reply of a request arrived and was handled on the main thread).
bool waitForLog(const jev::LogCapture& log, const std::string& fragment, std::chrono::milliseconds limit = 20s) {
    // The whole captured log is searched, so a line written earlier ends the wait at once. Callers
    // that wait for repeated failures therefore put the attempt number into the fragment.
    return jev::pumpMainUntil([&] { return log.contains(fragment); }, limit);
}

}  // namespace

TEST(ResidentSession, ATokenIsExchangedForASessionWhichIsThenProbed) {
    ServerApp s;
    auto& app = s.app();
    app.supportFiles().setMcpToken(s.server.issueOwnerKey(s.server.login()));
    // Planted so that the check below shows a successful sign-in clearing an older reason.
    app.session().noteAuthFailure("an earlier failure");
    // Cleared only after the key was issued, so that the counts below take in the sign-in alone.
    s.server.control({{"clear_requests", true}});
    Report report;
    app.session().ensureFreshResidentSession(report.callback());
    ASSERT_TRUE(report.wait());
    EXPECT_EQ(report.value, true);
    EXPECT_TRUE(report.onMain);
    EXPECT_EQ(report.count, 1);
    EXPECT_FALSE(app.session().lastAuthFailureReason().has_value());
    ASSERT_TRUE(app.session().sessionCookieHeader().has_value());
    EXPECT_EQ(jev::test::requestsTo(s.server, "/auth/session-from-key").size(), 1u);
    // This one request is the probe of the new session.
    EXPECT_EQ(jev::test::requestsTo(s.server, "/jev/state").size(), 1u);
    EXPECT_TRUE(jev::test::requestsTo(s.server, "/auth/login").empty());
}

TEST(ResidentSession, ARefusedExchangeFallsBackToThePasswordAtOnce) {
    // These statuses are final for the exchange: one request, no numbered attempt, then the
    // password. A 500 is retried instead, as the next test shows.
    for (int status : {401, 403, 404, 405, 422}) {
        ServerApp s;
        auto& app = s.app();
        app.supportFiles().setMcpToken("some-token");
        s.server.control({{"faults", Json::array({{{"path", "/auth/session-from-key"}, {"status", status}}})}});
        jev::LogCapture log;
        Report report;
        app.session().ensureFreshResidentSession(report.callback());
        // The manual clock is not moved in this test, so a report can come only if no retry delay
        // stands before the password sign-in.
        ASSERT_TRUE(report.wait()) << status;
        EXPECT_EQ(report.value, true) << status;
        EXPECT_TRUE(log.contains("[compact-auth] session exchange failed (HTTP " + std::to_string(status) +
                                 " from /auth/session-from-key: "))
            << status;
        EXPECT_TRUE(log.contains("); falling back to password login"));
        EXPECT_FALSE(log.contains("session exchange attempt")) << status;
        EXPECT_EQ(jev::test::requestsTo(s.server, "/auth/session-from-key").size(), 1u);
        EXPECT_EQ(jev::test::requestsTo(s.server, "/auth/login").size(), 1u);
    }
}

TEST(ResidentSession, AFailingExchangeIsRetriedOnTheClockThenFallsBack) {
    ServerApp s;
    auto& app = s.app();
    app.supportFiles().setMcpToken(s.server.issueOwnerKey(s.server.login()));
    // Four faults cover the first attempt and its three retries. The key itself is good, so a
    // fifth exchange would succeed and the count of password sign-ins below would be 0.
    s.server.control({{"clear_requests", true},
                      {"faults", Json::array({{{"path", "/auth/session-from-key"}, {"status", 500}, {"times", 4}}})}});
    jev::LogCapture log;
    Report report;
    app.session().ensureFreshResidentSession(report.callback());

    const double delays[] = {0.6, 1.8, 4.0};
    // Written out because std::to_string(0.6) gives "0.600000", not the form in the log.
    const char* shown[] = {"0.6", "1.8", "4.0"};
    for (int i = 0; i < 3; ++i) {
        const std::string line = "[compact-auth] session exchange attempt " + std::to_string(i + 1) +
                                 " failed (HTTP 500 from /auth/session-from-key: ";
        // The clock may move only after the failure was handled. Time advanced while the reply is
        // still under way would be spent before the retry timer is set, and the retry would then
        // come later than the test expects.
        ASSERT_TRUE(waitForLog(log, line)) << i;
        EXPECT_TRUE(log.contains("); retrying in " + std::string(shown[i]) + "s"));
        // Nothing is sent again before the delay is over.
        s.server.control({{"clear_requests", true}});
        s.fixture.scheduler.advance(delays[i] - kBefore);
        EXPECT_TRUE(jev::test::requestsTo(s.server, "/auth/session-from-key").empty()) << i;
        s.fixture.scheduler.advance(kBefore + kPast);
    }
    // The fourth failure starts no further delay: the password is tried without another step of
    // the clock, and the log line has the final form without an attempt number.
    ASSERT_TRUE(report.wait());
    EXPECT_EQ(report.value, true);
    EXPECT_TRUE(log.contains("[compact-auth] session exchange failed (HTTP 500 from /auth/session-from-key: "));
    EXPECT_FALSE(log.contains("session exchange attempt 4"));
    EXPECT_EQ(jev::test::requestsTo(s.server, "/auth/login").size(), 1u);
    EXPECT_FALSE(app.session().lastAuthFailureReason().has_value());
}

TEST(ResidentSession, AnExchangeWithoutACookieFallsBackToThePassword) {
    ServerApp s;
    auto& app = s.app();
    app.supportFiles().setMcpToken("any");
    // Status 200 alone is not a sign-in: without the cookie the exchange counts as failed, and it
    // falls back without a retry delay.
    s.server.control({{"faults", Json::array({{{"path", "/auth/session-from-key"}, {"status", 200}, {"body", "{}"}}})}});
    jev::LogCapture log;
    Report report;
    app.session().ensureFreshResidentSession(report.callback());
    ASSERT_TRUE(report.wait());
    EXPECT_EQ(report.value, true);
    EXPECT_TRUE(log.contains("[compact-auth] session exchange succeeded but carried no jev_session cookie; "
                             "falling back to password login"));
}

TEST(ResidentSession, WithoutAnyCredentialsNothingIsSentAndTheReasonIsSet) {
    RuntimeServer::Options options;
    options.writeAdmin = false;
    ServerApp s(options);
    auto& app = s.app();
    // An address of blanks counts as missing, so the password beside it is of no use. With
    // `writeAdmin` off, no other account can step in.
    app.setup().setAccount("  ", "secret");
    s.server.control({{"clear_requests", true}});
    jev::LogCapture log;
    Report report;
    app.session().ensureFreshResidentSession(report.callback());
    ASSERT_TRUE(report.wait());
    EXPECT_EQ(report.value, false);
    EXPECT_TRUE(report.onMain);
    EXPECT_EQ(app.session().lastAuthFailureReason(), "the app has no stored account credentials");
    EXPECT_TRUE(log.contains("[compact-auth] no admin credentials stored; cannot log in"));
    // Not even the probe may go out, since there is no session to probe.
    EXPECT_TRUE(s.server.requests().empty());
}

TEST(ResidentSession, ARejectedPasswordIsTriedFourTimesAndExplained) {
    ServerApp s;
    auto& app = s.app();
    app.setup().setAccount(s.server.adminEmail(), "not the password");
    jev::LogCapture log;
    Report report;
    app.session().ensureFreshResidentSession(report.callback());
    const double delays[] = {0.6, 1.8, 4.0};
    const char* shown[] = {"0.6", "1.8", "4.0"};
    // Added up by hand because each round clears the server's request list: one request in each of
    // three rounds and one after the last delay make 4.
    std::size_t sent = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitForLog(log, "[compact-auth] login attempt " + std::to_string(i + 1) + " failed (" +
                                        kRejected + "); retrying in " + shown[i] + "s"))
            << i;
        // The reason can already be read between attempts, while the sign-in has not reported yet.
        EXPECT_EQ(app.session().lastAuthFailureReason(), kRejected);
        EXPECT_FALSE(report.value.has_value());
        // Must come before the list is cleared below, or this round's request would be lost from
        // the sum.
        sent += jev::test::requestsTo(s.server, "/auth/login").size();
        // Nothing is sent again before the delay is over.
        s.server.control({{"clear_requests", true}});
        s.fixture.scheduler.advance(delays[i] - kBefore);
        EXPECT_TRUE(jev::test::requestsTo(s.server, "/auth/login").empty()) << i;
        s.fixture.scheduler.advance(kBefore + kPast);
    }
    ASSERT_TRUE(report.wait());
    EXPECT_EQ(report.value, false);
    EXPECT_TRUE(log.contains(std::string("[compact-auth] login failed after 4 attempts: ") + kRejected));
    EXPECT_EQ(app.session().lastAuthFailureReason(), kRejected);
    sent += jev::test::requestsTo(s.server, "/auth/login").size();
    EXPECT_EQ(sent, 4u);
    // No timer is left behind that could start a fifth attempt.
    EXPECT_EQ(s.fixture.scheduler.pendingCount(), 0u);
}

TEST(ResidentSession, OtherPasswordFailuresGiveTheirOwnReason) {
    struct Case {
        Json control;
        // Holds the complete reason, not just its beginning: it is compared for equality below and
        // must fill the brackets in the log line.
        std::string reasonPrefix;
    } cases[] = {
        {{{"faults", Json::array({{{"path", "/auth/login"}, {"status", 500}, {"body", "engine trouble"}, {"times", 1}}})}},
         "HTTP 500 from /auth/login: engine trouble"},
        {{{"login_without_cookie", true}}, "the sign-in succeeded but the response carried no jev_session cookie"},
    };
    for (const auto& c : cases) {
        ServerApp s;
        auto& app = s.app();
        s.server.control(c.control);
        jev::LogCapture log;
        Report report;
        app.session().ensureFreshResidentSession(report.callback());
        ASSERT_TRUE(waitForLog(log, "[compact-auth] login attempt 1 failed (" + c.reasonPrefix + "); retrying in 0.6s"))
            << c.control.dump();
        EXPECT_EQ(app.session().lastAuthFailureReason(), c.reasonPrefix);
        // The next attempt (after 0.6 s) may succeed; a success clears the reason.
        s.server.control({{"reset", true}});
        // Only one retry is driven here, so stopping exactly at its due time is enough and no step
        // beyond it is needed.
        s.fixture.scheduler.advance(0.6);
        ASSERT_TRUE(report.wait());
        EXPECT_EQ(report.value, true);
        EXPECT_FALSE(app.session().lastAuthFailureReason().has_value());
    }
}

TEST(ResidentSession, TheAccountIsTakenTrimmedFromSetupBeforeTheEnv) {
    ServerApp s;
    auto& app = s.app();
    // The application's own .env names only the port, so only the set-up values can sign in.
    s.fixture.stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(s.server.apiPort()) + "\n");
    app.supportFiles().setDeployDir(s.fixture.deploy());
    // The address and password are wrapped in newlines, tabs and spaces; the single sign-in
    // request below shows that the trimmed values were accepted the first time.
    app.setup().setAccount("\n " + s.server.adminEmail() + "\t", "  " + s.server.adminPassword() + " \n");
    EXPECT_EQ(app.session().adminPassword(), s.server.adminPassword());
    Report report;
    app.session().ensureFreshResidentSession(report.callback());
    ASSERT_TRUE(report.wait());
    EXPECT_EQ(report.value, true);
    EXPECT_EQ(jev::test::requestsTo(s.server, "/auth/login").size(), 1u);
}

TEST(ResidentSession, PasswordComesFromTheEnvWhenSetupHasNone) {
    jev::test::AppFixture f;
    auto& app = f.make();
    f.stageDeploy("JEV_ADMIN_PASSWORD=\"from env\"\n");
    app.supportFiles().setDeployDir(f.deploy());
    // The address is handed back as it was, so only the password changes. Its blanks count as
    // none, which lets the env's value through, without the quotes around it.
    app.setup().setAccount(app.setup().session().adminAccountEmail, " \n");
    EXPECT_EQ(app.session().adminPassword(), "from env");
    // The env is written again without another setDeployDir(), so the password has to be read anew
    // when asked for. An empty value gives no password rather than an empty one.
    f.stageDeploy("JEV_ADMIN_PASSWORD=\n");
    EXPECT_EQ(app.session().adminPassword(), std::nullopt);
}

TEST(ResidentSession, AHeldCookieIsKeptUnlessTheProbeSaysItIsLost) {
    struct Case {
        std::optional<int> probeStatus;  // none: the real answer
        bool validCookie;
        // Only 401 and 403 say that the session is lost. A 404 or 500 tells nothing about the
        // cookie, so dropping it then would cost a needless sign-in.
        bool signsInAgain;
    } cases[] = {
        {std::nullopt, true, false},
        {500, true, false},
        {404, true, false},
        {403, true, true},
        {std::nullopt, false, true},  // the server answers 401 for a cookie it does not know
    };
    for (const auto& c : cases) {
        ServerApp s;
        auto& app = s.app();
        // The valid cookie comes from a sign-in of its own, made before the request list is
        // cleared, so it is not counted below.
        const std::string held = c.validCookie ? s.server.login() : "jev_session=forgotten";
        app.session().setSessionCookieHeader(held);
        Json control = {{"clear_requests", true}};
        if (c.probeStatus) control["faults"] = Json::array({{{"path", "/jev/state"}, {"status", *c.probeStatus}}});
        s.server.control(control);
        Report report;
        app.session().ensureFreshResidentSession(report.callback());
        ASSERT_TRUE(report.wait());
        // True in every row, so whether the cookie was kept or replaced shows only in the sign-in
        // count and the header.
        EXPECT_EQ(report.value, true);
        EXPECT_EQ(jev::test::requestsTo(s.server, "/auth/login").size(), c.signsInAgain ? 1u : 0u)
            << c.probeStatus.value_or(0);
        if (c.signsInAgain)
            EXPECT_NE(app.session().sessionCookieHeader(), held);
        else
            EXPECT_EQ(app.session().sessionCookieHeader(), held);
    }
}

TEST(ResidentSession, AForcedSignInDropsTheCookieFirst) {
    RuntimeServer::Options options;
    // With no account to sign in with, nothing can replace the old cookie, so its absence at the
    // end shows that it was dropped.
    options.writeAdmin = false;
    ServerApp s(options);
    auto& app = s.app();
    app.session().setSessionCookieHeader("jev_session=old");
    Report report;
    app.session().ensureResidentSession(true, report.callback());
    ASSERT_TRUE(report.wait());
    EXPECT_EQ(report.value, false);
    EXPECT_FALSE(app.session().sessionCookieHeader().has_value());
}

namespace {

struct ViewFixture {
    jev::test::AppFixture f;
    // Declared after `f`, so it is destroyed first, while the platform that created it still
    // exists. `view` is a borrowed pointer and is not deleted here.
    std::unique_ptr<jev::MainWindow> window;
    jev::HeadlessWebView* view = nullptr;
    ViewFixture() {
        f.make();
        window = f.platform->windows->createMainWindow(jev::MainWindowSpec{"Jev"});
        // The cast gives access to what the headless view records, such as its cookies and
        // scripts.
        view = dynamic_cast<jev::HeadlessWebView*>(&window->createWebView(jev::WebViewOptions{}));
        // The bridge's own script must survive every session hand-over.
        view->addUserScript(jev::UserScript{"bridge", "window.bridge = 1;", true, true});
    }
};

}  // namespace

TEST(ResidentSession, TheSessionReachesTheWebViewOnlyAsAnHttpOnlyCookie) {
    ViewFixture v;
    // The value holds a quote, a second `=` and a backslash. Only the first `=` separates name
    // from value, and the rest must reach the cookie unchanged, without any script escaping.
    v.f.app->session().setSessionCookieHeader("jev_session=it's=a\\value");
    v.f.app->session().installSessionAuthScript(v.view);
    ASSERT_EQ(v.view->cookies().size(), 1u);
    const auto& c = v.view->cookies()[0];
    EXPECT_EQ(c.name, "jev_session");
    EXPECT_EQ(c.value, "it's=a\\value");
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.path, "/");
    EXPECT_TRUE(c.httpOnly);
    ASSERT_EQ(v.view->userScripts().size(), 1u);
    EXPECT_EQ(v.view->userScripts()[0].id, "bridge");
    // No script was run either, so the session value is not handed to the page's code.
    EXPECT_TRUE(v.view->scripts().empty());
}

TEST(ResidentSession, WithoutAUsableCookieNothingIsHandedOver) {
    // No cookie at all and a header without `=` are treated alike, as there is no name and value
    // to hand over.
    for (std::optional<std::string> cookie : {std::optional<std::string>(), std::optional<std::string>("no-equals")}) {
        ViewFixture v;
        v.f.app->session().setSessionCookieHeader(cookie);
        jev::LogCapture log;
        v.f.app->session().installSessionAuthScript(v.view);
        EXPECT_TRUE(log.contains("[compact-auth] no resident session cookie to inject; app login likely failed"));
        EXPECT_TRUE(v.view->cookies().empty());
        ASSERT_EQ(v.view->userScripts().size(), 1u);
        EXPECT_EQ(v.view->userScripts()[0].id, "bridge");

        bool ran = false;
        v.f.app->session().injectSessionCookieIntoWebView(v.view, [&] { ran = true; });
        // Checked without pumping the main loop. The continuation must run even when there is
        // nothing to inject, or a caller waiting for it would never go on.
        EXPECT_TRUE(ran);  // at once
        EXPECT_TRUE(v.view->cookies().empty());
    }
    jev::test::AppFixture f;
    f.make().session().installSessionAuthScript(nullptr);
    bool ran = false;
    // The cookie is usable here, so the missing view is the only reason to skip the hand-over.
    f.app->session().setSessionCookieHeader("jev_session=x");
    f.app->session().injectSessionCookieIntoWebView(nullptr, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(ResidentSession, TheCookieIsInPlaceBeforeTheContinuationRuns) {
    ViewFixture v;
    v.f.app->session().setSessionCookieHeader("jev_session=abc");
    bool ran = false;
    std::size_t cookiesWhenRun = 0;
    v.f.app->session().injectSessionCookieIntoWebView(v.view, [&] {
        ran = true;
        // Counted inside the continuation: a count taken after the wait could not show a cookie
        // that was set too late.
        cookiesWhenRun = v.view->cookies().size();
    });
    ASSERT_TRUE(jev::pumpMainUntil([&] { return ran; }));
    EXPECT_EQ(cookiesWhenRun, 1u);
    EXPECT_TRUE(v.view->cookies()[0].httpOnly);
    EXPECT_EQ(v.view->cookies()[0].value, "abc");
}

TEST(ResidentSession, TheWebUIAddressCarriesTheEncodedToken) {
    struct Case {
        // None means that no deploy folder is set, which gives port 8111, as does an env that
        // names no port.
        std::optional<std::string> env;
        std::string expected;
    } cases[] = {
        {std::nullopt, "http://127.0.0.1:8111/ui/"},
        {std::string("JEV_DOMO_API_PORT=9001\n"), "http://127.0.0.1:9001/ui/"},
        {std::string("JEV_DOMO_API_PORT=9001\nJEV_UI_TOKEN=\n"), "http://127.0.0.1:9001/ui/"},
        {std::string("JEV_DOMO_API_PORT=9001\nJEV_UI_TOKEN=abc_DEF-9\n"), "http://127.0.0.1:9001/ui/?uit=abc_DEF-9"},
        {std::string("JEV_UI_TOKEN=\"a&b#c d\"\n"), "http://127.0.0.1:8111/ui/?uit=a%26b%23c%20d"},
    };
    for (const auto& c : cases) {
        jev::test::AppFixture f;
        auto& app = f.make();
        if (c.env) {
            f.stageDeploy(*c.env);
            app.supportFiles().setDeployDir(f.deploy());
        }
        // An empty token adds no `uit` at all. In `a&b#c d` a raw `&` would end the value and a
        // raw `#` would start the fragment, so it is sent as `a%26b%23c%20d`.
        EXPECT_EQ(app.api().uiURL(), c.expected) << c.env.value_or("(no deploy)");
    }
}
