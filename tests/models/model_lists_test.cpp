// The model step's lists against real servers on loopback: each provider is asked for its models at its address
// setting and the page hears window.jevSetModels; the local server search hears window.jevLocalFound; a stuck
// Ollama is restarted for real (a stand-in `ollama serve` ended by its pid) and checked again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/uuid.h"
#include "models/models.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/real/ollama_restart.h"
#include "setup/drawn_wizard.h"
#include "support/fake_model_server.h"
#include "support/loopback_port.h"
#include "support/raw_http.h"
#include "support/test_paths.h"
#include "wiring/app_models_host.h"

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace jev {
namespace {

using List = std::vector<std::string>;

struct Lists : test::WizardApp<test::DrawnWizard> {
    explicit Lists(ModelsSettings settings)
        : WizardApp("JEV_UI_TOKEN=t\n", [settings](JevDomoApp& a, Features& features) mutable {
              features.models = makeWiredModels(a, std::move(settings));
          }) {
        app->setup().loadApiKeyPage("", false);
        view();
    }
    Models& models() { return dynamic_cast<Models&>(app->models()); }
    // The arguments of every call of one page function, in order.
    std::vector<Json> heard(const std::string& function) {
        std::vector<Json> out;
        const std::string call = "window." + function + "(";
        for (const std::string& script : view()->scripts()) {
            const auto at = script.find(call);
            const auto end = script.rfind(");");
            if (at != std::string::npos && end != std::string::npos)
                out.push_back(Json::parse(script.substr(at + call.size(), end - at - call.size())));
        }
        return out;
    }
    // As the page message does it: the entries stored, a new listing, then the discovery.
    void discover(const std::string& provider, const std::string& key, const std::string& base,
                  const std::string& model = "") {
        app->models().chooseProvider(provider, key, base, model);
        app->models().startModelListing(uuidV4());
        app->models().discoverOnboardingModels(provider, key, base);
    }
    // Waits for the page to hear a status other than the loading one.
    Json settled() {
        EXPECT_TRUE(pumpMainUntil([&] {
            const auto h = heard("jevSetModels");
            return !h.empty() && h.back().value("status", "") != "Loading models...";
        }));
        return heard("jevSetModels").back();
    }
};

ModelsSettings at(const test::FakeModelServer& server) {
    ModelsSettings s;
    s.addresses.anthropic = s.addresses.openai = s.addresses.google = s.addresses.openrouter = s.addresses.opencode =
        server.address();
    return s;
}

TEST(ModelLists, EachProviderIsAskedAtItsAddressAndThePageHearsTheList) {
    struct Row {
        std::string provider, key;
        std::optional<std::string> listBody;
        std::string path, header;  // the request's path and its key header as "name: value" ("" none)
        List models;
        std::string pick;
        bool verified;
    } rows[] = {
        {"anthropic", "ak", R"({"data":[{"id":"claude-3-haiku"},{"id":"claude-sonnet-4-6"}]})",
         "/v1/models", "x-api-key: ak", {"claude-3-haiku", "claude-sonnet-4-6"}, "claude-sonnet-4-6", true},
        {"openai", "ok", R"({"data":[{"id":"o3"},{"id":"gpt-4o-mini"},{"id":"text-embedding-3-small"}]})",
         "/v1/models", "authorization: Bearer ok", {"gpt-4o-mini", "o3"}, "gpt-4o-mini", true},
        {"google", "gk", R"({"models":[{"name":"models/gemini-2.0-flash","supportedGenerationMethods":["generateContent"]},
                                      {"name":"models/gemini-2.5-pro","supportedGenerationMethods":["generateContent"]}]})",
         "/v1beta/models", "x-goog-api-key: gk", {"gemini-2.5-pro", "gemini-2.0-flash"}, "gemini-2.0-flash", true},
        {"openrouter", "rk", R"({"data":[{"id":"b/mini"},{"id":"a/large"}]})", "/api/v1/models",
         "authorization: Bearer rk", {"a/large", "b/mini"}, "b/mini", false},
    };
    for (const Row& r : rows) {
        test::FakeModelServer server;
        server.setListBody(r.listBody);
        Lists l(at(server));
        l.discover(r.provider, r.key, "");
        const Json last = l.settled();
        EXPECT_EQ(last, (Json{{"models", r.models}, {"default", r.pick}, {"selected", r.pick},
                              {"status", std::to_string(r.models.size()) + " models found."}, {"thinking", Json::array()}}))
            << r.provider;
        ASSERT_EQ(server.log().size(), 1u) << r.provider;
        EXPECT_EQ(server.log()[0].path, r.path) << r.provider;
        const auto colon = r.header.find(": ");
        EXPECT_EQ(server.log()[0].header(r.header.substr(0, colon)), r.header.substr(colon + 2)) << r.provider;
        EXPECT_EQ(l.app->models().choice().providerKeyVerified, r.verified) << r.provider;
        EXPECT_EQ(l.app->models().choice().chosenModel, r.pick) << r.provider;
        EXPECT_EQ(l.app->models().choice().availableModels, r.models) << r.provider;
    }
}

