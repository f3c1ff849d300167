// The page-message bridge: the trust rule, the route table's dispatch and fallbacks, the answer channel, the
// text zoom steps and the small actions the bridge carries out itself.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "app/features/runtime_api.h"
#include "app/features/restore_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "platform/fake/fakes.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "shell/page_utilities.h"
#include "app/route_table.h"
#include "shell/shell.h"
#include "shell/text_zoom.h"
#include "bridge_fixture.h"
#include "support/foreign_listener.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using jev::ScriptMessage;
using jev::test::AppFixture;
using jev::test::ScopedEnv;

namespace {
using jev::test::BridgeFixture;
ScriptMessage message(const Json& body, bool mainFrame = true, const std::string& protocol = "file",
                      const std::string& host = "", int port = 0) {
    return jev::test::pageMessage(body, mainFrame, protocol, host, port);
}
}  // namespace

TEST(Bridge, TrustRuleTable) {
    struct Row {
        bool mainFrame;
        const char* protocol;
        const char* host;
        int port;
        const char* apiPort;
        bool trusted;
        std::optional<uid_t> heldBy = std::nullopt;  // another user's program listening on the API port
    } rows[] = {
        {true, "file", "", 0, "8111", true},
        {true, "", "", 0, "8111", true},
        {true, "FILE", "", 0, "8111", true},
        {false, "file", "", 0, "8111", false},  // a child frame of the app's own page
        {true, "http", "127.0.0.1", 8111, "8111", true},
        {true, "HTTP", "localhost", 8111, "8111", true},
        {true, "http", "127.0.0.1", 8112, "8111", false},   // the port in .env moved on
        {true, "http", "127.0.0.1", 9000, "9000", true},
        {true, "https", "127.0.0.1", 8111, "8111", false},
        {true, "http", "LOCALHOST", 8111, "8111", false},   // hosts are compared as given
        {true, "http", "127.0.0.2", 8111, "8111", false},
        {true, "http", "[::1]", 8111, "8111", false},
        {true, "http", "example.com", 8111, "8111", false},
        {true, "data", "", 0, "8111", false},
        {false, "http", "127.0.0.1", 8111, "8111", false},
        {true, "http", "127.0.0.1", 8111, "", false},
        // While another user's program holds the API port, a page of the runtime's origin may be that program's;
        // the application's own pages stay trusted.
        {true, "http", "127.0.0.1", 8111, "8111", false, 65534},
        {true, "http", "localhost", 8111, "8111", false, 0},
        {true, "file", "", 0, "8111", true, 65534},
        {true, "", "", 0, "8111", true, 65534},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.protocol) + "://" + r.host + ":" + std::to_string(r.port) + " main=" +
                     (r.mainFrame ? "1" : "0") + " api=" + r.apiPort +
                     (r.heldBy ? " held by " + std::to_string(*r.heldBy) : ""));
        EXPECT_EQ(jev::frameIsTrusted(message(Json::object(), r.mainFrame, r.protocol, r.host, r.port), r.apiPort,
                                      r.heldBy),
                  r.trusted);
    }
}

// The one real check: a page of the runtime's origin is not obeyed, neither its messages nor its links, while a
// program of another user listens on the API port, and is obeyed again once that program has gone (the port is
// asked about afresh for every message).
TEST(Bridge, TheRuntimesPageIsNotObeyedWhileAnotherUsersProgramHoldsItsPort) {
    JEV_SKIP_WITHOUT_FOREIGN_LISTENER();
    auto listener = std::make_unique<jev::test::ForeignListener>();
    ASSERT_GT(listener->port(), 0);
    const int port = listener->port();
    BridgeFixture f("JEV_DOMO_API_PORT=" + std::to_string(port) + "\n");
    const ScriptMessage fromRuntime = message(Json{{"action", "log"}, {"text", "hello"}}, true, "http", "127.0.0.1", port);
    const std::string origin = "(mainFrame=true origin=http://127.0.0.1:" + std::to_string(port) +
                               "): the port is held by another user (uid " + std::to_string(listener->uid()) + ")";
    {
        jev::LogCapture log;
        f.postMessage(fromRuntime);
        f.shell->bridge().followLink("jevdomo://start-fresh", fromRuntime);
        EXPECT_FALSE(log.contains("[page] hello"));
        EXPECT_TRUE(log.contains("[bridge] refused a message from an untrusted frame " + origin));
        EXPECT_TRUE(log.contains("[bridge] refused a link from an untrusted frame " + origin));
    }
    listener.reset();
    jev::LogCapture log;
    f.postMessage(fromRuntime);
    EXPECT_TRUE(log.contains("[page] hello"));
}

