// Reconnect after an update: the unfinished list and the callouts as tables over manifests, and the service's
// row, menu action and page answers in the headless shell with the manual clock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "support/app_fixture.h"
#include "surfaces/reconnect_rules.h"
#include "surfaces/surfaces.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
namespace RR = ReconnectRules;

// Receipt rules of the simplest kind, so that these tables show this logic alone.
RR::ReceiptRules simpleRules() {
    // A null receipt matches nothing, and an absent field reads as an empty string, so an empty
    // receipt object does not match a real version. The helper is captured by value below because
    // the rules outlive this function.
    auto is = [](const Json* r, const std::string& v, const std::string& p, const char* status) {
        return r && r->value("version", "") == v && r->value("persona", "") == p && r->value("status", "") == status;
    };
    RR::ReceiptRules rules;
    rules.complete = [is](const Json* r, const std::string& v, const std::string& p) { return is(r, v, p, "complete"); };
    // "unconfirmed" is settled but not complete: nothing is left to do for it, yet it does not
    // count as a proven reconnect.
    rules.settled = [is](const Json* r, const std::string& v, const std::string& p) {
        return is(r, v, p, "complete") || is(r, v, p, "unconfirmed");
    };
    // The words spell out the arguments, so an expected message shows what the caller passed:
    // detail "denied", name "Night Owl" and no app give "failed(denied,Night Owl,-)".
    rules.failureWords = [](const std::string& detail, const std::string& name, const std::optional<std::string>& app) {
        return "failed(" + detail + "," + name + "," + app.value_or("-") + ")";
    };
    return rules;
}

// The three fixed fields are set last, so they win over the same keys in extra, which is there for
// additions such as "detail" or "manual_action".
Json receipt(const std::string& version, const std::string& status, Json extra = Json::object()) {
    extra["version"] = version;
    extra["persona"] = "jev";
    extra["status"] = status;
    return extra;
}

// Each receipt's id is also recorded as a connected surface, so no receipt in these tables belongs
// to a tool that is not connected.
Json manifestWith(const Json& receipts) {
    Json m = {{"surfaces", Json::object()}, {"guidanceReceipts", receipts}};
    for (const auto& [id, r] : receipts.items()) m["surfaces"][id] = {{"server_name", "jev"}};
    return m;
}

// With version 2.0, cursor and vscode have current receipts that are not settled and are listed
// both times. Gemini is settled by "unconfirmed" and is listed neither time. Codex at 1.0 and qwen
// with an empty receipt depend on whether the pass has run.
TEST(ReconnectRules, UnfinishedBeforeAndAfterThePass) {
    const Json m = manifestWith({{"codex", receipt("1.0", "failed")},
                                 {"cursor", receipt("2.0", "failed")},
                                 {"gemini", receipt("2.0", "unconfirmed")},
                                 {"vscode", receipt("2.0", "pending-protected-access")},
                                 {"qwen", Json::object()}});
    // Before a pass, an older receipt means the refresh is still to come.
    EXPECT_EQ(RR::unfinishedSurfaces(m, "2.0", "jev", false, simpleRules()),
              (std::vector<std::string>{"cursor", "vscode"}));
    // After the pass a receipt that is old or has no version can no longer be waiting for its
    // refresh, so codex and qwen join the list. The names come out in alphabetical order, not in
    // order of urgency.
    EXPECT_EQ(RR::unfinishedSurfaces(m, "2.0", "jev", true, simpleRules()),
              (std::vector<std::string>{"codex", "cursor", "qwen", "vscode"}));
}

