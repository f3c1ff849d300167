// The model step: its pure rules, its page's placeholders, the least model check against a model server on
// loopback, and the save of the chosen model against the real runtime server (one PUT for two clicks, nothing
// for a model that changed after its check, and a runtime that does not come up leaving the step usable).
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
#include "support/fake_model_server.h"
#include "support/owned_state_seam.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

using Json = nlohmann::json;

namespace jev {
namespace {

TEST(ModelStep, TheFirstReadingsTimeInWords) {
    struct Row {
        double check;
        std::optional<std::string> target;
        const char* phrase;
    } rows[] = {
        {0, std::nullopt, "about five minutes"},      {10, std::nullopt, "about five minutes"},
        {40, std::nullopt, "about eight minutes"},    {2, std::nullopt, "about three minutes"},
        {0, "0", ""},                                 {0, "-5", ""},
        {0, "nonsense", "about five minutes"},        {0, "29", "under a minute"},
        {0, "30", "about one minute"},                {0, "5400", "about 90 minutes"},
        {0, "5430", "about 2 hours"},                 {0, "660", "about 11 minutes"},
        {0, " 120 ", "about two minutes"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(model_step::firstLightPhrase(r.check, r.target), r.phrase) << r.check << " " << r.target.value_or("-");
}

TEST(ModelStep, ChoicePanelLeadHostAndCheckAddress) {
    struct Choice {
        const char* remembered;
        const char* provider;
        bool hostedReady;
        const char* panel;
    } choices[] = {
        {"waitlist", "anthropic", true, "waitlist"}, {"", "custom", true, "local"},   {"", "ollama", true, "local"},
        {"", "lmstudio", true, "local"},             {"", "jev", true, "sponsored"},  {"", "openrouter", true, "own"},
        {"", "somethingelse", true, "own"},
        // Without a hosted model to take, the first run (provider "jev" by default) opens on a model server of
        // this computer; a way the operator picked stays picked, and the other providers keep their own way.
        {"", "jev", false, "local"},                 {"", "anthropic", false, "own"}, {"", "ollama", false, "local"},
        {"own", "jev", false, "own"},                {"sponsored", "jev", false, "sponsored"},
    };
    for (const auto& c : choices)
        EXPECT_EQ(model_step::modelChoiceOnPage(c.remembered, c.provider, c.hostedReady), c.panel)
            << c.remembered << "/" << c.provider << "/" << c.hostedReady;

    EXPECT_EQ(model_step::localModelHost(std::string("docker")), "host.docker.internal");
    EXPECT_EQ(model_step::localModelHost(std::string("native")), "127.0.0.1");
    EXPECT_EQ(model_step::localModelHost(std::nullopt), "127.0.0.1");

    struct Address {
        const char* provider;
        const char* base;
        std::optional<std::string> url;
    } addresses[] = {
        {"ollama", "http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/api/tags"},
        {"ollama", "http://127.0.0.1:11434/", "http://127.0.0.1:11434/api/tags"},
        {"lmstudio", "http://127.0.0.1:1234/v1/", "http://127.0.0.1:1234/v1/models"},
        {"custom", "http://10.0.0.2:8000", "http://10.0.0.2:8000/v1/models"},
        {"custom", "  ", std::nullopt},
        {"anthropic", "http://127.0.0.1:1", std::nullopt},
    };
    for (const auto& a : addresses) EXPECT_EQ(model_step::modelListURL(a.provider, a.base), a.url) << a.provider << a.base;
}

TEST(ModelStep, TheEstimatePushCarriesOnlyTheKnownFacts) {
    const Json facts = {{"conversations", 12}, {"priced", nullptr}, {"low_usd", 0.5}, {"line", "x"}, {"other", 1}};
    EXPECT_EQ(model_step::estimatePush(3, "done", "Twelve", facts, "about five minutes"),
              (Json{{"ask", 3}, {"state", "done"}, {"line", "Twelve"}, {"meeting", "about five minutes"}, {"conversations", 12},
                    {"low_usd", 0.5}}));
    EXPECT_EQ(model_step::estimatePush(4, "failed", "", Json::object(), ""), (Json{{"ask", 4}, {"state", "failed"}, {"line", ""}}));
}

// ---- The wizard over the product's wiring, with the payloads it draws and the choices it applies kept ----

class ModelWizard final : public test::DrawnWizard {
public:
    using DrawnWizard::DrawnWizard;
    std::vector<std::pair<std::set<std::string>, std::set<std::string>>> applied;
    void applySelectedSetup(const std::set<std::string>& imports, const std::set<std::string>& surfaces) override {
        applied.emplace_back(imports, surfaces);
    }
};

struct Step : test::WizardApp<ModelWizard> {
    using WizardApp::WizardApp;
    std::string card() const { return wizard->card(); }
    std::string script() const { return wizard->script(); }
    std::string primary() const { return wizard->primary(); }
    std::string back() const { return wizard->back(); }
};

TEST(ModelStepPage, PlaceholdersFollowTheChoice) {
    Step s("JEV_UI_TOKEN=t\nJEV_DOMO_RUNTIME=docker\n");
    SetupIdentity identity;
    identity.jevName = "A&\"B";
    s.app->setup().setIdentity(identity);
    s.app->models().chooseProvider("ollama", "sk-<x>", "http://h/\"v1", "llama3");
    s.app->setup().loadApiKeyPage("Try & again", false);
    EXPECT_EQ(s.app->setup().currentSetupPage(), "api-key");
    const std::string card = s.card();
    EXPECT_NE(card.find("<h1>Choose a model.</h1>"), std::string::npos);
    EXPECT_NE(card.find("A&amp;&quot;B needs an AI model"), std::string::npos) << card;
    EXPECT_NE(card.find("value=\"ollama\" selected"), std::string::npos);
    EXPECT_EQ(card.find("value=\"anthropic\" selected"), std::string::npos);
    EXPECT_NE(card.find("data-choice=\"local\""), std::string::npos);
    EXPECT_NE(card.find("value=\"http://h/&quot;v1\""), std::string::npos);
    EXPECT_NE(card.find("value=\"sk-&lt;x&gt;\""), std::string::npos);
    EXPECT_NE(card.find("Try &amp; again"), std::string::npos);
    EXPECT_EQ(card.find("__JEV_"), std::string::npos) << "every placeholder is filled";
    const std::string script = s.script();
    EXPECT_NE(script.find("var localHost = 'host.docker.internal';"), std::string::npos);
    EXPECT_NE(script.find("var submitURL = 'jevdomo://submit-model';"), std::string::npos);
    EXPECT_NE(script.find("var firstLight = 'about five minutes';"), std::string::npos);
    EXPECT_EQ(script.find("__JEV_"), std::string::npos);
    EXPECT_NE(s.primary().find("Next"), std::string::npos);
    EXPECT_NE(s.back().find("jevdomo://sources"), std::string::npos);

    // The hosted model selects none of the eight providers; its own choice opens.
    s.app->models().useHostedModel();
    s.app->setup().loadApiKeyPage("", true);
    for (const char* provider : {"anthropic", "custom", "google", "lmstudio", "ollama", "openai", "opencode", "openrouter"})
        EXPECT_EQ(s.card().find(std::string("value=\"") + provider + "\" selected"), std::string::npos) << provider;
    EXPECT_NE(s.card().find("value=\"sponsored\" selected"), std::string::npos);
    EXPECT_NE(s.card().find("Welcome back. One step left: choose the AI model A&amp;&quot;B thinks with."), std::string::npos);
}

TEST(ModelStepPage, ARestoreWithoutARuntimeInstallsFromTheStep) {
    Step s;
    test::TempDir backup{"backup"};
    test::presetRestore(s.app->restore(), [&](RestoreState& r) { r.pendingRestoreArchive = backup / "b.zip"; });
    s.app->setup().loadApiKeyPage("", false);
    EXPECT_NE(s.primary().find("Install Jev"), std::string::npos) << s.primary();
    EXPECT_NE(s.primary().find("jevdomo://submit-api-key"), std::string::npos);
    EXPECT_NE(s.back().find("jevdomo://restore-setup"), std::string::npos);
    EXPECT_NE(s.card().find("id=\"modelPrice\" class=\"note\" hidden"), std::string::npos);
}

// The least check: a keyless provider's server must list its models, and only the newest check counts.
TEST(ModelCheck, AKeylessServerMustListItsModels) {
    test::FakeModelServer models;
    Step s;
    HeadlessWebView* view = s.view();
    ASSERT_NE(view, nullptr);
    ModelsApi& m = s.app->models();
    m.chooseProvider("ollama", "", models.address() + "/v1", "llama3.2:3b");
    m.probeModelHealth("ollama", "", models.address() + "/v1", "llama3.2:3b");
    ASSERT_TRUE(pumpMainUntil([&] { return m.choice().verifiedModelProbe.has_value(); }));
    EXPECT_EQ(*m.choice().verifiedModelProbe, (ModelProbeIdentity{"ollama", "", models.address() + "/v1", "llama3.2:3b"}));
    EXPECT_EQ(models.requests(), (std::vector<std::string>{"GET /api/tags"}));
    EXPECT_EQ(models.authorizations(), (std::vector<std::string>{""})) << "no key, no header";
    EXPECT_NE(view->scripts().back().find("\"pass\":true"), std::string::npos) << view->scripts().back();

    // A failing server clears the passed check.
    models.setFailing(true);
    m.probeModelHealth("lmstudio", "local-key", models.address() + "/v1", "llama3.2:3b");
    EXPECT_FALSE(m.choice().verifiedModelProbe) << "a new check clears the last one at once";
    ASSERT_TRUE(pumpMainUntil([&] { return models.requests().size() == 2 && view->scripts().back().find("did not answer") != std::string::npos; }));
    EXPECT_EQ(models.requests().back(), "GET /v1/models");
    EXPECT_EQ(models.authorizations().back(), "Bearer local-key");
    EXPECT_FALSE(m.choice().verifiedModelProbe);

    // A provider that needs a key counts as checked once one is given, and nothing is sent.
    m.probeModelHealth("anthropic", "", "", "claude-x");
    EXPECT_FALSE(m.choice().verifiedModelProbe);
    m.probeModelHealth("anthropic", "sk-1", "", "claude-x");
    EXPECT_EQ(m.choice().verifiedModelProbe, (ModelProbeIdentity{"anthropic", "sk-1", "", "claude-x"}));
    EXPECT_EQ(models.requests().size(), 2u);
}

// The app against the real runtime server, signed in, with the runtime installed.
struct Saving {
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
        s.app->setup().keepChoicesForModelStep({"codex-history"}, {"codex"});
    }
    int puts() const {
        int n = 0;
        for (const Json& r : server.requests())
            if (r.value("method", "") == "PUT" && r.value("path", "") == "/llm-connectors/default") ++n;
        return n;
    }
    void passedCheck(const ModelProbeIdentity& id) {
        s.app->models().chooseProvider(id.provider, id.key, id.baseURL, id.model);
        s.app->models().noteModelProbePassed(id, 2.0);
    }
};

TEST(ModelSave, AChangedModelAfterAPassedCheckSendsNothing) {
    Saving t;
    t.passedCheck({"openai", "sk-live", "", "gpt-x"});
    t.s.app->models().chooseProvider("openai", "sk-live", "", "gpt-y");
    t.s.app->setup().submitChosenModel();
    EXPECT_EQ(t.s.app->setup().currentSetupPage(), "api-key");
    EXPECT_NE(t.s.card().find("Choose a model and wait for a successful answer before continuing."), std::string::npos);
    pumpMainPending();
    EXPECT_EQ(t.puts(), 0);
    EXPECT_TRUE(t.s.wizard->applied.empty());
}

TEST(ModelSave, TwoClicksSaveOnceAndTheKeyIsKeptOnlyInMemory) {
    Saving t;
    LogCapture log;
    t.passedCheck({"openai", "sk-live-123", "", "gpt-x"});
    t.s.app->setup().submitChosenModel();
    t.s.app->setup().submitChosenModel();
    EXPECT_EQ(t.s.app->shell().statusText(), "Idle") << "the status changes on the main loop";
    ASSERT_TRUE(pumpMainUntil([&] { return !t.s.wizard->applied.empty(); }));
    pumpMainPending();
    EXPECT_EQ(t.puts(), 1);
    EXPECT_EQ(t.s.wizard->applied.size(), 1u);
    EXPECT_EQ(t.s.wizard->applied[0].first, (std::set<std::string>{"codex-history"}));
    EXPECT_EQ(t.s.wizard->applied[0].second, (std::set<std::string>{"codex"}));
    const ModelChoice& c = t.s.app->models().choice();
    EXPECT_EQ(c.providerKey, "");
    EXPECT_EQ(c.keyForModelRecovery, "sk-live-123");
    const Json state = Json::parse(test::readText(t.server.deployDir() / ".jev-domo-state.json"), nullptr, false);
    ASSERT_TRUE(state.contains("jev_key_claimed"));
    EXPECT_TRUE(state["jev_key_claimed"].is_null());
    const test::HeaderList cookie{{"Cookie", t.cookie}};
    EXPECT_EQ(t.server.request("GET", "/llm-connectors/state", "", cookie).json().value("state", ""), "ok");
    for (const Json& r : t.server.requests()) {
        if (r.value("path", "") == "/llm-connectors/default") {
            EXPECT_EQ(r["body"].get<std::string>().find("sk-live-123"), std::string::npos);
        }
    }
    EXPECT_FALSE(log.contains("sk-live-123"));
    EXPECT_FALSE(t.s.wizard->modelSubmitInFlight());
}

TEST(ModelSave, TheHostedModelKeepsNoKeyAfterItsSave) {
    Saving t;
    t.passedCheck({"jev", "jev-key", "", "jev-chat"});
    t.s.app->setup().submitChosenModel();
    ASSERT_TRUE(pumpMainUntil([&] { return !t.s.wizard->applied.empty(); }));
    EXPECT_EQ(t.s.app->models().choice().keyForModelRecovery, "");
    EXPECT_EQ(t.s.app->models().choice().providerKey, "");
}

TEST(ModelSave, ARefusedSaveLeavesTheStepToTryAgain) {
    Saving t;
    t.server.control(Json{{"faults", {{{"method", "PUT"}, {"path", "/llm-connectors/default"}, {"status", 500}}}}});
    t.passedCheck({"ollama", "", "http://127.0.0.1:11434/v1", "llama3"});
    LogCapture log;
    t.s.app->setup().submitChosenModel();
    ASSERT_TRUE(pumpMainUntil([&] { return !t.s.wizard->modelSubmitInFlight(); }));
    pumpMainPending();
    EXPECT_TRUE(log.contains("[model-step] could not save the chosen model: "));
    EXPECT_EQ(t.s.app->shell().statusText(), "Needs attention");
    EXPECT_NE(t.s.card().find("Jev could not save this model, so nothing has started. Try again in a moment."), std::string::npos);
    EXPECT_TRUE(t.s.wizard->applied.empty());
    // The button works again.
    t.s.app->setup().submitChosenModel();
    ASSERT_TRUE(pumpMainUntil([&] { return !t.s.wizard->applied.empty(); }));
    EXPECT_EQ(t.puts(), 2);
}

// A runtime that does not come up: the save never starts, and the step is drawn again with its flag cleared (it
// once stayed set, and every later click did nothing).
TEST(ModelSave, ARuntimeThatDoesNotComeUpLeavesTheButtonWorking) {
    Step s;
    s.app->supportFiles().setMcpToken("token");  // a key, but no runtime installed to answer
    s.app->models().chooseProvider("ollama", "", "http://127.0.0.1:11434/v1", "llama3");
    s.app->models().noteModelProbePassed({"ollama", "", "http://127.0.0.1:11434/v1", "llama3"}, 1);
    s.app->setup().submitChosenModel();
    ASSERT_TRUE(pumpMainUntil([&] { return s.app->shell().statusText() == "Needs attention"; }));
    EXPECT_FALSE(s.wizard->modelSubmitInFlight());
    EXPECT_NE(s.card().find("Jev could not save this model, so nothing has started. Try again in a moment."), std::string::npos);
    const std::size_t drawn = s.wizard->drawn.size();
    s.app->setup().submitChosenModel();
    ASSERT_TRUE(pumpMainUntil([&] { return s.wizard->drawn.size() > drawn; })) << "a second click is heard";
}

TEST(ModelSave, WithoutARuntimeOrAMatchingCredentialTheStepSaysWhy) {
    Step s;
    s.app->setup().submitChosenModel();
    EXPECT_EQ(s.app->setup().currentSetupPage(), "soul");
    EXPECT_NE(s.card().find("Jev needs installing before it can be given a model."), std::string::npos);
    s.app->supportFiles().setMcpToken("token");
    s.app->models().chooseProvider("custom", "", "", "m");
    s.app->models().noteModelProbePassed({"custom", "", "", "m"}, 0);
    s.app->setup().submitChosenModel();
    EXPECT_EQ(s.app->setup().currentSetupPage(), "api-key");
    EXPECT_NE(s.card().find(ProviderPolicy::missingCredentialMessage("custom")), std::string::npos) << s.card();
}

TEST(ModelStepPage, AnEstimateIsTakenOnlyOnTheModelStep) {
    Step s;
    HeadlessWebView* view = s.view();
    ASSERT_NE(view, nullptr);
    const std::size_t before = view->scripts().size();
    s.app->setup().assignCurrentSetupPageQuietly("use-with");
    s.app->setup().pushModelEstimate(1, "done", "late", Json::object());
    EXPECT_EQ(view->scripts().size(), before);
    s.app->setup().assignCurrentSetupPageQuietly("api-key");
    s.app->models().noteModelProbePassed({"ollama", "", "b", "m"}, 40);
    s.app->setup().pushModelEstimate(2, "done", "Twelve </script>", Json{{"conversations", 12}});
    ASSERT_EQ(view->scripts().size(), before + 1);
    EXPECT_EQ(view->scripts().back(),
              "window.jevModelEstimate ? window.jevModelEstimate({\"ask\":2,\"conversations\":12,\"line\":\"Twelve \\u003c/script\\u003e\","
              "\"meeting\":\"about eight minutes\",\"state\":\"done\"}) : false");
}

}  // namespace
}  // namespace jev
