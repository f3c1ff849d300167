// The reports service as the product wires it, against the real runtime server: a scripted health becomes the
// menu's health and count, the model detail is asked for only when a model check fails, a tool's first check-in is
// remembered, and a failed reading empties the summary while the menu follows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/features/reports_api.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/files.h"
#include "app/log.h"
#include "app/setup_facts.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "reports/install_id.h"
#include "shell/shell.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"

using Json = nlohmann::json;
using jev::JevState;

namespace {

// Takes the place of the real runtime supervision, so a test decides the state itself while the
// HTTP answers still come from the test server.
struct ScriptedRuntime final : jev::RuntimeApi {
    void stopServicesForTerms() override {}
    void waitForHealth(int, std::function<void(int)>, std::function<void(bool)> done) override {
        // Waiting for health ends at once with false; no timer runs, and a caller may pass an
        // empty callback.
        if (done) done(false);
    }
    void set(JevState state) {
        // The state goes through changeStatus rather than a plain write, the one path this class
        // uses to alter the status the application reads.
        changeStatus([state](jev::RuntimeStatus& s) { s.jevState = state; });
    }
};

struct ReportsFixture : jev::test::AppFixture {
    jev::test::RuntimeServer server;
    ScriptedRuntime* runtime = nullptr;

    ReportsFixture() {
        auto rt = std::make_unique<ScriptedRuntime>();
        // The raw pointer is taken before ownership moves into the features, because rt is empty
        // after the move. It is only for steering the state and must not be deleted here.
        runtime = rt.get();
        jev::Features features;
        features.runtime = std::move(rt);
        make(std::move(features));
        // The application has to exist before these lines, and the folder, session cookie, token
        // and finished onboarding are in place before the state turns healthy, so that whatever
        // reacts to that change finds them set.
        app->supportFiles().setDeployDir(server.deployDir());
        app->session().setSessionCookieHeader(server.login());
        app->supportFiles().setMcpToken("token");
        app->supportFiles().setOnboardingComplete(true);
        app->shell().ensureStatusItem();
        runtime->set(JevState::healthy);
    }
    void health(const Json& body) {
        auto reply = server.request("POST", "/__test__/health", body.dump(), server.testHeaders());
        // A fatal assertion leaves only this helper, not the test that called it; the body is
        // printed to show why the server refused the script.
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    // One reading, waited on by its progress: the activity count is asked for once the answer was applied.
    void read() {
        // The count is taken before asking, since requests from earlier readings stay in the
        // server's list. If two were seen before, the wait ends at the third.
        const int before = pathsAsked("/timeline/unread");
        app->reports().refreshHealthOverall();
        // The count request goes out after a failed health reading too, so this wait also works
        // for the fault case below. It says nothing about whether the count's own answer has
        // arrived.
        ASSERT_TRUE(jev::pumpMainUntil([&] { return pathsAsked("/timeline/unread") > before; }));
    }
    jev::HeadlessTray& tray() { return jev::headless<jev::HeadlessTray>(platform->tray); }
    std::string statusRow() { return tray().menu().find("status")->title; }
    std::string advancedRow() { return tray().menu().find("advanced")->title; }
    int pathsAsked(const std::string& path) {
        int n = 0;
        // A match adds 1 and anything else 0. The path must be equal as a whole, and a request
        // without one counts as an empty path.
        for (const auto& r : server.requests()) n += r.value("path", "") == path;
        return n;
    }
};

TEST(ReportsService, AScriptedDegradedHealthBecomesTheMenusHealthAndCount) {
    ReportsFixture f;
    f.read();
    EXPECT_EQ(f.app->reports().health().menuHealth, "ok");
    EXPECT_EQ(f.statusRow(), "Jev is healthy");

    f.health({{"status", "degraded"},
              {"checks", Json::array({{{"id", "source.documents.pdf"}, {"status", "degraded"}, {"owner", "you"},
                                       {"cause", "stuck_files"}, {"detail", {{"stuck", 3}, {"path", "/home/ann/x.pdf"}}}},
                                      {{"id", "system.watchers"}, {"status", "degraded"}, {"self_healing", true}},
                                      {{"id", "recall.re-explain"}, {"status", "ok"}, {"owner", "you"}}})}});
    f.read();
    const jev::HealthReading& h = f.app->reports().health();
    EXPECT_EQ(h.healthOverall, "degraded");
    EXPECT_EQ(h.menuHealth, "degraded");
    // Two checks are degraded, but only the PDF one is owned by "you", so the attention count is 2
    // and the needs-you count 1. The third check also has that owner but is ok, so it adds to
    // neither.
    EXPECT_EQ(h.healthNeedsYou, 1);
    EXPECT_EQ(h.healthAttention, 2);
    EXPECT_EQ(h.healthAttentionIDs, (std::vector<std::string>{"source.documents.pdf", "system.watchers"}));
    // The detail is cut down before it is kept: "source.documents.pdf" is shortened to
    // "source.documents", the number stuck stays and the path with the user's folder is dropped.
    EXPECT_EQ(*h.healthAttentionDetail, Json::parse(R"({"source.documents":{"stuck":3}})"));
    EXPECT_EQ(f.statusRow(), "Jev needs a look");
    EXPECT_EQ(f.advancedRow(), "Advanced (1)");
    EXPECT_EQ(f.tray().icon().mark, jev::StatusMark::attention);
    EXPECT_EQ(f.pathsAsked("/jev/health/report-models"), 0) << "no model check failed";

    // A failing model check asks for the model detail, filtered.
    f.health({{"status", "down"},
              {"checks", Json::array({{{"id", "llm.lanes"}, {"status", "down"}, {"owner", "you"}}})},
              {"report_models", {{"jobs", Json::array({{{"purpose", "chat"}, {"model", "llama3.2:3b"}, {"prompt", "secret"}}})}}}});
    f.read();
    // The model detail comes by a request of its own, which read() does not wait for, so it is
    // awaited separately.
    jev::pumpMainUntil([&] { return f.app->reports().health().healthReportModels != nullptr; });
    ASSERT_TRUE(f.app->reports().health().healthReportModels);
    // Only purpose and model survive the filter; the prompt text must not get into the reading.
    EXPECT_EQ(*f.app->reports().health().healthReportModels,
              Json::parse(R"({"jobs":[{"purpose":"chat","model":"llama3.2:3b"}]})"));
    EXPECT_EQ(f.statusRow(), "Jev needs attention");
    EXPECT_EQ(f.app->reports().health().healthNeedsYou, 1);

    // A failed reading (the runtime refuses it) empties the summary; the menu shows no health.
    f.server.control(Json{{"faults", Json::array({Json{{"path", "/jev/health"}, {"status", 500}, {"body", "{}"}}})}});
    f.read();
    EXPECT_EQ(f.app->reports().health(), jev::HealthReading{});
    // The runtime state is still healthy from the fixture, so once the reading is empty the row no
    // longer repeats the "down" of the reading before.
    EXPECT_EQ(f.statusRow(), "Jev is healthy");
    EXPECT_EQ(f.advancedRow(), "Advanced");
}

TEST(ReportsService, AToolsFirstCheckInIsRememberedAndTheSetUpFactsHearOfTheReading) {
    ReportsFixture f;
    std::filesystem::create_directories(f.support());  // the launch makes it
    // These facts are reached without the fixture, so they are cleared to keep an earlier test's
    // reading from satisfying the healthRead check below.
    jev::setupFacts().clear();
    f.health({{"checks", Json::array({{{"id", "surface.claude-code"}, {"status", "ok"},
                                       {"detail", {{"talk", true}, {"last_seen_at", "2026-12-17T09:00:00Z"}}}}})}});
    EXPECT_FALSE(f.app->reports().toolTalkRemembered());
    f.read();
    EXPECT_TRUE(jev::setupFacts().held().healthRead);
    EXPECT_TRUE(f.app->reports().toolTalkRemembered());
    // The mark holds the install id itself instead of a plain flag, which ties the memory of the
    // check-in to that id.
    EXPECT_EQ(jev::readFile(f.support() / "tool-has-talked"),
              jev::ReportFiles::healthReportInstallID(f.support()));
    // A reset forgets the install id: the mark no longer counts until the next check-in.
    f.app->reports().forgetHealthReportInstallID();
    EXPECT_FALSE(f.app->reports().toolTalkRemembered());
    f.read();
    EXPECT_TRUE(f.app->reports().toolTalkRemembered());
}

TEST(ReportsService, TheActivityCountFollowsEachReading) {
    ReportsFixture f;
    // The scripted answer is not taken back before the second reading, so the test relies on it
    // serving a single request.
    f.server.control(Json{{"faults", Json::array({Json{{"path", "/timeline/unread"}, {"status", 200}, {"body", R"({"count":4})"}}})}});
    f.read();
    // read() returns once the count was asked for, which can be before the answer has changed the
    // menu, hence the further wait on the title.
    jev::pumpMainUntil([&] { return f.tray().menu().find("activity")->title == "Activity (4 new)"; });
    EXPECT_EQ(f.tray().menu().find("activity")->title, "Activity (4 new)");
    // The runtime's own answer: nothing unread.
    f.read();
    jev::pumpMainUntil([&] { return f.tray().menu().find("activity")->title == "Activity"; });
    EXPECT_EQ(f.tray().menu().find("activity")->title, "Activity");
}

}  // namespace