TEST(ReconnectRules, CalloutsSayNeededFailedOrDone) {
    // Each row isolates one case. Codex (tried) and cursor (asked) are complete and give "done",
    // while opencode is complete but neither, so it gives nothing. Gemini failed after a try and
    // gives "failed", while vscode failed without one and gives "needed". Qwen is settled without
    // being complete and gives no callout.
    const Json m = manifestWith({
        {"codex", receipt("2.0", "complete")},
        {"cursor", receipt("2.0", "complete", {{"manual_action", "  Restart Cursor.\n"}})},
        {"claude-code", receipt("2.0", "pending-protected-access")},
        {"vscode", receipt("2.0", "failed", {{"detail", "denied"}})},
        {"gemini", receipt("2.0", "failed", {{"detail", "denied"}})},
        {"qwen", receipt("2.0", "unconfirmed")},
        {"opencode", receipt("2.0", "complete")},
    });
    RR::CalloutFacts facts;
    facts.version = "2.0";
    facts.persona = "jev";
    facts.assistantName = "Night Owl";
    // For codex the step to do by hand comes from the facts, while for cursor it comes from the
    // receipt's manual_action, trimmed of its spaces and line feed. Either one follows
    // "Reconnected." after a single space.
    facts.codexManualStep = "Run /hooks in Codex and trust Night Owl's hooks.";
    facts.asked = {"cursor"};
    facts.tried = {"codex", "gemini"};
    const Json expected = Json::array({
        {{"surface", "claude-code"}, {"state", "needed"},
         {"message", "Night Owl updated and needs to reconnect here."}},
        {{"surface", "codex"}, {"state", "done"},
         {"message", "Reconnected. Run /hooks in Codex and trust Night Owl's hooks."}},
        {{"surface", "cursor"}, {"state", "done"}, {"message", "Reconnected. Restart Cursor."}},
        {{"surface", "gemini"}, {"state", "failed"}, {"message", "failed(denied,Night Owl,-)"}},
        {{"surface", "vscode"}, {"state", "needed"},
         {"message", "Night Owl updated and needs to reconnect here."}},
    });
    EXPECT_EQ(RR::callouts(m, facts, simpleRules()), expected);
    // The set of finished tools is read back from the callouts themselves, so it holds only what
    // the page was told is done.
    EXPECT_EQ(RR::doneSurfaces(expected), (std::set<std::string>{"codex", "cursor"}));
    // A failed receipt of an older version, or one never asked for, is "needed".
    facts.tried = {"gemini"};
    // Gemini was tried, but its failure belongs to 1.0 and says nothing about 2.0. Cursor is still
    // in asked from above and now has no manual step, so its message ends after "Reconnected."
    const Json older = manifestWith({{"gemini", receipt("1.0", "failed")}, {"cursor", receipt("2.0", "complete")}});
    EXPECT_EQ(RR::callouts(older, facts, simpleRules()),
              Json::array({{{"surface", "cursor"}, {"state", "done"}, {"message", "Reconnected."}},
                           {{"surface", "gemini"}, {"state", "needed"},
                            {"message", "Night Owl updated and needs to reconnect here."}}}));
}

TEST(ReconnectRules, OnlyRecordedSurfacesAreReconnected) {
    // The result keeps the order of the request: cursor stays ahead of codex although the recorded
    // names list codex first.
    EXPECT_EQ(RR::recordedOnly({"x", "cursor", "codex", "y"}, {"codex", "cursor"}),
              (std::vector<std::string>{"cursor", "codex"}));
    EXPECT_TRUE(RR::recordedOnly({"x"}, {"codex"}).empty());
}

class ReconnectService : public ::testing::Test {
protected:
    jev::test::AppFixture fx_;
    void SetUp() override {
        fx_.make();
        // The receipts below carry the version the app itself reports, so they count as receipts
        // of the running version whatever that version is.
        version_ = fx_.app->supportFiles().bundledAppVersion();
    }
    Surfaces& s() { return dynamic_cast<Surfaces&>(fx_.app->surfaces()); }
    // The whole manifest is replaced, so receipts from an earlier call in the same test are gone.
    // A failed ASSERT here ends this helper, not the test that called it.
    void receipts(const Json& r) {
        ASSERT_TRUE(s().updateSurfacesManifest([&](Json& m) {
            m = manifestWith(r);
            return true;
        }));
    }
    Json r(const std::string& status) const {
        return {{"version", version_}, {"persona", "memory"}, {"status", status}};
    }
    // The reconnect scripts the pages got so far, in every window.
    std::vector<std::string> pushes() {
        std::vector<std::string> out;
        for (auto* window : headless<HeadlessWindowSystem>(fx_.platform->windows).mainWindows())
            if (auto* view = dynamic_cast<HeadlessWebView*>(window->webView()))
                for (const auto& script : view->scripts())
                    if (script.find("window.jevReconnect") != std::string::npos) out.push_back(script);
        return out;
    }
    std::string version_;
};