TEST(ModelLists, FailuresEndInASentenceAndAnEmptyList) {
    test::FakeModelServer server;
    {
        // A refused key: no list, and the key is not counted as checked.
        server.setListStatus(401);
        Lists l(at(server));
        l.discover("openai", "bad", "");
        EXPECT_EQ(l.settled().value("status", ""), "Provider returned 401. Check your key, or type a model id.");
        EXPECT_FALSE(l.app->models().choice().providerKeyVerified);
        server.setListStatus(0);
    }
    {
        // No key: nothing is asked.
        Lists l(at(server));
        const std::size_t before = server.log().size();
        l.discover("openai", "", "");
        EXPECT_EQ(l.settled(), (Json{{"models", Json::array()}, {"default", ""}, {"selected", ""},
                                     {"status", "Enter your key to load models."}, {"thinking", Json::array()}}));
        EXPECT_EQ(server.log().size(), before);
    }
    {
        // A reply that is not JSON, and one without a data array.
        Lists l(at(server));
        server.setListBody("<html>busy</html>");
        l.discover("openai", "k", "");
        EXPECT_EQ(l.settled().value("status", ""), "Could not read the model list. You can type a model id.");
        server.setListBody(R"({"object":"list"})");
        l.discover("openai", "k", "");
        EXPECT_TRUE(pumpMainUntil([&] {
            return l.heard("jevSetModels").back().value("status", "") == "No models returned. You can type a model id.";
        }));
        EXPECT_EQ(l.heard("jevSetModels").back()["models"], Json::array());
    }
    {
        // An Ollama that does not answer.
        Lists l(at(server));
        l.discover("ollama", "", "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()) + "/v1");
        EXPECT_EQ(l.settled().value("status", ""), "Couldn't reach Ollama. Make sure it's running, then check the endpoint.");
    }
}

TEST(ModelLists, ALateReplyCountsOnlyForTheProviderAndKeyItWasAskedFor) {
    test::FakeModelServer held;
    held.setListBody(R"({"data":[{"id":"gpt-4o"}]})");
    held.holdLists();
    test::FakeModelServer quick({"claude-sonnet-4-6"});
    ModelsSettings settings = at(held);
    settings.addresses.google = quick.address();
    quick.setListBody(R"({"models":[{"name":"models/gemini-2.0-flash","supportedGenerationMethods":["generateContent"]}]})");
    Lists l(settings);

    // Asked with one key, then the operator types another: the late list is still shown for the provider, but
    // it checked the old key only.
    l.discover("openai", "old-key", "");
    ASSERT_TRUE(pumpMainUntil([&] { return held.log().size() == 1; }));
    l.app->models().chooseProvider("openai", "new-key", "", "");
    l.app->models().startModelListing(uuidV4());
    held.release();
    EXPECT_EQ(l.settled()["models"], Json::array({"gpt-4o"}));
    EXPECT_FALSE(l.app->models().choice().providerKeyVerified);

    // Asked for OpenAI, then the operator switched to Google: OpenAI's late list is not shown.
    test::FakeModelServer held2;
    held2.setListBody(R"({"data":[{"id":"gpt-4o"}]})");
    held2.holdLists();
    ModelsSettings s2 = at(held2);
    s2.addresses.google = quick.address();
    Lists l2(s2);
    l2.discover("openai", "k", "");
    ASSERT_TRUE(pumpMainUntil([&] { return held2.log().size() == 1; }));
    l2.discover("google", "g", "");
    EXPECT_EQ(l2.settled()["models"], Json::array({"gemini-2.0-flash"}));
    const std::size_t heard = l2.heard("jevSetModels").size();
    held2.release();
    // The held reply has come and gone once the server logs no more waiting and a later push arrives after it.
    l2.models().pushOnboardingModels({"marker"}, "marker");
    ASSERT_TRUE(pumpMainUntil([&] { return l2.heard("jevSetModels").size() == heard + 1; }));
    EXPECT_EQ(l2.heard("jevSetModels").back().value("status", ""), "marker");
    EXPECT_EQ(l2.app->models().choice().provider, "google");
}

TEST(ModelLists, OllamaCapabilitiesBringASecondDelivery) {
    test::FakeModelServer server({"bert-tiny:1b", "deepseek-r1:7b", "llama3.1:70b", "llama3.2:3b", "phi3:mini"});
    server.setCapabilities({{"bert-tiny:1b", {"embedding"}},
                            {"deepseek-r1:7b", {"completion", "thinking"}},
                            {"llama3.2:3b", {"completion", "tools"}}});
    Lists l(at(server));
    l.discover("ollama", "", server.address() + "/v1");
    ASSERT_TRUE(pumpMainUntil([&] { return l.heard("jevSetModels").size() == 3; }));
    const auto h = l.heard("jevSetModels");
    EXPECT_EQ(h[1].value("status", ""), "5 models found.");
    EXPECT_EQ(h[1]["thinking"], Json::array());
    // The second delivery leaves the embedding-only model out and names the thinking one.
    EXPECT_EQ(h[2], (Json{{"models", {"deepseek-r1:7b", "llama3.1:70b", "llama3.2:3b", "phi3:mini"}},
                          {"default", "llama3.2:3b"},
                          {"selected", "llama3.2:3b"},
                          {"status", "4 models found."},
                          {"thinking", {"deepseek-r1:7b"}}}));
    std::size_t shows = 0;
    for (const auto& r : server.log())
        if (r.path == "/api/show") ++shows;
    EXPECT_EQ(shows, 5u);
    EXPECT_EQ(l.models().embeddingOnlyModels(), (std::set<std::string>{"bert-tiny:1b"}));
}

TEST(ModelLists, AChosenModelStaysOnlyWhereTheListHasIt) {
    test::FakeModelServer server;
    server.setListBody(R"({"data":[{"id":"gpt-4.1"},{"id":"gpt-4o-mini"}]})");
    Lists l(at(server));
    l.discover("openai", "k", "", "gpt-3.5");
    EXPECT_EQ(l.settled().value("selected", ""), "gpt-4o-mini");
    EXPECT_EQ(l.app->models().choice().chosenModel, "gpt-4o-mini");
    l.discover("custom", "", server.address() + "/v1", "my-model");
    ASSERT_TRUE(pumpMainUntil([&] { return l.heard("jevSetModels").back()["models"].size() == 2 &&
                                           l.heard("jevSetModels").back().value("selected", "") == "my-model"; }));
    EXPECT_EQ(l.app->models().choice().chosenModel, "my-model");
}

TEST(ModelLists, TheLocalServerSearchCountsWhatAnswers) {
    test::FakeModelServer ollama({"a", "b", "c"});
    test::FakeModelServer lmstudio({"x"});
    test::FakeModelServer refusing;
    refusing.setListStatus(401);
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()) + "/v1/models";
    struct Row {
        std::string ollamaURL, lmstudioURL;
        Json found;
    } rows[] = {
        {ollama.address() + "/v1/models", lmstudio.address() + "/v1/models", {{"ollama", 3}, {"lmstudio", 1}}},
        {ollama.address() + "/v1/models", closed, {{"ollama", 3}, {"lmstudio", 0}}},
        {closed, closed, {{"ollama", 0}, {"lmstudio", 0}}},
        {refusing.address() + "/v1/models", closed, {{"ollama", 0}, {"lmstudio", 0}}},
    };
    for (const Row& r : rows) {
        ModelsSettings settings;
        settings.localServers = {{"ollama", r.ollamaURL}, {"lmstudio", r.lmstudioURL}};
        Lists l(settings);
        l.app->models().findLocalModelServers();
        ASSERT_TRUE(pumpMainUntil([&] { return !l.heard("jevLocalFound").empty(); }));
        EXPECT_EQ(l.heard("jevLocalFound").back(), r.found) << r.ollamaURL;
    }
    // Off the model step when the answers come: the page is not told.
    ModelsSettings settings;
    settings.localServers = {{"ollama", ollama.address() + "/v1/models"}, {"lmstudio", closed}};
    Lists l(settings);
    const std::size_t asked = ollama.log().size();
    l.app->models().findLocalModelServers();
    l.app->setup().loadUseWithPage("");
    ASSERT_TRUE(pumpMainUntil([&] { return ollama.log().size() == asked + 1; }));
    l.models().pushOnboardingModels({}, "after");  // a later main-thread step, to let the search's end run first
    pumpMainUntil([] { return false; }, 200ms);
    EXPECT_TRUE(l.heard("jevLocalFound").empty());
}

