// The models service over the product's wiring: every step of a model check reaches the model step as
// window.jevSetModelHealth and the set-up facts as the kind it records, and a local check that passes keeps its
// time in the state file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/reports_api.h"
#include "app/features/setup_api.h"
#include "app/setup_facts.h"
#include "models/models.h"
#include "platform/main_loop.h"
#include "setup/drawn_wizard.h"
#include "support/fake_model_server.h"
#include "wiring/app_models_host.h"

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace jev {
namespace {

// Only the set-up fact call is counted; the other overrides do nothing, so a test sees just the
// requests that noting a model check causes.
class CountingReports final : public ReportsApi {
public:
    // Runs up over a whole test, so the tests compare it with a reading taken just before the
    // step.
    int setupFactReports = 0;
    void sendBetaHeartbeat() override {}
    void reportSetupFact() override { ++setupFactReports; }
    void forgetHealthReportInstallID() override {}
    void refreshHealthOverall() override {}
};

// Set before the application is built, which hands over the counting reports service.
struct ReportsSeen {
    // Not owned: it points into the service the application holds, so it is good only while that
    // application lives.
    CountingReports* reports = nullptr;
};

// ReportsSeen has to stay the first base. Bases are built in order, and WizardApp's constructor is
// given the callback that fills the pointer; as a member of Service, the pointer would be set back
// to null afterwards.
struct Service : ReportsSeen, test::WizardApp<test::DrawnWizard> {
    explicit Service(std::function<std::unique_ptr<ModelsApi>(JevDomoApp&)> models = nullptr)
        : WizardApp("JEV_UI_TOKEN=t\n", [this, models](JevDomoApp& a, Features& features) {
              auto r = std::make_unique<CountingReports>();
              // The raw pointer is taken before the move, which leaves r empty.
              reports = r.get();
              features.reports = std::move(r);
              // Without a factory the features keep the models entry they came with.
              if (models) features.models = models(a);
          }) {
        // The facts are reached through a free function, not through this application, so those
        // noted by an earlier test are dropped here.
        setupFacts().clear();
    }
    Models& models() { return dynamic_cast<Models&>(app->models()); }
    // The arguments of every window.jevSetModelHealth the page heard.
    std::vector<Json> heard() {
        std::vector<Json> out;
        const std::string call = "window.jevSetModelHealth(";
        for (const std::string& script : view()->scripts()) {
            const auto at = script.find(call);
            // The last ");" is searched for, so one inside a report's text does not cut the
            // argument short. For window.jevSetModelHealth({"pass":true}); the call takes 25
            // characters and the end is at 38, which leaves the 13 characters of the object.
            const auto end = script.rfind(");");
            if (at != std::string::npos && end != std::string::npos)
                out.push_back(Json::parse(script.substr(at + call.size(), end - at - call.size())));
        }
        return out;
    }
};

TEST(ModelsService, ReportsReachTheModelStepAndTheSetupFacts) {
    Service s;
    s.app->setup().loadApiKeyPage("", false);
    ASSERT_EQ(s.app->setup().currentSetupPage(), "api-key");
    s.view();
    struct Step {
        ModelHealthReport report;
        std::string recorded;  // the set-up fact afterwards
        // True only for the first settled failure of its kind: the second "no-server" asks for
        // nothing, nor does the unknown kind, since the row before it was already recorded as
        // "other".
        bool asksForAReport;
    } steps[] = {
        {{"Responds in about 2s. Checking it can do the work...", false, false, false, std::nullopt}, "checking", false},
        {{"No model server answering at this address. Is Ollama running?", false, false, true, std::string("no-server")}, "no-server", true},
        {{"No model server answering at this address. Is Ollama running?", false, false, true, std::string("no-server")}, "no-server", false},
        {{"Your model server answers, but generating is stuck.", true, false, true, std::string("stuck")}, "stuck", true},
        {{"Good to go.", false, true, true, std::nullopt}, "passed", false},
        {{"Something else.", false, false, true, std::nullopt}, "other", true},
        {{"Something else.", false, false, true, std::string("not-a-kind")}, "other", false},
    };
    // All rows run against one service and build on the kinds already reported, so their order
    // matters.
    for (const auto& step : steps) {
        const int before = s.reports->setupFactReports;
        const std::size_t heardBefore = s.heard().size();
        // The report arrives through the main loop, so the count of heard calls is awaited before
        // anything is compared.
        s.models().pushModelHealth(step.report);
        ASSERT_TRUE(pumpMainUntil([&] { return s.heard().size() == heardBefore + 1; })) << step.report.text;
        EXPECT_EQ(s.heard().back(), (Json{{"text", step.report.text}, {"offerRestart", step.report.offerRestart},
                                          {"pass", step.report.pass}, {"settled", step.report.settled}}));
        EXPECT_EQ(setupFacts().held().modelCheck, std::optional<std::string>(step.recorded));
        EXPECT_EQ(s.reports->setupFactReports - before, step.asksForAReport ? 1 : 0) << step.recorded;
    }
    // "checking" and "passed" are recorded as the model check but never join the reported kinds.
    EXPECT_EQ(setupFacts().held().checksReported, (std::set<std::string>{"no-server", "stuck", "other"}));

    // Off the model step the page hears nothing, and the fact is still noted.
    s.app->setup().loadUseWithPage("");
    const std::size_t heard = s.heard().size();
    s.models().pushModelHealth({"t", false, false, true, std::string("refused")});
    // With the page silent there is no call to wait for, so the recorded fact shows that the
    // report was handled.
    ASSERT_TRUE(pumpMainUntil([&] { return setupFacts().held().modelCheck == std::optional<std::string>("refused"); }));
    EXPECT_EQ(s.heard().size(), heard);

    // Once set-up is complete the page still hears, and nothing is recorded.
    s.app->setup().loadApiKeyPage("", false);
    s.app->supportFiles().setOnboardingComplete(true);
    const int before = s.reports->setupFactReports;
    // A kind not used before: if it were recorded, both the held fact and the report count would
    // change.
    s.models().pushModelHealth({"t", false, false, true, std::string("too-slow")});
    ASSERT_TRUE(pumpMainUntil([&] { return s.heard().size() == heard + 1; }));
    EXPECT_EQ(setupFacts().held().modelCheck, std::optional<std::string>("refused"));
    EXPECT_EQ(s.reports->setupFactReports, before);
}

TEST(ModelsService, ALocalCheckThroughTheWiringPassesAndKeepsItsTime) {
    test::FakeModelServer server;
    // The last two readings, 10 and 12.5, lie 2.5 seconds apart, which is the check time expected
    // below.
    std::vector<double> instants = {-1, -1, 0, 0.3, 10, 12.5};
    auto next = std::make_shared<std::size_t>(0);
    auto lock = std::make_shared<std::mutex>();
    ModelsSettings settings;
    // The position and the lock are shared pointers, so copies of this clock step through one
    // sequence, even when read from several threads.
    settings.clock = [instants, next, lock] {
        std::lock_guard<std::mutex> hold(*lock);
        // From the seventh reading on the index stays at 5, so the clock stands still at 12.5
        // instead of running off the end.
        return instants.at(std::min((*next)++, instants.size() - 1));
    };
    Service s([&settings](JevDomoApp& a) { return makeWiredModels(a, settings); });
    s.app->setup().loadApiKeyPage("", false);
    s.view();
    const std::string base = server.address() + "/v1";
    s.app->models().probeModelHealth("ollama", "", base, "llama3.2:3b");
    EXPECT_FALSE(s.app->models().choice().verifiedModelProbe) << "a new check clears the last one at once";
    // Unsettled progress reports come first, so the wait is for the settled one.
    ASSERT_TRUE(pumpMainUntil([&] { return !s.heard().empty() && s.heard().back().value("settled", false); }, 60s));
    EXPECT_EQ(s.heard().back(), (Json{{"text", "Responds in about 1s, and it does the work. Good to go."}, {"offerRestart", false},
                                      {"pass", true}, {"settled", true}}));
    EXPECT_EQ(s.app->models().choice().verifiedModelProbe, (ModelProbeIdentity{"ollama", "", base, "llama3.2:3b"}));
    EXPECT_EQ(s.app->models().choice().modelCheckSeconds, 2.5);
    EXPECT_EQ(s.models().lastModelProbe(), (LastModelProbe{"ollama", "", base, "llama3.2:3b"}));
    std::ifstream state(s.f.deploy() / ".jev-domo-state.json");
    // Parsing without exceptions turns a missing or broken file into a value that is not an
    // object, which the next line catches.
    const Json saved = Json::parse(state, nullptr, false);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved.value("model_check_seconds", 0.0), 2.5);
    EXPECT_EQ(setupFacts().held().modelCheck, std::optional<std::string>("passed"));
}

}  // namespace
}  // namespace jev