TEST_F(ReconnectService, TheRowNamesOneOrThreeTools) {
    EXPECT_FALSE(s().unfinishedGuidanceRow());
    receipts({{"codex", r("failed")}});
    auto row = s().unfinishedGuidanceRow();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, "Reconnect Codex after the update");
    EXPECT_EQ(row->tooltip, "Jev updated and needs to reconnect to Codex. Click to open Connected tools and finish it there.");
    // Protected access still pending counts as unfinished just as a failure does, while the
    // unconfirmed qwen is left out. That gives three names out of four receipts.
    receipts({{"codex", r("failed")}, {"cursor", r("pending-protected-access")}, {"gemini", r("failed")},
              {"qwen", r("unconfirmed")}});
    row = s().unfinishedGuidanceRow();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, "Reconnect Codex, Cursor and Gemini CLI after the update");
}

TEST_F(ReconnectService, TheMenuActionReconnectsHalfASecondLaterAndShowsDoneOnce) {
    receipts({{"codex", r("failed")}});
    fx_.app->shell().showWindow();
    // An answer of "false" stands for a page that has no handler yet, so a callout pushed now does
    // not count as delivered.
    fx_.script.answerScript("window.jevReconnect", ScriptResult::value("false"));
    s().finishUnfinishedGuidance();
    // The manual clock stops at 0.4 s, before the half second is up, and the next 0.1 s reaches it
    // exactly. No real time is waited for.
    fx_.scheduler.advance(0.4);
    EXPECT_TRUE(pushes().empty());
    fx_.scheduler.advance(0.1);
    ASSERT_EQ(pushes().size(), 1u);
    // Reconnected on request and still failed for this version: "failed".
    EXPECT_NE(pushes()[0].find(R"("state":"failed")"), std::string::npos) << pushes()[0];
    // The reconnect's refresh pass runs on the surface queue and writes its receipts when it ends: it ends first.
    for (int round = 0; round < 3; ++round) {
        // The queue is emptied first and then the main loop, repeatedly, because work on one can
        // hand more work to the other. A pass still running would overwrite the receipts set
        // further down.
        s().surfaceQueue().waitUntilIdle();
        pumpMainPending();
    }
    // The pass may push callouts of its own, so the checks below count from here instead of from a
    // fixed number.
    const std::size_t afterPass = pushes().size();

    // The reconnect finished: "done" is pushed until a page with the handler takes it, then never again.
    receipts({{"codex", r("complete")}});
    s().pushReconnectCallouts();
    // The condition never becomes true, so this pumps for the full 50 ms. That gives the page's
    // answer time to arrive and lets an unwanted extra push show up in the count.
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(50));
    ASSERT_EQ(pushes().size(), afterPass + 1);
    EXPECT_NE(pushes()[afterPass].find(R"("state":"done")"), std::string::npos) << pushes()[afterPass];
    fx_.script.answerScript("window.jevReconnect", ScriptResult::value("true"));
    // The previous "done" was answered with "false", so it must be sent again. This time the page
    // answers "true", which marks it as delivered.
    s().pushReconnectCallouts();
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(50));
    ASSERT_EQ(pushes().size(), afterPass + 2);
    EXPECT_NE(pushes()[afterPass + 1].find(R"("state":"done")"), std::string::npos);
    s().pushReconnectCallouts();
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(50));
    ASSERT_EQ(pushes().size(), afterPass + 3);
    // The list is empty once "done" was taken. The script's own value reports delivery: it is true
    // if the page has the handler and false if not.
    EXPECT_EQ(pushes()[afterPass + 2], "window.jevReconnect ? (window.jevReconnect([]), true) : false");
}

TEST_F(ReconnectService, ARequestForUnrecordedToolsOnlyPushesTheCallouts) {
    receipts({{"codex", r("complete")}});
    fx_.app->shell().showWindow();
    // No recorded tool is left after filtering, so there is nothing to reconnect and the push is
    // already there when the call returns, without pumping the main loop.
    s().handleSurfaceReconnect({"nothing-here"});
    ASSERT_EQ(pushes().size(), 1u);
    // Codex was neither asked for nor tried: its complete receipt gives no callout.
    EXPECT_EQ(pushes()[0], "window.jevReconnect ? (window.jevReconnect([]), true) : false");
    // Codex is recorded, so this request goes ahead and codex counts as asked for. Its receipt is
    // the same as before, but now it gives a callout.
    s().handleSurfaceReconnect({"codex"});
    // The callouts come with the detect pass, which runs from the main loop.
    ASSERT_TRUE(pumpMainUntil([&] { return pushes().size() >= 2; }));
    ASSERT_EQ(pushes().size(), 2u);
    EXPECT_NE(pushes()[1].find(R"("surface":"codex")"), std::string::npos);
}

}  // namespace
}  // namespace jev::surfaces::test