// A stand-in `ollama serve` started as the operator would, listening where OLLAMA_HOST says.
struct ServeProcess {
    pid_t pid = -1;
    int port = test::unusedLoopbackPort();
    ServeProcess() {
        const std::string program = std::string(JEV_TEST_BUILD_DIR) + "/tests/fake-ollama/ollama";
        // Everything the child needs is made before the fork: after it, only exec.
        std::vector<std::string> env = {"OLLAMA_HOST=127.0.0.1:" + std::to_string(port), "FAKE_OLLAMA_MODELS=llama3.2:3b"};
        for (char** e = environ; *e; ++e)
            if (!std::string(*e).starts_with("OLLAMA_HOST=")) env.push_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string serve = "serve";
        std::vector<char*> argv = {const_cast<char*>(program.c_str()), serve.data(), nullptr};
        pid = ::fork();
        if (pid == 0) {
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~ServeProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // One started again by the restart is no child of ours: found and ended the same way.
        for (const auto& p : OllamaRestart::findServeProcesses("/proc", ::getuid()))
            if (p.env.count("OLLAMA_HOST") && p.env.at("OLLAMA_HOST") == "127.0.0.1:" + std::to_string(port))
                ::kill(p.pid, SIGKILL);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/v1"; }
    bool answers() const {
        test::RawHttpConnection c(port);
        if (!c.connected() || !c.send(test::rawRequestText("GET", "/api/tags", port))) return false;
        const auto reply = c.read(5);
        return reply && reply->status == 200;
    }
};

TEST(ModelLists, TheRestartEndsTheServeProcessByItsPidAndChecksAgain) {
    ServeProcess serve;
    ASSERT_TRUE(pumpMainUntil([&] { return serve.answers(); }, 60s));
    const auto found = OllamaRestart::findServeProcesses("/proc", ::getuid());
    ASSERT_EQ(std::count_if(found.begin(), found.end(), [&](const auto& p) { return p.pid == serve.pid; }), 1);

    Lists l(ModelsSettings{});
    // The real restart in place of the test platform's recorder.
    l.f.platform->workspace = std::move(makeRealServices().workspace);
    l.app->models().probeModelHealth("ollama", "", serve.base(), "llama3.2:3b");
    ASSERT_TRUE(pumpMainUntil([&] {
        const auto h = l.heard("jevSetModelHealth");
        return !h.empty() && h.back().value("settled", false);
    }));
    const std::size_t before = l.heard("jevSetModelHealth").size();
    l.app->models().restartOllamaAndReprobe();
    ASSERT_TRUE(pumpMainUntil([&] { return l.heard("jevSetModelHealth").size() > before; }));
    EXPECT_EQ(l.heard("jevSetModelHealth")[before].value("text", ""), "Restarting your model server...");
    // The operator's process was ended by its pid (it is our child: reaped here) ...
    int status = 0;
    ASSERT_TRUE(pumpMainUntil([&] { return ::waitpid(serve.pid, &status, WNOHANG) == serve.pid; }));
    serve.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
    // ... and started again as it was, listening at the same address.
    ASSERT_TRUE(pumpMainUntil([&] { return serve.answers(); }, 60s));
    // The check is repeated a few seconds after the restart (the manual clock moves them on).
    const auto checkingAgain = [&] {
        for (const Json& report : l.heard("jevSetModelHealth"))
            if (report.value("text", "") == "Checking the model again...") return true;
        return false;
    };
    ASSERT_TRUE(pumpMainUntil([&] {
        l.f.scheduler.advance(1);
        return checkingAgain();
    }));
    ASSERT_TRUE(pumpMainUntil([&] {
        const auto h = l.heard("jevSetModelHealth");
        return h.size() > before + 2 && h.back().value("settled", false);
    }));
    const auto h = l.heard("jevSetModelHealth");
    EXPECT_EQ(h[before + 1].value("text", ""), "Checking the model again...");
    EXPECT_TRUE(h.back().value("pass", false)) << h.back().dump();
    EXPECT_EQ(l.models().lastModelProbe()->baseUrl, serve.base());
}

TEST(ModelLists, ARestartAfterAnotherProvidersCheckDoesNothing) {
    for (const std::string provider : {"custom", "lmstudio"}) {
        Lists l(ModelsSettings{});
        l.app->models().probeModelHealth(provider, "", "http://127.0.0.1:11434/v1", "m");
        const std::size_t before = l.heard("jevSetModelHealth").size();
        l.app->models().restartOllamaAndReprobe();
        l.models().pushOnboardingModels({}, "after");
        ASSERT_TRUE(pumpMainUntil([&] { return !l.heard("jevSetModels").empty(); }));
        pumpMainPending();
        for (std::size_t i = before; i < l.heard("jevSetModelHealth").size(); ++i)
            EXPECT_NE(l.heard("jevSetModelHealth")[i].value("text", ""), "Restarting your model server...") << provider;
    }
    Lists none(ModelsSettings{});
    none.app->models().restartOllamaAndReprobe();
    none.models().pushOnboardingModels({}, "after");
    ASSERT_TRUE(pumpMainUntil([&] { return !none.heard("jevSetModels").empty(); }));
    EXPECT_TRUE(none.heard("jevSetModelHealth").empty());
}

}  // namespace
}  // namespace jev
