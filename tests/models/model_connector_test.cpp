// The runtime's model connector as the models service writes and follows it: the connector body for each choice,
// the connector state read on a tick (holder, menu, waitlist, the reading that waits for a model) against the real
// runtime server and its request log, the recovery save and its failure, the re-apply after a restore, and the
// own key's check with its provider before the step saves it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "models/model_step_rules.h"
#include "models/models.h"
#include "models/models_host.h"
#include "models/provider_endpoints.h"
#include "pages/setup/model_step_page.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "shell/shell.h"
#include "shell/status_menu.h"
#include "setup/drawn_wizard.h"
#include "pass_through_models_host.h"
#include "support/fake_model_server.h"
#include "support/runtime_server.h"
#include "wiring/app_models_host.h"

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace jev {
namespace {

// ---- The connector body ----

TEST(ConnectorPayload, FollowsTheChoiceFieldByField) {
    // Each choice is built into a body twice, once as an ordinary save and once as a recovery
    // save. The two expected bodies differ in one row alone: the hosted model's address goes out
    // with an ordinary save and is left out of a recovery.
    struct Row {
        const char* what;
        ModelChoice choice;
        Json ordinary;  // chosenConnectorPayload
        Json recovery;  // the recovery save's body
    };
    // Stores the four texts exactly as given, blanks and line breaks included, so any trimming
    // seen in a row's expected body was done by connectorPayload.
    auto choice = [](std::string provider, std::string key, std::string base, std::string model) {
        ModelChoice c;
        c.provider = std::move(provider);
        c.providerKey = std::move(key);
        c.providerBaseURL = std::move(base);
        c.chosenModel = std::move(model);
        return c;
    };
    // What a blank provider falls back to. It has no api_key and no base_url because a blank field
    // is left out of the body instead of being sent as an empty text.
    const Json hosted = {{"provider", "jev"}, {"model", "jev-chat"}};
    // Ollama is the exception to leaving blanks out: its model is sent as "" because no default is
    // put in for it. The provider is compared as stored, so " ollama " does not count as Ollama:
    // it loses its address and gets the general default model, claude-sonnet-4-6, instead of an
    // empty one.
    const Row rows[] = {
        {"all blank", choice("  ", " ", "", "\n"), hosted, hosted},
        {"ollama's address trimmed, its model left empty", choice("ollama", "", " http://127.0.0.1:11434/v1 ", ""),
         {{"provider", "ollama"}, {"model", ""}, {"base_url", "http://127.0.0.1:11434/v1"}},
         {{"provider", "ollama"}, {"model", ""}, {"base_url", "http://127.0.0.1:11434/v1"}}},
        {"anthropic takes no address and starts on its model", choice("anthropic", " sk-a \n", "http://x/v1", " "),
         {{"provider", "anthropic"}, {"model", "claude-sonnet-4-6"}, {"api_key", "sk-a"}},
         {{"provider", "anthropic"}, {"model", "claude-sonnet-4-6"}, {"api_key", "sk-a"}}},
        {"the hosted model's address only outside a recovery", choice("jev", "k", "https://h/v1", ""),
         {{"provider", "jev"}, {"model", "jev-chat"}, {"api_key", "k"}, {"base_url", "https://h/v1"}},
         {{"provider", "jev"}, {"model", "jev-chat"}, {"api_key", "k"}}},
        {"a provider stored with blanks goes as stored", choice(" ollama ", "", "http://h/v1", ""),
         {{"provider", " ollama "}, {"model", "claude-sonnet-4-6"}},
         {{"provider", " ollama "}, {"model", "claude-sonnet-4-6"}}},
        {"openai and google start on their own models", choice("openai", "k", "", ""),
         {{"provider", "openai"}, {"model", "gpt-4o"}, {"api_key", "k"}},
         {{"provider", "openai"}, {"model", "gpt-4o"}, {"api_key", "k"}}},
        {"google", choice("google", "k", "", ""), {{"provider", "google"}, {"model", "gemini-2.5-flash"}, {"api_key", "k"}},
         {{"provider", "google"}, {"model", "gemini-2.5-flash"}, {"api_key", "k"}}},
        {"custom keeps its key, address and model", choice("custom", "k", "http://lan:8080/v1", " m "),
         {{"provider", "custom"}, {"model", "m"}, {"api_key", "k"}, {"base_url", "http://lan:8080/v1"}},
         {{"provider", "custom"}, {"model", "m"}, {"api_key", "k"}, {"base_url", "http://lan:8080/v1"}}},
    };
    for (const Row& row : rows) {
        // Whole objects are compared, so a field too many fails the row just as a missing one
        // does; the order of the fields does not matter.
        EXPECT_EQ(connectorPayload(row.choice, false), row.ordinary) << row.what;
        EXPECT_EQ(connectorPayload(row.choice, true), row.recovery) << row.what;
    }
}

// ---- The own key's check: the request per provider and what its reply means ----

TEST(ProviderKeyCheck, AsksEachProviderItsOwnWay) {
    // Every provider gets a host of its own, so a request built from the wrong address shows in
    // the url. Nothing is sent here: the test only looks at the request that would be made.
    ProviderAddresses a;
    a.anthropic = "https://anthropic.test";
    a.google = "https://google.test";
    a.openai = "https://openai.test";
    a.openrouter = "https://openrouter.test";
    a.opencode = "http://example.com";  // a key is never sent in the clear
    // An absent url means that no request may be built. That covers opencode with its plain http
    // address, jev and ollama, and "Anthropic", since the provider's name is matched with its
    // case.
    struct Row {
        const char* provider;
        std::optional<std::string> url;
        std::vector<std::string> headers;
    } rows[] = {
        {"anthropic", "https://anthropic.test/v1/models?limit=1", {"x-api-key: K", "anthropic-version: 2023-06-01"}},
        {"google", "https://google.test/v1beta/models?pageSize=1", {"x-goog-api-key: K"}},
        {"openai", "https://openai.test/v1/models", {"Authorization: Bearer K"}},
        {"openrouter", "https://openrouter.test/api/v1/key", {"Authorization: Bearer K"}},
        {"opencode", std::nullopt, {}},
        {"jev", std::nullopt, {}},
        {"ollama", std::nullopt, {}},
        {"Anthropic", std::nullopt, {}},
    };
    for (const Row& row : rows) {
        const auto r = ProviderKeyCheck::request(a, row.provider, "K");
        // Both sides must be present or both absent. This has to come before the skip below, and
        // it is what makes reading r and row.url after it valid.
        ASSERT_EQ(r.has_value(), row.url.has_value()) << row.provider;
        if (!r) continue;
        EXPECT_EQ(r->url, *row.url);
        EXPECT_EQ(r->method, "GET");
        EXPECT_EQ(r->headers, row.headers) << row.provider;
        EXPECT_EQ(r->timeoutSeconds, 12);
    }
}

// The rows sit on both sides of each limit: 399 passes and 400 is refused with its number in the
// sentence, while 199 reads as not reached. Without an answer the status is not looked at, so an
// unanswered 200 is still unreachable.
TEST(ProviderKeyCheck, TheReplyPassesFrom200To399) {
    const std::string unreachable =
        "Couldn't reach the provider to check your key. Check your connection, or pick a listed model.";
    struct Row {
        bool answered;
        long status;
        // Absent when the key passes; otherwise the sentence the operator reads.
        std::optional<std::string> sentence;
    } rows[] = {
        {true, 200, std::nullopt},
        {true, 399, std::nullopt},
        {true, 400, "That key didn't check out (provider returned 400). Confirm it's right, or pick a listed model."},
        {true, 401, "That key didn't check out (provider returned 401). Confirm it's right, or pick a listed model."},
        {true, 199, unreachable},
        {false, 0, unreachable},
        {false, 200, unreachable},
    };
    for (const Row& row : rows)
        EXPECT_EQ(model_step_rules::keyCheckRefusal(row.answered, row.status), row.sentence) << row.status;
}

// ---- The service over the product's host, watched ----

// The product's models host with what the service asks of it counted, and Local only set by the test.
class WatchedHost final : public test::PassThroughModelsHost {
public:
    using PassThroughModelsHost::PassThroughModelsHost;
    // These counters are the tests' view of what the service asked for; they only grow, so a test
    // compares them with an earlier value or with the running total.
    int waitlistChecks = 0;
    int menuRebuilds = 0;
    int readyPages = 0;
    bool localOnly = false;

    // Counted and then passed on, so the real ready page is still loaded. The menu rebuild below
    // works the same way.
    void loadReadyPage(bool firstDream) override {
        ++readyPages;
        PassThroughModelsHost::loadReadyPage(firstDream);
    }
    void rebuildMenu() override {
        ++menuRebuilds;
        PassThroughModelsHost::rebuildMenu();
    }
    // Counted but not passed on, so the product's own waitlist check does not run in these tests.
    // The service is also expected to leave the check unforced each time.
    void checkWaitlistPlace(bool force) override {
        EXPECT_FALSE(force);
        ++waitlistChecks;
    }
    // Replaces the product's answer, so Local only depends on the test's flag and not on the
    // settings the application holds.
    bool localOnlyIsOn() override { return localOnly; }
};

// Stops the flow at the point where the step would save: the submission is counted and the base
// class's save is not run. A count of 1 therefore means that the key check let the choice through.
class Wizard final : public test::DrawnWizard {
public:
    using DrawnWizard::DrawnWizard;
    int submits = 0;
    void submitChosenModel() override { ++submits; }
};

// The application against the real runtime server, signed in, with the models service on a watched host.
struct Connected {
    // Declared before the application so that it is destroyed after it; the application can still
    // reach its runtime while it shuts down.
    test::RuntimeServer server;
    // Not owned: the models service takes the host over in the constructor, so this pointer is
    // good only as long as that service lives.
    WatchedHost* host = nullptr;
    std::unique_ptr<test::WizardApp<Wizard>> s;
    int stateChanges = 0;  // choice changes that changed the connector state (each rebuilds the menu)

    // The callback holds settings by reference, and settings ends with this constructor, so the
    // callback must have run by then. It also fills in host, which the tests use afterwards.
    explicit Connected(ModelsSettings settings = {}) {
        s = std::make_unique<test::WizardApp<Wizard>>("JEV_UI_TOKEN=t\n", [this, &settings](JevDomoApp& a, Features& f) {
            auto watched = std::make_unique<WatchedHost>(makeAppModelsHost(a));
            // Taken before the move below, which leaves watched empty.
            host = watched.get();
            f.models = makeWiredModels(a, settings, std::move(watched));
        });
        // Points the application at the test runtime's own deploy folder; the session cookie
        // further down comes from a login at that same server.
        app().supportFiles().setDeployDir(server.deployDir());
        s->f.root.write("support/.installed-version", "9.9.9\n");
        app().session().setSessionCookieHeader(server.login());
        app().supportFiles().setMcpToken("token");
        // The callback runs for any change of the choice, so it keeps the last state it saw and
        // counts only real differences. The remembered state starts empty, like the state before
        // the first read: "none" read twice adds 1, not 2.
        app().models().onChoiceChanged([this, last = std::optional<std::string>()](const ModelChoice& c) mutable {
            if (c.modelState != last) ++stateChanges;
            last = c.modelState;
        });
    }
    JevDomoApp& app() { return *s->app; }
    // The model line of the menu as the tray item would draw it now.
    std::optional<std::string> menuModelLine() {
        // The cast is to a reference, so it throws if the application runs on a shell of another
        // type instead of returning an empty line.
        return StatusMenu::modelStateMenuLine(dynamic_cast<Shell&>(app().shell()).statusItem().snapshot());
    }
    // Sets what the runtime will report at the next read; the application learns nothing until
    // then. The ASSERT leaves only this helper, so after a failure the calling test is marked
    // failed but goes on running.
    void switchState(const Json& state) {
        const auto reply = server.request("POST", "/__test__/connector-state", Json{{"state", state}}.dump(),
                                          server.testHeaders());
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    // Gives each request as its method, a space and its body, for example "POST {}". The log runs
    // from the start of the server, so the counts add up over the whole test.
    std::vector<std::string> sent(const std::string& path) const {
        std::vector<std::string> out;
        for (const Json& r : server.requests())
            if (r.value("path", "") == path) out.push_back(r.value("method", "") + " " + r.value("body", ""));
        return out;
    }
    // Every request to the connector or the reading, in the order the runtime took them.
    std::vector<std::string> connectorAndReading() const {
        std::vector<std::string> out;
        for (const Json& r : server.requests()) {
            const std::string path = r.value("path", "");
            if (path == "/llm-connectors/default" || path == "/ingest/extract-now") out.push_back(r.value("method", "") + " " + path);
        }
        return out;
    }
    // Reads the state once and waits until the reply was applied (each read starts the free-place check, or
    // changes the holder, or both).
    void readState() {
        // All three values are taken before the refresh; taken later, they could already include
        // its effect and the waits below would never end.
        const int checks = host->waitlistChecks;
        const auto before = app().models().choice().modelState;
        const std::size_t gets = sent("/llm-connectors/state").size();
        app().models().refreshModelState();
        // The log shows only that the runtime took the request. The second wait is the one that
        // proves the reply was applied, through a new waitlist check or a changed state. A read
        // that causes neither would run into the time limit, so such a read must not go through
        // this helper.
        ASSERT_TRUE(pumpMainUntil([&] { return sent("/llm-connectors/state").size() == gets + 1; }));
        ASSERT_TRUE(pumpMainUntil(
            [&] { return host->waitlistChecks != checks || app().models().choice().modelState != before; }));
        // Lets the work that the reply queued on the main loop finish before the test compares its
        // counters.
        pumpMainPending();
    }
};

// One application goes through none, none, allowance, ok, failing and a failed read, so the
// expected counts are running totals: state changes go 1, 1, 2, 3, and the waitlist checks stop at
// 2 once a model state other than "none" is read.
TEST(ConnectorState, ReadsFollowTheRuntime) {
    Connected t;
    ASSERT_FALSE(t.app().models().choice().modelState) << "not known before the first read";

    // Two "none" in a row: the menu learns once, the free-place check runs both times.
    t.switchState("none");
    t.readState();
    EXPECT_EQ(t.app().models().choice().modelState, std::optional<std::string>("none"));
    EXPECT_EQ(t.stateChanges, 1);
    EXPECT_EQ(t.host->waitlistChecks, 1);
    EXPECT_EQ(t.menuModelLine(), std::optional<std::string>("Jev needs a model"));
    // The state stays the same here, so only the waitlist check, going from 1 to 2, tells the
    // helper that the reply has arrived.
    t.readState();
    EXPECT_EQ(t.stateChanges, 1);
    EXPECT_EQ(t.host->waitlistChecks, 2);

    // "allowance" with nothing waiting changes the holder alone.
    t.switchState("allowance");
    t.readState();
    ASSERT_TRUE(pumpMainUntil([&] { return t.app().models().choice().modelState == std::optional<std::string>("allowance"); }));
    EXPECT_EQ(t.stateChanges, 2);
    EXPECT_EQ(t.host->waitlistChecks, 2);
    // The host's own rebuild is not called for a plain change of holder; it is counted apart from
    // stateChanges and first rises below, when the waitlist place is dropped.
    EXPECT_EQ(t.host->menuRebuilds, 0);
    EXPECT_TRUE(t.sent("/ingest/extract-now").empty());
    EXPECT_EQ(t.menuModelLine(), std::optional<std::string>("This month's sponsored credit is used"));

    // "ok" with a waitlist place and a reading waiting: off the waitlist (its remembered choice dropped), the
    // reading sent, and the menu told by both.
    t.app().defaults().set("jevFreeWaitlist", Json{{"position", 3}});
    // Both stored values and the remembered choice must be in place before the read, because it is
    // the reply "ok" that acts on them and clears them.
    t.app().defaults().set("jevReadingWaitsForModel", true);
    t.app().setup().noteModelChoice("waitlist");
    t.switchState("ok");
    t.readState();
    // The reading is a further request that follows the state's reply, so the test waits for it in
    // the runtime's log before looking at the rest.
    ASSERT_TRUE(pumpMainUntil([&] { return t.sent("/ingest/extract-now").size() == 1; }));
    EXPECT_EQ(t.app().models().choice().modelState, std::optional<std::string>("ok"));
    EXPECT_EQ(t.stateChanges, 3);
    EXPECT_EQ(t.host->menuRebuilds, 1);
    EXPECT_FALSE(t.app().defaults().value("jevFreeWaitlist"));
    EXPECT_FALSE(t.app().defaults().value("jevReadingWaitsForModel"));
    EXPECT_EQ(t.app().setup().session().modelChoice, "");
    EXPECT_EQ(t.sent("/ingest/extract-now"), (std::vector<std::string>{"POST {}"}));
    EXPECT_EQ(t.menuModelLine(), std::nullopt);

    // Another state is only held; a reply without a text state changes nothing.
    t.switchState("failing");
    t.readState();
    EXPECT_EQ(t.app().models().choice().modelState, std::optional<std::string>("failing"));
    t.switchState(nullptr);
    // The helper cannot be used for this read: no waitlist check and no new state will come, and
    // it would wait for one of them. The test waits for the request itself and then empties the
    // main loop.
    t.server.control(Json{{"faults", {{{"method", "GET"}, {"path", "/llm-connectors/state"}, {"status", 500}}}}});
    const std::size_t gets = t.sent("/llm-connectors/state").size();
    t.app().models().refreshModelState();
    ASSERT_TRUE(pumpMainUntil([&] { return t.sent("/llm-connectors/state").size() == gets + 1; }));
    pumpMainPending();
    EXPECT_EQ(t.app().models().choice().modelState, std::optional<std::string>("failing"));
    // Still the single reading from the "ok" step: its waiting mark was removed when it was sent,
    // so later reads do not send it again.
    EXPECT_EQ(t.sent("/ingest/extract-now").size(), 1u);
}

// ---- The recovery save ----

TEST(ModelRecovery, SavesThenReadsAgain) {
    Connected t;
    t.app().models().chooseProvider("ollama", "", " http://127.0.0.1:11434/v1 ", "llama3");
    t.app().models().enterModelRecovery();
    t.app().models().applyModelRecovery();
    // Checked before the main loop is pumped: leaving recovery and showing the ready page happen
    // inside the call, ahead of any reply from the runtime.
    EXPECT_FALSE(t.app().models().choice().modelRecoveryMode);
    EXPECT_EQ(t.host->readyPages, 1) << "the ready page comes before anything is sent";
    // Waits for both requests, then compares their order: the model must be saved before the
    // reading that uses it is started.
    ASSERT_TRUE(pumpMainUntil([&] { return t.connectorAndReading().size() == 2; }));
    EXPECT_EQ(t.connectorAndReading(),
              (std::vector<std::string>{"PUT /llm-connectors/default", "POST /ingest/extract-now"}));
    // The first four characters are "PUT ", so what is parsed is the body alone. The address typed
    // with blanks around it arrives trimmed.
    EXPECT_EQ(Json::parse(t.sent("/llm-connectors/default").at(0).substr(4)),
              (Json{{"provider", "ollama"}, {"model", "llama3"}, {"base_url", "http://127.0.0.1:11434/v1"}}));
}

// The counterpart of the test above: with the save refused, the log must end at the PUT, and the
// operator is back on the model step in recovery mode with the typed key still there.
TEST(ModelRecovery, AFailedSaveReadsNothingAndSendsTheOperatorBack) {
    Connected t;
    // The runtime answers the save with 500; the fault has to be set before the recovery is
    // applied.
    t.server.control(Json{{"faults", {{{"method", "PUT"}, {"path", "/llm-connectors/default"}, {"status", 500}}}}});
    t.app().models().chooseProvider("openai", "sk-new", "", "gpt-x");
    t.app().models().enterModelRecovery();
    t.app().models().applyModelRecovery();
    // Applying turns recovery mode off at once, so seeing it on again means the failed reply has
    // been handled.
    ASSERT_TRUE(pumpMainUntil([&] { return t.app().models().choice().modelRecoveryMode; }));
    pumpMainPending();
    EXPECT_EQ(t.connectorAndReading(), (std::vector<std::string>{"PUT /llm-connectors/default"}));
    EXPECT_EQ(t.app().shell().statusText(), "Needs attention");
    // The step must have been drawn before its message can be read, hence the ASSERT on the next
    // line.
    const auto step = t.s->wizard->lastView<Pages::ModelStepView>();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->message, "Jev could not save this model, so nothing has started. Try again in a moment.");
    EXPECT_EQ(t.app().models().choice().providerKey, "sk-new") << "the fields stay as typed";
}

// ---- The re-apply after a restore ----

TEST(ModelReapply, ASavedKeyLeavesMemoryAndTheRestoreGoesOnEitherWay) {
    Connected t;
    t.app().models().chooseProvider("openai", "sk-restored", "", "gpt-x");
    int continued = 0;
    // The callback is how the restore goes on. It must come once per call, whether the save worked
    // or not, so the test waits on the count and not on the connector.
    t.app().models().reapplyChosenModel([&] { ++continued; });
    ASSERT_TRUE(pumpMainUntil([&] { return continued == 1; }));
    EXPECT_EQ(t.app().models().choice().providerKey, "");

    // Set only after the first save went through, so the same application shows both endings: a
    // saved key is wiped from memory, while a key that was not saved stays, since it could not be
    // sent again otherwise.
    t.server.control(Json{{"faults", {{{"method", "PUT"}, {"path", "/llm-connectors/default"}, {"status", 500}}}}});
    t.app().models().chooseProvider("openai", "sk-kept", "", "gpt-x");
    t.app().models().reapplyChosenModel([&] { ++continued; });
    ASSERT_TRUE(pumpMainUntil([&] { return continued == 2; }));
    EXPECT_EQ(t.app().models().choice().providerKey, "sk-kept");
    // One PUT for each call: a failed save is not repeated by itself.
    EXPECT_EQ(t.sent("/llm-connectors/default").size(), 2u);
}

// ---- The own key's check before the save ----

struct KeyCheck : Connected {
    // Static because it runs to build the argument for the base class, before any part of this
    // object exists.
    static ModelsSettings settingsFor(const test::FakeModelServer& provider, double timeout) {
        ModelsSettings s;
        s.addresses.openrouter = provider.address();
        // The .invalid ending is reserved and never resolves, so a request to this provider could
        // not reach a real host.
        s.addresses.anthropic = "https://anthropic.invalid";
        s.keyCheckTimeout = timeout;
        return s;
    }
    test::FakeModelServer& provider;
    // The base is built first, so the settings are made from the parameter p and not from the
    // member, which is bound only afterwards. The fake server belongs to the test and must outlive
    // this object.
    KeyCheck(test::FakeModelServer& p, double timeout = 12) : Connected(settingsFor(p, timeout)), provider(p) {}
    // The placeholder stands for "no step drawn yet", which lets a test wait for the first message
    // by waiting for the text to change.
    std::string message() const {
        const auto step = s->wizard->lastView<Pages::ModelStepView>();
        return step ? step->message : std::string("(no model step)");
    }
};

TEST(ModelKeyCheck, OpenRouterRefusesPassesOrCannotBeReached) {
    test::FakeModelServer provider;
    struct Row {
        const char* what;
        test::FakeModelReply reply;
        // Half a second makes the held reply run out quickly; the other rows keep the usual 12
        // seconds, as they are answered.
        double timeout;
        std::string message;  // "" when the check passed and the model was saved
    } rows[] = {
        // First: a held reply waits only until the server lets go of every hold.
        {"timed out", [] { test::FakeModelReply r; r.hold = true; return r; }(), 0.5,
         "Couldn't reach the provider to check your key. Check your connection, or pick a listed model."},
        {"refused", {401}, 12, "That key didn't check out (provider returned 401). Confirm it's right, or pick a listed model."},
        {"passed", {200}, 12, ""},
    };
    // The fake server is shared by all rows, while each row gets a fresh application, so the
    // counts and the verified mark start from nothing every time.
    for (const Row& row : rows) {
        provider.script({row.reply});
        KeyCheck t(provider, row.timeout);
        t.app().models().chooseProvider("openrouter", "sk-or-1", "", "m");
        // The log still holds the earlier rows' requests, so the row is judged by one more entry
        // than before.
        const std::size_t asked = provider.log().size();
        t.app().models().verifyKeyThenProceed("openrouter", "sk-or-1", "", "m");
        EXPECT_EQ(t.app().shell().statusText(), "Idle") << "the status changes on the main loop";
        // Ends on either outcome, a submission or a message on the step, so a wrong outcome fails
        // at the checks below instead of at the time limit.
        ASSERT_TRUE(pumpMainUntil([&] { return t.s->wizard->submits > 0 || t.message() != "(no model step)"; }, 60s))
            << row.what;
        const auto log = provider.log();
        ASSERT_EQ(log.size(), asked + 1) << row.what;
        EXPECT_EQ(log.back().path, "/api/v1/key");
        EXPECT_EQ(log.back().header("authorization"), "Bearer sk-or-1");
        EXPECT_EQ(t.app().shell().statusText(), "Checking your key...");
        // The mark and the submission go together: a key that was refused or could not be checked
        // is neither marked as verified nor submitted.
        EXPECT_EQ(t.app().models().choice().providerKeyVerified, row.message.empty()) << row.what;
        EXPECT_EQ(t.s->wizard->submits, row.message.empty() ? 1 : 0) << row.what;
        if (!row.message.empty()) EXPECT_EQ(t.message(), row.message);
        // Frees the reply held in the first row; in the other rows nothing is held.
        provider.release();
    }
}

TEST(ModelKeyCheck, LocalOnlySendsNothingAndTheHostedModelGoesOnUnchecked) {
    test::FakeModelServer provider;
    KeyCheck t(provider);
    // Set before the key is verified, as the service asks the host for it during that call.
    t.host->localOnly = true;
    t.app().models().chooseProvider("anthropic", "sk-ant", "", "claude");
    t.app().models().verifyKeyThenProceed("anthropic", "sk-ant", "", "claude");
    pumpMainPending();
    EXPECT_EQ(t.message(), "Local only is on, so the key was not checked. A hosted provider is outside this computer; "
                           "turn Local only off in Settings to use it.");
    EXPECT_FALSE(t.app().models().choice().providerKeyVerified);
    EXPECT_EQ(t.s->wizard->submits, 0);

    // The hosted model has no key check: with the consent recorded it is saved at once.
    t.app().defaults().set("jevModelConsentVersion", "2026-10-19");
    t.app().models().chooseProvider("jev", "jk", "", "jev-chat");
    t.app().models().verifyKeyThenProceed("jev", "jk", "", "jev-chat");
    pumpMainPending();
    // Local only is still on at this point, yet the hosted model is submitted: the setting stops
    // the check of an own key, not this choice.
    EXPECT_EQ(t.s->wizard->submits, 1);
    EXPECT_TRUE(provider.log().empty());
}

}  // namespace
}  // namespace jev
