// Two steps of the set-up road on a host that is only a record: the use-with step's Continue and the install
// finishing behind it, and the model step's save. The application core, the state file in a temporary support
// folder and the runtime server are real; the host answers whether a key is saved and the shell is busy.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/api_client.h"
#include "app/features/models_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "app/setup_facts.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/drawn_wizard.h"
#include "setup/setup_host.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "wiring/app_setup_host.h"

using Json = nlohmann::json;

namespace jev {
namespace {

// Records what the steps ask; the application's facts, the state file and the runtime's API are the real ones.
class RecordingSetupHost final : public SetupHost {
public:
    explicit RecordingSetupHost(JevDomoApp& app) : app_(app), real_(app) {}
    std::vector<std::string> calls;
    bool token = true, busy = false;

    std::string displayName() override { return real_.displayName(); }
    Defaults& defaults() override { return real_.defaults(); }
    bool tokenSaved() override { return token; }
    bool onboardingComplete() override { return false; }
    std::optional<std::string> envValue(const std::string& key) override { return real_.envValue(key); }
    std::optional<std::string> mcpToken() override { return real_.mcpToken(); }
    void updateStateFile(const Json& fields) override {
        calls.push_back("updateStateFile " + fields.dump());
        real_.updateStateFile(fields);
    }
    bool restorePending() override { return false; }
    bool termsAccepted() override { return real_.termsAccepted(); }
    void recordTermsAccepted() override { real_.recordTermsAccepted(); }
    ModelsApi& models() override { return app_.models(); }
    bool claudeDesktopPresent() override { return false; }
    SurfaceChangesView surfaceChangesView(const std::vector<std::string>&) override { return {}; }
    void requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                     std::function<void(Result<Json>)> completion) override {
        calls.push_back("requestJSON " + method + " " + path);
        real_.requestJSON(path, method, payload, timeout, std::move(completion));
    }
    void reportSetupFact() override { calls.push_back("reportSetupFact"); }
    void setStatus(const std::string& text) override { calls.push_back("setStatus " + text); }
    bool shellBusy() override { return busy; }
    void drawAttentionQuietly() override { calls.push_back("drawAttentionQuietly"); }
    void answerPage(const std::string& function, const Json&) override { calls.push_back("answerPage " + function); }

private:
    JevDomoApp& app_;
    AppSetupHost real_;
};

// The wizard keeps the choices it is asked to apply instead of connecting tools.
class RoadWizard final : public test::DrawnWizard {
public:
    using DrawnWizard::DrawnWizard;
    std::vector<std::pair<std::set<std::string>, std::set<std::string>>> applied;
    void applySelectedSetup(const std::set<std::string>& imports, const std::set<std::string>& surfaces) override {
        applied.emplace_back(imports, surfaces);
    }
};

struct Road {
    test::AppFixture f;
    JevDomoApp* app = nullptr;
    RoadWizard* wizard = nullptr;
    RecordingSetupHost* host = nullptr;
    Road() {
        setupFacts().clear();
        app = &f.make([this](JevDomoApp& a, Features& features) {
            auto recording = std::make_unique<RecordingSetupHost>(a);
            host = recording.get();
            SetupParts parts = wiredSetupParts(a);
            parts.host = std::move(recording);
            auto w = std::make_unique<RoadWizard>(std::move(parts));
            wizard = w.get();
            features.setup = std::move(w);
        });
        f.stageDeploy("JEV_UI_TOKEN=t\n");
        app->supportFiles().setDeployDir(f.deploy());
        app->supportFiles().setOnboardingComplete(false);
    }
    Json state() const { return Json::parse(test::readText(f.deploy() / ".jev-domo-state.json"), nullptr, false); }
    bool called(const std::string& call) const {
        return std::find(host->calls.begin(), host->calls.end(), call) != host->calls.end();
    }
};

TEST(SetupOnRecordingHost, AUseWithContinueGoesWhereTheInstallAllows) {
    struct Row {
        bool token, busy, installReady;
        const char* page;
        const char* message;
        bool reported;  // a first Continue that cannot go on yet is reported
    } rows[] = {
        {true, false, false, "api-key", "", false},
        {true, true, true, "api-key", "", false},
        {true, true, false, "use-with", "Jev is still starting. Press Continue again in a moment.", true},
        {false, true, false, "getting-ready", "", true},
        {false, false, false, "soul", "Jev needs installing before it can go on.", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.page);
        Road road;
        road.host->token = r.token;
        road.host->busy = r.busy;
        road.app->defaults().setBool("jevUseWithInstallReady", r.installReady);
        // Every page the Continue may open was visited before: a report here is the step's own, not a page's.
        for (const char* page : {"soul", "getting-ready", "use-with", "api-key"})
            setupFacts().change([page](SetupFactsHeld& held) { return notePageVisit(held, page); });
        road.app->setup().useWithSubmitted(Json{{"imports", Json::array({"codex-history"})}, {"surfaces", Json::array()}});

        EXPECT_EQ(road.app->setup().currentSetupPage(), r.page);
        if (const auto useWith = road.wizard->lastView<Pages::UseWithView>()) EXPECT_EQ(useWith->message, r.message);
        if (const auto soul = road.wizard->lastView<Pages::SoulView>()) EXPECT_EQ(soul->message, r.message);
        EXPECT_EQ(road.called("reportSetupFact"), r.reported);
        // The choice is kept in the state file whatever happens next; no tool chosen means set-up lands in the chat.
        EXPECT_EQ(road.state()["use_with_draft"],
                  (Json{{"imports", Json::array({"codex-history"})}, {"surfaces", Json::array()}}));
        EXPECT_EQ(road.app->defaults().boolValue(SetupKeys::kSkipsTools), true);
        EXPECT_EQ(road.app->defaults().boolValue(SetupKeys::kWakesEmpty), false);
        // Going on to the model step counts the install as ready from then on.
        EXPECT_EQ(road.app->defaults().boolValue("jevUseWithInstallReady").value_or(false),
                  r.installReady || std::string(r.page) == "api-key");
    }
}

TEST(SetupOnRecordingHost, AnInstallFinishingBehindTheChoiceMovesOnlyTheGettingReadyPage) {
    Road road;
    road.app->setup().assignCurrentSetupPageQuietly("getting-ready");
    road.app->setup().installFinishedDuringChoice();
    EXPECT_EQ(road.host->calls, (std::vector<std::string>{"setStatus Choose your tools", "drawAttentionQuietly"}));
    EXPECT_EQ(road.app->setup().currentSetupPage(), "getting-ready");
    EXPECT_EQ(road.app->defaults().boolValue("jevUseWithInstallReady"), true);

    // Anywhere else the tools page opens, without asking for attention.
    road.host->calls.clear();
    road.app->setup().assignCurrentSetupPageQuietly("welcome");
    road.app->setup().installFinishedDuringChoice();
    EXPECT_EQ(road.app->setup().currentSetupPage(), "use-with");
    EXPECT_FALSE(road.called("drawAttentionQuietly"));
}

// The model step against the real runtime server, signed in, with the runtime installed.
struct Saving {
    test::RuntimeServer server;
    Road road;
    Saving() {
        road.app->supportFiles().setDeployDir(server.deployDir());
        road.f.root.write("support/.installed-version", "9.9.9\n");
        road.app->session().setSessionCookieHeader(server.login());
        road.app->supportFiles().setMcpToken("token");
        road.app->setup().keepChoicesForModelStep({"codex-history"}, {"codex"});
        const ModelProbeIdentity id{"ollama", "", "http://127.0.0.1:11434/v1", "llama3"};
        road.app->models().chooseProvider(id.provider, id.key, id.baseURL, id.model);
        road.app->models().noteModelProbePassed(id, 2.0);
        road.app->setup().assignCurrentSetupPageQuietly("api-key");
    }
    Json stateFile() const { return Json::parse(test::readText(server.deployDir() / ".jev-domo-state.json"), nullptr, false); }
};

TEST(SetupOnRecordingHost, TheModelStepSavesThroughTheHostThenAppliesTheKeptChoices) {
    Saving t;
    t.road.app->setup().submitChosenModel();
    ASSERT_TRUE(pumpMainUntil([&] { return !t.road.wizard->applied.empty(); }));
    EXPECT_EQ(t.road.host->calls, (std::vector<std::string>{"setStatus Saving the model",
                                                             "requestJSON PUT /llm-connectors/default",
                                                             "updateStateFile {\"jev_key_claimed\":null}"}));
    EXPECT_EQ(t.road.wizard->applied[0],
              (std::pair<std::set<std::string>, std::set<std::string>>{{"codex-history"}, {"codex"}}));
    EXPECT_TRUE(t.stateFile()["jev_key_claimed"].is_null());

    // The estimate is answered to the model step's page only.
    t.road.host->calls.clear();
    t.road.app->setup().pushModelEstimate(1, "done", "", Json::object());
    t.road.app->setup().assignCurrentSetupPageQuietly("use-with");
    t.road.app->setup().pushModelEstimate(2, "done", "", Json::object());
    EXPECT_EQ(t.road.host->calls, (std::vector<std::string>{"answerPage jevModelEstimate"}));
}

TEST(SetupOnRecordingHost, ARefusedSaveAppliesNothingAndDrawsTheStepAgain) {
    Saving t;
    t.server.control(Json{{"faults", {{{"method", "PUT"}, {"path", "/llm-connectors/default"}, {"status", 500}}}}});
    t.road.app->setup().submitChosenModel();
    ASSERT_TRUE(pumpMainUntil([&] { return !t.road.wizard->modelSubmitInFlight(); }));
    EXPECT_EQ(t.road.host->calls, (std::vector<std::string>{"setStatus Saving the model",
                                                             "requestJSON PUT /llm-connectors/default",
                                                             "setStatus Needs attention"}));
    const auto step = t.road.wizard->lastView<Pages::ModelStepView>();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->message, "Jev could not save this model, so nothing has started. Try again in a moment.");
    EXPECT_TRUE(t.road.wizard->applied.empty());
    EXPECT_FALSE(t.stateFile().contains("jev_key_claimed"));
}

}  // namespace
}  // namespace jev
