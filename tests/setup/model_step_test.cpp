// The model step: its pure rules, its page's placeholders, and the save of the chosen model against the real
// runtime server (one PUT for two clicks, nothing for a model that changed after its check, and a runtime that
// does not come up leaving the step usable).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/features/models_api.h"
#include "app/features/restore_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/resident_session.h"
#include "platform/defaults.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "setup/model_step.h"
#include "setup/setup_wizard.h"
#include "setup/drawn_wizard.h"
#include "support/app_fixture.h"
#include "support/owned_state_seam.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

using Json = nlohmann::json;

namespace jev {
namespace {

TEST(ModelStep, TheLocalModelHostFollowsTheRuntimesMode) {
    EXPECT_EQ(model_step::localModelHost(std::string("docker")), "host.docker.internal");
    EXPECT_EQ(model_step::localModelHost(std::string("native")), "127.0.0.1");
    EXPECT_EQ(model_step::localModelHost(std::nullopt), "127.0.0.1");
}

TEST(ModelStep, TheEstimatePushCarriesOnlyTheKnownFacts) {
    // The facts hold three traps: "priced" is null and must be dropped, "line" must not replace
    // the caller's "Twelve", and "other" is not a known fact.
    const Json facts = {{"conversations", 12}, {"priced", nullptr}, {"low_usd", 0.5}, {"line", "x"}, {"other", 1}};
    EXPECT_EQ(model_step::estimatePush(3, "done", "Twelve", facts, "about five minutes"),
              (Json{{"ask", 3}, {"state", "done"}, {"line", "Twelve"}, {"meeting", "about five minutes"}, {"conversations", 12},
                    {"low_usd", 0.5}}));
    // An empty meeting text leaves its key out, while an empty line is still sent as "".
    EXPECT_EQ(model_step::estimatePush(4, "failed", "", Json::object(), ""), (Json{{"ask", 4}, {"state", "failed"}, {"line", ""}}));
}

// ---- The wizard over the product's wiring, with the payloads it draws and the choices it applies kept ----

class ModelWizard final : public test::DrawnWizard {
public:
    using DrawnWizard::DrawnWizard;
    // One entry for each call, imports first and surfaces second. The save tests wait for the
    // first entry as the sign that a save went through, and an empty list means that the setup did
    // not go on.
    std::vector<std::pair<std::set<std::string>, std::set<std::string>>> applied;
    // The base class is not called, so the flow ends here once the choices have been noted.
    void applySelectedSetup(const std::set<std::string>& imports, const std::set<std::string>& surfaces) override {
        applied.emplace_back(imports, surfaces);
    }
};

struct Step : test::WizardApp<ModelWizard> {
    using WizardApp::WizardApp;
    // The message of the page shown last: the model step's, or the page before it that the step sent back to.
    std::string message() const {
        if (const auto step = wizard->lastView<Pages::ModelStepView>()) return step->message;
        if (const auto soul = wizard->lastView<Pages::SoulView>()) return soul->message;
        // The ASSERT macros need a function that returns void, so the failure is recorded this way
        // and an empty message is returned.
        ADD_FAILURE() << "neither the model step nor the soul page is shown";
        return "";
    }
};

TEST(ModelStepPage, PlaceholdersFollowTheChoice) {
    // JEV_DOMO_RUNTIME=docker is what makes the view below end in "host.docker.internal".
    Step s("JEV_UI_TOKEN=t\nJEV_DOMO_RUNTIME=docker\n");
    SetupIdentity identity;
    // The name, key, address and message hold quotes, ampersands or angle brackets. The view must
    // carry them exactly as given, without any escaping.
    identity.jevName = "A&\"B";
    s.app->setup().setIdentity(identity);
    s.app->models().chooseProvider("ollama", "sk-<x>", "http://h/\"v1", "llama3");
    s.app->setup().loadApiKeyPage("Try & again", false);
    EXPECT_EQ(s.app->setup().currentSetupPage(), "api-key");
    const auto view = s.wizard->lastView<Pages::ModelStepView>();
    ASSERT_TRUE(view);
    HostedModelView ownModel;
    ownModel.modelState = "own";
    // No check has passed in this test, so the meeting estimate is "about five minutes". The last
    // test of the page shows it change once a check has been noted.
    EXPECT_EQ(*view, (Pages::ModelStepView{"A&\"B", false, "Try & again", "ollama", "local", "http://h/\"v1", "sk-<x>", false,
                                           false, ownModel, "about five minutes", "host.docker.internal"}));

    // The hosted model: its own choice opens, welcomed back.
    s.app->models().useHostedModel();
    // The second argument is what the view reports as welcomeBack; the first call passed false.
    s.app->setup().loadApiKeyPage("", true);
    const auto hosted = s.wizard->lastView<Pages::ModelStepView>();
    ASSERT_TRUE(hosted);
    EXPECT_EQ(hosted->provider, "jev");
    EXPECT_TRUE(hosted->welcomeBack);
    EXPECT_TRUE(hosted->hosted.selected);
    EXPECT_EQ(hosted->hosted.modelState, "idle");
}

TEST(ModelStepPage, ARestoreWithoutARuntimeInstallsFromTheStep) {
    Step s;
    // The archive itself is never written. A pending path, with no runtime installed, is enough
    // for the step to say that it installs.
    test::TempDir backup{"backup"};
    test::presetRestore(s.app->restore(), [&](RestoreState& r) { r.pendingRestoreArchive = backup / "b.zip"; });
    s.app->setup().loadApiKeyPage("", false);
    const auto step = s.wizard->lastView<Pages::ModelStepView>();
    ASSERT_TRUE(step);
    EXPECT_TRUE(step->installs);
}

// The app against the real runtime server, signed in, with the runtime installed.
struct Saving {
    // The server is declared before the app, so it is built first and destroyed last, and the app
    // never outlives the server it talks to.
    test::RuntimeServer server;
    Step s;
    std::string cookie;
    Saving() {
        s.app->supportFiles().setDeployDir(server.deployDir());
        // The runtime counts as installed.
        s.f.root.write("support/.installed-version", "9.9.9\n");
        cookie = server.login();
        s.app->session().setSessionCookieHeader(cookie);
        s.app->supportFiles().setMcpToken("token");
        // These choices are kept for after the save: they must come back as the two arguments of
        // applySelectedSetup.
        s.app->setup().keepChoicesForModelStep({"codex-history"}, {"codex"});
    }
    // Counts the saves that reached the server, whatever it answered, so a refused PUT is counted
    // too.
    int puts() const {
        int n = 0;
        for (const Json& r : server.requests())
            if (r.value("method", "") == "PUT" && r.value("path", "") == "/llm-connectors/default") ++n;
        return n;
    }
    // Chooses a model and notes a passed check for the very same provider, key, address and model.
    // Submitting needs the two to agree, so a test that wants a mismatch changes the choice
    // afterwards.
    void passedCheck(const ModelProbeIdentity& id) {
        s.app->models().chooseProvider(id.provider, id.key, id.baseURL, id.model);
        s.app->models().noteModelProbePassed(id, 2.0);
    }
};

TEST(ModelSave, AChangedModelAfterAPassedCheckSendsNothing) {
    Saving t;
    t.passedCheck({"openai", "sk-live", "", "gpt-x"});
    // The check was passed by gpt-x and the choice is now gpt-y. One differing field is enough to
    // make the check worthless for this choice.
    t.s.app->models().chooseProvider("openai", "sk-live", "", "gpt-y");
    t.s.app->setup().submitChosenModel();
    EXPECT_EQ(t.s.app->setup().currentSetupPage(), "api-key");
    EXPECT_EQ(t.s.message(), "Choose a model and wait for a successful answer before continuing.");
    // Pending work runs before the count, so a save that had merely been queued would have its
    // chance to show.
    pumpMainPending();
    EXPECT_EQ(t.puts(), 0);
    EXPECT_TRUE(t.s.wizard->applied.empty());
}

TEST(ModelSave, TwoClicksSaveOnceAndTheKeyIsKeptOnlyInMemory) {
    Saving t;
    LogCapture log;
    t.passedCheck({"openai", "sk-live-123", "", "gpt-x"});
    t.s.app->setup().submitChosenModel();
    // The main loop has not run between the two clicks, so the first save is still in flight when
    // the second one arrives.
    t.s.app->setup().submitChosenModel();
    EXPECT_EQ(t.s.app->shell().statusText(), "Idle") << "the status changes on the main loop";
    ASSERT_TRUE(pumpMainUntil([&] { return !t.s.wizard->applied.empty(); }));
    // Waiting stops at the first applied setup. This further pass lets a second one appear, which
    // the counts below would catch.
    pumpMainPending();
    EXPECT_EQ(t.puts(), 1);
    EXPECT_EQ(t.s.wizard->applied.size(), 1u);
    EXPECT_EQ(t.s.wizard->applied[0].first, (std::set<std::string>{"codex-history"}));
    EXPECT_EQ(t.s.wizard->applied[0].second, (std::set<std::string>{"codex"}));
    const ModelChoice& c = t.s.app->models().choice();
    // The key leaves the field used for choosing and stays in the one for recovery. That copy is
    // held in memory, while the checks below look for the key in the request and the log.
    EXPECT_EQ(c.providerKey, "");
    EXPECT_EQ(c.keyForModelRecovery, "sk-live-123");
    // With exceptions switched off, a missing or broken file gives a discarded value, which then
    // fails the assertion below instead of throwing.
    const Json state = Json::parse(test::readText(t.server.deployDir() / ".jev-domo-state.json"), nullptr, false);
    // This has to be an ASSERT: reading a missing key with [] from a const Json is undefined
    // behaviour. The key must be present and null, which is not the same as absent.
    ASSERT_TRUE(state.contains("jev_key_claimed"));
    EXPECT_TRUE(state["jev_key_claimed"].is_null());
    const test::HeaderList cookie{{"Cookie", t.cookie}};
    EXPECT_EQ(t.server.request("GET", "/llm-connectors/state", "", cookie).json().value("state", ""), "ok");
    for (const Json& r : t.server.requests()) {
        if (r.value("path", "") == "/llm-connectors/default") {
            // The body is searched as plain text, so the key would be found in whichever field it
            // stood.
            EXPECT_EQ(r["body"].get<std::string>().find("sk-live-123"), std::string::npos);
        }
    }
    EXPECT_FALSE(log.contains("sk-live-123"));
    EXPECT_FALSE(t.s.wizard->modelSubmitInFlight());
}

TEST(ModelSave, TheHostedModelKeepsNoKeyAfterItsSave) {
    Saving t;
    // The same path as above with provider "jev". Here the recovery copy must be empty too,
    // whereas the openai key was kept.
    t.passedCheck({"jev", "jev-key", "", "jev-chat"});
    t.s.app->setup().submitChosenModel();
    ASSERT_TRUE(pumpMainUntil([&] { return !t.s.wizard->applied.empty(); }));
    EXPECT_EQ(t.s.app->models().choice().keyForModelRecovery, "");
    EXPECT_EQ(t.s.app->models().choice().providerKey, "");
}

TEST(ModelSave, ARefusedSaveLeavesTheStepToTryAgain) {
    Saving t;
    // The server answers a PUT with 500 once. The second submit below reaches the same path and
    // succeeds.
    t.server.control(Json{{"faults", {{{"method", "PUT"}, {"path", "/llm-connectors/default"}, {"status", 500}}}}});
    t.passedCheck({"ollama", "", "http://127.0.0.1:11434/v1", "llama3"});
    LogCapture log;
    t.s.app->setup().submitChosenModel();
    ASSERT_TRUE(pumpMainUntil([&] { return !t.s.wizard->modelSubmitInFlight(); }));
    // The flag can clear before the rest of the failure handling has run, so pending work is
    // finished before the log, status and message are read.
    pumpMainPending();
    EXPECT_TRUE(log.contains("[model-step] could not save the chosen model: "));
    EXPECT_EQ(t.s.app->shell().statusText(), "Needs attention");
    EXPECT_EQ(t.s.message(), "Jev could not save this model, so nothing has started. Try again in a moment.");
    EXPECT_TRUE(t.s.wizard->applied.empty());
    // The button works again.
    t.s.app->setup().submitChosenModel();
    ASSERT_TRUE(pumpMainUntil([&] { return !t.s.wizard->applied.empty(); }));
    // One PUT was refused and one accepted, which shows that the second click sent a new request.
    EXPECT_EQ(t.puts(), 2);
}

// A runtime that does not come up: the save never starts, and the step is drawn again with its flag cleared (it
// once stayed set, and every later click did nothing).
TEST(ModelSave, ARuntimeThatDoesNotComeUpLeavesTheButtonWorking) {
    // A plain Step has no RuntimeServer behind it, unlike Saving.
    Step s;
    s.app->supportFiles().setMcpToken("token");  // a key, but no runtime installed to answer
    s.app->models().chooseProvider("ollama", "", "http://127.0.0.1:11434/v1", "llama3");
    // The noted check equals the choice above field by field, so the submit gets past that rule
    // and fails at the runtime.
    s.app->models().noteModelProbePassed({"ollama", "", "http://127.0.0.1:11434/v1", "llama3"}, 1);
    s.app->setup().submitChosenModel();
    ASSERT_TRUE(pumpMainUntil([&] { return s.app->shell().statusText() == "Needs attention"; }));
    EXPECT_FALSE(s.wizard->modelSubmitInFlight());
    EXPECT_EQ(s.message(), "Jev could not save this model, so nothing has started. Try again in a moment.");
    // The status and the message would read the same after a second failure, so a growing number
    // of drawn pages is what proves that the second click did something.
    const std::size_t drawn = s.wizard->drawn.size();
    s.app->setup().submitChosenModel();
    ASSERT_TRUE(pumpMainUntil([&] { return s.wizard->drawn.size() > drawn; })) << "a second click is heard";
}

TEST(ModelSave, WithoutARuntimeOrAMatchingCredentialTheStepSaysWhy) {
    Step s;
    // Neither a token nor a model is set. The missing runtime is reported first, and the user is
    // sent back to the page before the model step.
    s.app->setup().submitChosenModel();
    EXPECT_EQ(s.app->setup().currentSetupPage(), "soul");
    EXPECT_EQ(s.message(), "Jev needs installing before it can be given a model.");
    s.app->supportFiles().setMcpToken("token");
    s.app->models().chooseProvider("custom", "", "", "m");
    // The check is noted as passed for this same choice, so that the missing credential is the one
    // thing left to stop the submit.
    s.app->models().noteModelProbePassed({"custom", "", "", "m"}, 0);
    s.app->setup().submitChosenModel();
    EXPECT_EQ(s.app->setup().currentSetupPage(), "api-key");
    EXPECT_EQ(s.message(), ProviderPolicy::missingCredentialMessage("custom"));
}

TEST(ModelStepPage, AnEstimateIsTakenOnlyOnTheModelStep) {
    Step s;
    HeadlessWebView* view = s.view();
    ASSERT_NE(view, nullptr);
    const std::size_t before = view->scripts().size();
    s.app->setup().assignCurrentSetupPageQuietly("use-with");
    // The answer to ask 1 comes back after the user has moved on to another page, so it is dropped
    // and no script runs.
    s.app->setup().pushModelEstimate(1, "done", "late", Json::object());
    EXPECT_EQ(view->scripts().size(), before);
    s.app->setup().assignCurrentSetupPageQuietly("api-key");
    // The 40 noted with this check turns the meeting estimate into "about eight minutes".
    s.app->models().noteModelProbePassed({"ollama", "", "b", "m"}, 40);
    s.app->setup().pushModelEstimate(2, "done", "Twelve </script>", Json{{"conversations", 12}});
    // There is no pump in between: unlike the hosted-key state, this push runs its script in the
    // caller's turn.
    ASSERT_EQ(view->scripts().size(), before + 1);
    EXPECT_EQ(view->scripts().back(),
              "window.jevModelEstimate && window.jevModelEstimate({\"ask\":2,\"conversations\":12,\"line\":\"Twelve \\u003c/script\\u003e\","
              "\"meeting\":\"about eight minutes\",\"state\":\"done\"});");
}

}  // namespace
}  // namespace jev