TEST(Bridge, RouteTableRefusesADuplicateNameAndDropsNamesNoRowHas) {
    jev::RouteTable table;
    std::vector<std::string> ran;
    jev::LogCapture log;
    EXPECT_TRUE(table.add({"log", jev::RouteTrust::trustedPage, [&](const jev::PageCall&) { ran.push_back("first"); }}));
    EXPECT_FALSE(table.add({"log", jev::RouteTrust::trustedPage, [&](const jev::PageCall&) { ran.push_back("second"); }}));
    EXPECT_TRUE(log.contains("[bridge] refused a second route named log"));
    // A second name among shared ones is refused alone; the others are added.
    EXPECT_FALSE(table.add({"introduce", "log"}, jev::RouteTrust::trustedPage,
                           [&](const jev::PageCall& call) { ran.push_back("shared " + call.action); }));
    EXPECT_TRUE(table.add({"jevdomo://reset", jev::RouteTrust::trustedPageLink, [&](const jev::PageCall&) { ran.push_back("link"); }}));

    const Json body = Json::object();
    auto run = [&](const std::string& action, jev::RouteTrust via = jev::RouteTrust::trustedPage) {
        return table.dispatch(jev::PageCall{action, body, via});
    };
    EXPECT_TRUE(run("log"));
    EXPECT_TRUE(run("introduce"));
    EXPECT_FALSE(run("LOG"));
    EXPECT_FALSE(run("jevKeyStart"));
    // A row runs only for calls of its own road.
    EXPECT_FALSE(run("jevdomo://reset"));
    EXPECT_FALSE(run("jevdomo://reset", jev::RouteTrust::openedLink));
    EXPECT_TRUE(run("jevdomo://reset", jev::RouteTrust::trustedPageLink));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "shared introduce", "link"}));
}

TEST(Bridge, RefusesUntrustedFramesWithOneLogLine) {
    BridgeFixture f("JEV_DOMO_API_PORT=8123\n");
    const Json body{{"action", "log"}, {"text", "hello"}};
    struct Case {
        ScriptMessage m;
        const char* line;
    } cases[] = {
        {message(body, false, "file", "", 0), "(mainFrame=false origin=file://:0)"},
        {message(body, true, "http", "127.0.0.1", 8111), "(mainFrame=true origin=http://127.0.0.1:8111)"},
        {message(body, true, "https", "localhost", 8123), "(mainFrame=true origin=https://localhost:8123)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        jev::LogCapture log;
        ASSERT_TRUE(f.postMessage(c.m));
        EXPECT_EQ(log.count("[bridge] refused a message from an untrusted frame "), 1u);
        EXPECT_TRUE(log.contains(std::string("[bridge] refused a message from an untrusted frame ") + c.line));
        EXPECT_FALSE(log.contains("[page] hello"));
    }
    // The runtime's UI on the port .env names is heard.
    jev::LogCapture log;
    f.postMessage(message(body, true, "http", "127.0.0.1", 8123));
    EXPECT_TRUE(log.contains("[page] hello"));
}

TEST(Bridge, MalformedMessagesAndOtherHandlersAreDroppedSilently) {
    BridgeFixture f;
    jev::LogCapture log;
    const std::size_t scripts = f.view().scripts().size();  // the window's own, when it became active
    ScriptMessage other = message(Json{{"action", "log"}, {"text", "x"}});
    other.handler = "ask";
    f.shell->bridge().receive(other);
    ScriptMessage notJson = message(Json::object());
    notJson.bodyJson = "{not json";
    f.postMessage(notJson);
    f.post(Json::object());
    f.post(Json{{"action", 7}});
    f.post(Json::array({"log"}));
    f.post(Json("log"));
    f.post(Json{{"action", "noSuchAction"}});
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    EXPECT_EQ(f.view().scripts().size(), scripts);
}

TEST(Bridge, TextZoomSteps) {
    struct Row {
        double current;
        int steps;
        double expected;
    } rows[] = {
        {1.0, 1, 1.1},  {1.1, 1, 1.25}, {1.0, -1, 1.0}, {1.8, 1, 1.8},  {1.3, 1, 1.4},
        {1.3, -1, 1.1}, {3.0, -1, 1.6}, {0.0, 1, 1.1},  {-2.0, 1, 1.1}, {1.175, 0, 1.1},  // a tie keeps the lower step
        {1.6, 5, 1.8},  {1.4, -9, 1.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.current) + " by " + std::to_string(r.steps));
        EXPECT_DOUBLE_EQ(jev::zoomAfterSteps(r.current, r.steps), r.expected);
    }
}

TEST(Bridge, ViewMenuZoomsThePageAndRemembersIt) {
    BridgeFixture f;
    auto& host = dynamic_cast<jev::HeadlessAppHost&>(*f.platform->host);
    host.setMainMenu(jev::Launch::mainMenu());
    auto choose = [&](const char* row) {
        ASSERT_TRUE(host.chooseMenuItem(row)) << row;
        jev::pumpMainPending();
    };
    choose("zoomTextOut");
    EXPECT_DOUBLE_EQ(f.defaults->number("jevLanternTextZoom").value_or(0), 1.0);
    choose("zoomTextIn");
    ASSERT_TRUE(host.pressAccelerator("<Ctrl>plus"));  // the View menu's "Bigger Text" key
    jev::pumpMainPending();
    EXPECT_DOUBLE_EQ(f.defaults->number("jevLanternTextZoom").value_or(0), 1.25);
    EXPECT_DOUBLE_EQ(f.view().zoom(), 1.25);
    choose("zoomTextReset");
    EXPECT_DOUBLE_EQ(f.defaults->number("jevLanternTextZoom").value_or(0), 1.0);
    EXPECT_DOUBLE_EQ(f.view().zoom(), 1.0);
    // The platform keeps one menu handler: Quit reaches the operator's quit through the same one as the zoom.
    ASSERT_TRUE(host.pressAccelerator("<Ctrl>q"));
    jev::pumpMainPending();
    EXPECT_TRUE(f.app->runtime().status().operatorAskedToQuit);
}
