// The reports' row: the feedback page's send reaches the reports service with its values read leniently, and the
// page hears back whether it was sent and why not.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/features/reports_api.h"
#include "reports/reports_routes.h"
#include "shell/route_rig.h"

using Json = nlohmann::json;
using namespace jev::test;

namespace {

// The call list is held by reference and belongs to the rig, so the rig has to be declared first
// and outlive this object. The feedback call leaves one line of text there; the other overrides do
// nothing.
struct RecordingFeedback final : jev::ReportsApi {
    Calls& calls;
    bool ok = false;
    std::string reason;
    explicit RecordingFeedback(Calls& c) : calls(c) {}
    void sendBetaHeartbeat() override {}
    void reportSetupFact() override {}
    void forgetHealthReportInstallID() override {}
    void refreshHealthOverall() override {}
    void sendFeedbackFromPage(const std::string& message, const Json& attachments, bool connectedTools,
                              std::function<void(bool, const std::string&)> report) override {
        // With an empty message the two spaces around it meet, which is why the second row expects
        // "sendFeedbackFromPage  [] false" with a double space.
        calls.push_back("sendFeedbackFromPage " + message + " " + attachments.dump() + " " + yes(connectedTools));
        // The answer is given before this call returns, so the page's script is already there when
        // the post comes back and the test needs no waiting. It also means ok and reason must be
        // set before posting.
        report(ok, reason);
    }
};

TEST(ReportsRoutes, FeedbackIsSentAndThePageHearsHowItWent) {
    RouteRig f;
    RecordingFeedback reports(f.calls);
    jev::addReportsRoutes(f.table, reports, *f.toPage);
    const struct {
        Json body;
        bool ok;
        std::string reason;
        Calls expected;
        std::string script;
    } rows[] = {
        {{{"action", "sendFeedback"}, {"message", " hello "}, {"attachments", {{{"name", "a.png"}}}}, {"connectedTools", true}},
         true, "", {R"(sendFeedbackFromPage hello [{"name":"a.png"}] true)"},
         R"(window.jevFeedbackResult && window.jevFeedbackResult(true, "");)"},
        {{{"action", "sendFeedback"}, {"message", 3}, {"attachments", "not a list"}, {"connectedTools", "yes"}},
         false, "Offline </script>", {"sendFeedbackFromPage  [] false"},
         R"(window.jevFeedbackResult && window.jevFeedbackResult(false, "Offline \u003c/script\u003e");)"},
        // A list that holds anything but objects is no list of attachments.
        {{{"action", "sendFeedback"}, {"message", "hi"}, {"attachments", {{{"name", "a.txt"}}, "b.txt"}}},
         true, "", {"sendFeedbackFromPage hi [] false"},
         R"(window.jevFeedbackResult && window.jevFeedbackResult(true, "");)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body.dump());
        reports.ok = r.ok;
        reports.reason = r.reason;
        // All rows share one rig, yet each expects a single entry, so post has to answer with the
        // calls of that one post and not the whole list.
        EXPECT_EQ(f.post(r.body), r.expected);
        // Calling back() on an empty list is undefined, so the test stops here if no script
        // reached the page.
        ASSERT_FALSE(f.shell->scripts.empty());
        EXPECT_EQ(f.shell->scripts.back(), r.script);
    }
    EXPECT_EQ(f.names(), Calls{"sendFeedback"});
}

}  // namespace
