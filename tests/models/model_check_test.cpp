// The model check against model servers on loopback: the fake server stands in for Ollama, LM Studio, a custom
// server and every hosted provider. Timings come from an injected clock; a reply that must come too late is held
// by the server until the shortened timeout has run out, so no verdict depends on how busy the machine is.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "models/model_check.h"
#include "platform/main_loop.h"
#include "support/fake_model_server.h"

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace jev {
namespace {

using Reply = test::FakeModelServer::Reply;

// Stands in for the app around the check and records what it is told. The three calls about a
// probe belong together: checkStarted stores the new id, activeModelProbeID hands it back when a
// pass has to prove it is still the newest, and checkPassed keeps the result.
struct CheckHost final : ModelCheckHost {
    std::string page = "api-key";
    bool localOnly = false;
    std::vector<ModelHealthReport> reports;
    std::optional<LastModelProbe> last;
    // A marker for the untouched state: if it is still "before" at the end, no check was started.
    std::string active = "before";
    std::optional<ModelProbeIdentity> verified;
    // Holds the work time of the last pass that reported one. It stays unset when a pass brings no
    // time.
    std::optional<double> seconds;
    int passes = 0;
    int verdictsJudged = 0;  // how often a pass asked whether its check is still the newest

    std::string currentSetupPage() override { return page; }
    std::string assistantName() override { return "Atlas"; }
    bool localOnlyIsOn() override { return localOnly; }
    void pushModelHealth(const ModelHealthReport& report) override { reports.push_back(report); }
    void checkStarted(const LastModelProbe& probe, const std::string& probeID) override {
        last = probe;
        // Replacing the id is what makes an older check stale, since its late pass will read a
        // different one. The verified identity is dropped at the same moment, so an earlier pass
        // cannot speak for the new check.
        active = probeID;
        verified.reset();
    }
    std::string activeModelProbeID() override {
        // A stale pass leaves no report behind, so this count is the one sign a test can wait for.
        ++verdictsJudged;
        return active;
    }
    void checkPassed(const ModelProbeIdentity& identity, std::optional<double> workSeconds) override {
        verified = identity;
        if (workSeconds) seconds = workSeconds;
        ++passes;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& r : reports) out.push_back(r.text);
        return out;
    }
};

// A clock that reads out the given instants in turn (then keeps the last one).
MonotonicClock scriptedClock(std::vector<double> instants) {
    // The instants and their lock sit behind a shared pointer because a mutex cannot be copied,
    // and a closure holding one directly could not be either. Copies of the returned clock share
    // one position in the list.
    auto state = std::make_shared<std::pair<std::mutex, std::vector<double>>>();
    state->second = std::move(instants);
    auto index = std::make_shared<std::size_t>(0);
    return [state, index] {
        std::lock_guard<std::mutex> lock(state->first);
        // The index is held at the last entry, so with {0, 0.3} the third reading and all later
        // ones give 0.3. The list must not be empty, or at() throws on the first reading.
        const double value = state->second.at(std::min(*index, state->second.size() - 1));
        ++*index;
        return value;
    };
}

// Members are destroyed in reverse order, so the check goes first, then the HTTP object it was
// given, and only then the names, answers and mutex that the resolver uses. Keep the two pointers
// last when adding members.
struct Harness {
    test::FakeModelServer server;
    CheckHost host;
    std::vector<std::string> resolved;  // the names the resolver was asked for
    std::vector<std::string> answers = {"127.0.0.1"};
    std::mutex resolverMutex;
    std::unique_ptr<ProviderHttp> http;
    std::unique_ptr<ModelCheck> check;

    explicit Harness(MonotonicClock clock = steadyClock(), ModelCheckTimeouts timeouts = {},
                     std::optional<ProviderAddresses> addresses = std::nullopt) {
        // The resolver replaces real name lookups: it notes each name asked for and returns the
        // fixed answers. It captures this, so the harness has to stay where it was built. Both
        // lists are touched under the mutex, and a test must set its answers before it probes.
        http = std::make_unique<ProviderHttp>(std::move(clock), [this](const std::string& host) {
            std::lock_guard<std::mutex> lock(resolverMutex);
            resolved.push_back(host);
            return answers;
        });
        ProviderAddresses loopback;
        // Points all five hosted providers at the fake server. A test that passes its own
        // addresses replaces the whole set, not single entries.
        for (std::string* a : {&loopback.anthropic, &loopback.google, &loopback.openai, &loopback.openrouter, &loopback.opencode})
            *a = server.address();
        check = std::make_unique<ModelCheck>(host, *http, addresses.value_or(loopback), timeouts);
    }
    std::string v1() const { return server.address() + "/v1"; }
    void probe(const std::string& provider, const std::string& key, const std::string& base, const std::string& model) {
        check->probeModelHealth(provider, key, base, model);
    }
    // Waits for the check's final word.
    bool settled(std::chrono::milliseconds limit = 60s) {
        // Looks only at the newest report. After one check has settled, this is true at once for a
        // second probe on the same harness, so such a test has to wait for something else, such as
        // the number of reports. The limit is an upper bound and adds no delay to a passing test.
        return pumpMainUntil([&] { return !host.reports.empty() && host.reports.back().settled; }, limit);
    }
    std::vector<std::string> lines() const { return server.requests(); }
};

TEST(ModelCheck, ALocalModelThatDoesTheWorkPasses) {
    // After the list (two readings of the clock), the generation starts at 0 and answers at 0.3; the work probe
    // takes 2.5 s.
    Harness h(scriptedClock({-1, -1, 0, 0.3, 10, 12.5}));
    // Scripted replies are used up by the POST requests in order, here the generation and then the
    // work probe. The list request is answered by the server itself and takes none of them.
    h.server.script({Reply{200, "ok"}, Reply{200, R"({"memories":[{"title":"Beta","content":"Thursday"}]})"}});
    const std::string base = "http://localhost:" + std::to_string(h.server.port()) + "/v1";
    h.probe("ollama", "sk-local", base, "llama3.2:3b");
    ASSERT_TRUE(h.settled());
    EXPECT_EQ(h.host.texts(), (std::vector<std::string>{"Responds in about 1s. Checking it can do the work...",
                                                         "Responds in about 1s, and it does the work. Good to go."}));
    EXPECT_TRUE(h.host.reports.back().pass);
    // The identity keeps the address as typed, with "localhost", although the requests went to
    // 127.0.0.1. Whoever compares it with the saved settings needs the unchanged text.
    EXPECT_EQ(h.host.verified, (ModelProbeIdentity{"ollama", "sk-local", base, "llama3.2:3b"}));
    EXPECT_EQ(h.host.last, (LastModelProbe{"ollama", "sk-local", base, "llama3.2:3b"})) << "kept as received";
    // The raw difference of 12.5 and 10, without the rounding used in the texts.
    EXPECT_EQ(h.host.seconds, std::optional<double>(2.5));

    const auto log = h.server.log();
    ASSERT_EQ(log.size(), 3u);
    // Ollama's list is asked for at its root without the key; "localhost" became the loopback address.
    EXPECT_EQ(log[0].method + " " + log[0].path, "GET /api/tags");
    EXPECT_EQ(log[0].header("authorization"), "");
    EXPECT_EQ(log[0].header("host"), "127.0.0.1:" + std::to_string(h.server.port()));
    EXPECT_EQ(log[1].method + " " + log[1].path, "POST /v1/chat/completions");
    EXPECT_EQ(log[1].header("authorization"), "Bearer sk-local");
    // Compared as parsed JSON, so the order of the keys in the sent body does not matter.
    EXPECT_EQ(Json::parse(log[1].body),
              (Json{{"model", "llama3.2:3b"}, {"messages", {{{"role", "user"}, {"content", "Reply with the single word: ok"}}}},
                    {"max_tokens", 5}, {"stream", false}}));
    EXPECT_EQ(log[2].path, "/v1/chat/completions");
    EXPECT_EQ(log[2].header("authorization"), "Bearer sk-local");
    EXPECT_EQ(Json::parse(log[2].body), ModelCheckRules::extractionRequest("llama3.2:3b", 2000));
}

// Each request reads the clock twice, at its start and its end. Six instants therefore mean list,
// generation and work, and eight mean that a warm try came in between. Leaving out a pair would
// shift all later timings.
TEST(ModelCheck, TheTimedStepsOnAnInjectedClock) {
    struct Row {
        std::vector<double> clock;  // list start and end, generation start and end, [warm ...,] work start and end
        std::size_t requests;
        std::string checking;
    } rows[] = {
        {{-1, -1, 0, 0.3, 20, 21}, 3, "Responds in about 1s. Checking it can do the work..."},
        {{-1, -1, 0, 6.0, 10, 11.0, 20, 21}, 4, "Loads in about 6s, then answers in about 1s. Checking it can do the work..."},
        {{-1, -1, 0, 7.4, 10, 11.2, 20, 21}, 4, "Loads in about 7s, then answers in about 1s. Checking it can do the work..."},
        {{-1, -1, 0, 7.4, 10, 13.0, 20, 21}, 4, "Responds in about 7s, that is slow. Checking it can do the work at all..."},
    };
    // In the third row the generation takes 7.4 seconds and the warm try 11.2 - 10 = 1.2, giving
    // "about 7s" and "about 1s". In the last row the warm try takes exactly 3 seconds, which is
    // already too slow to count.
    for (const auto& r : rows) {
        Harness h(scriptedClock(r.clock));
        h.probe("lmstudio", "", h.v1() + "/", "qwen");
        ASSERT_TRUE(h.settled());
        // One checking line and one verdict, with or without a warm try: the warm try reports
        // nothing of its own before it ends.
        ASSERT_EQ(h.host.reports.size(), 2u) << r.checking;
        EXPECT_EQ(h.host.reports[0].text, r.checking);
        EXPECT_TRUE(h.host.reports[1].pass) << h.host.reports[1].text;
        // All rows end with 20 and 21, so the work time is 1 second and is not mixed up with the
        // load or the warm try.
        EXPECT_EQ(h.host.seconds, std::optional<double>(1.0));
        EXPECT_EQ(h.lines().size(), r.requests);
        // No double slash after an address ending in "/".
        EXPECT_EQ(h.lines().front(), "GET /v1/models");
        EXPECT_EQ(h.lines().back(), "POST /v1/chat/completions");
    }
}

TEST(ModelCheck, AWarmTryThatFailsStillLeadsToTheWorkProbe) {
    Harness h(scriptedClock({-1, -1, 0, 9.0, 10, 10.5, 20, 21}));
    // The second reply goes to the warm try. It comes back in half a second but with status 500,
    // so its speed is not used and the 9 seconds of the first answer stand. The work probe then
    // gets the server's default reply, which passes.
    h.server.script({Reply{200, "ok"}, Reply{500, ""}});
    h.probe("custom", "", h.v1(), "m");
    ASSERT_TRUE(h.settled());
    EXPECT_EQ(h.host.texts(), (std::vector<std::string>{"Responds in about 9s, that is slow. Checking it can do the work at all...",
                                                         "Responds in about 9s, that is slow, and it does the work. Good to go."}));
}

TEST(ModelCheck, AModelThatOnlyThinksGetsOneLargerTry) {
    Harness h;
    // The generation is answered normally, and both work tries come back empty and cut off by
    // length. The second one must end the check, or it would go on asking.
    h.server.script({Reply{200, "ok"}, Reply{200, "", "length"}, Reply{200, "", "length"}});
    h.probe("custom", "", h.v1(), "deep-r1");
    ASSERT_TRUE(h.settled());
    ASSERT_EQ(h.host.reports.size(), 3u);
    // The notice is unsettled, so the wait above runs on past it to the real verdict.
    EXPECT_EQ(h.host.reports[1], (ModelHealthReport{"deep-r1 is still thinking. Giving it more room...", false, false, false, std::nullopt}));
    EXPECT_EQ(h.host.reports[2].kind, std::optional<std::string>("thinking-only"));
    const auto log = h.server.log();
    // The list, the generation and two work tries. The budget doubles once, from 2000 to 4000
    // tokens.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(Json::parse(log[2].body).at("max_tokens"), 2000);
    EXPECT_EQ(Json::parse(log[3].body).at("max_tokens"), 4000);
    EXPECT_FALSE(h.host.verified);

    // Real content on the larger try passes.
    Harness again;
    // The last reply is cut off as well, but it has content, and content is looked at before the
    // finish reason.
    again.server.script({Reply{200, "ok"}, Reply{200, "", "length"}, Reply{200, "{\"memories\":[]}", "length"}});
    again.probe("custom", "", again.v1(), "deep-r1");
    ASSERT_TRUE(again.settled());
    EXPECT_TRUE(again.host.reports.back().pass);
}

TEST(ModelCheck, AStuckGenerationOffersARestartOnlyForOllamaOnThisComputer) {
    ModelCheckTimeouts quick;
    // Only the generation's timeout is shortened. The list keeps its normal limit, so the server
    // is first found to be answering and the failure is then put down to generating.
    quick.generation = 0.3;
    struct Row {
        const char* provider;
        bool offer;
    } rows[] = {{"ollama", true}, {"custom", false}};
    for (const auto& r : rows) {
        Harness h(steadyClock(), quick);
        h.server.script({Reply{.hold = true}});
        h.probe(r.provider, "", h.v1(), "llama3.2:3b");
        ASSERT_TRUE(h.settled()) << r.provider;
        // A stuck generation is the first and last word: no checking line comes before it, and no
        // warm try or work probe follows.
        EXPECT_EQ(h.host.reports.size(), 1u);
        EXPECT_EQ(h.host.reports.back(),
                  (ModelHealthReport{"Your model server answers, but generating is stuck. Restarting Ollama usually clears this.", r.offer,
                                     false, true, std::string("stuck")}))
            << r.provider;
        h.server.release();
    }
}

TEST(ModelCheck, AWorkProbeThatRunsOutOfTimeIsTooSlow) {
    ModelCheckTimeouts quick;
    // The generation keeps its normal limit and is answered, so the time can only run out in the
    // work probe.
    quick.work = 0.3;
    Harness h(steadyClock(), quick);
    h.server.script({Reply{200, "ok"}, Reply{.hold = true}});
    h.probe("custom", "", h.v1(), "Big Model 70B");
    ASSERT_TRUE(h.settled());
    EXPECT_EQ(h.host.reports.back().kind, std::optional<std::string>("too-slow"));
    // Searching backwards from position 0 can match only at the start, which makes this a test of
    // how the text begins. The model's name appears there exactly as given.
    EXPECT_EQ(h.host.reports.back().text.rfind("Big Model 70B could not finish one short answer", 0), 0u) << h.host.reports.back().text;
    EXPECT_FALSE(h.host.verified);
    h.server.release();
}

TEST(ModelCheck, NoServerAndRefusedGenerations) {
    {
        Harness h;
        // The server does answer here, but a 401 to the list request counts as no usable server,
        // and the check stops before any generation.
        h.server.setListStatus(401);
        h.probe("custom", "k", h.v1(), "m");
        ASSERT_TRUE(h.settled());
        EXPECT_EQ(h.host.reports.back(), (ModelHealthReport{"No model server answering at this address. Is your model server running?",
                                                            false, false, true, std::string("no-server")}));
        EXPECT_EQ(h.server.authorizations(), (std::vector<std::string>{"Bearer k"})) << "the key goes to a custom server's list";
    }
    {
        Harness h;
        h.server.setFailing(true);
        h.probe("ollama", "", h.v1(), "m");
        ASSERT_TRUE(h.settled());
        // The closing question names Ollama for this provider, while the custom server above gets
        // the general wording.
        EXPECT_EQ(h.host.reports.back().text, "No model server answering at this address. Is Ollama running?");
    }
    {
        Harness h;
        h.probe("custom", "", "http://127.0.0.1:1/v1", "m");  // nothing listens on port 1
        ASSERT_TRUE(h.settled());
        EXPECT_EQ(h.host.reports.back().kind, std::optional<std::string>("no-server"));
    }
    {
        Harness h;
        // The list succeeds and the generation gets the 404, so the kind is "refused" and not
        // "no-server".
        h.server.script({Reply{404, ""}});
        h.probe("lmstudio", "", h.v1(), "nope");
        ASSERT_TRUE(h.settled());
        EXPECT_EQ(h.host.reports.back(), (ModelHealthReport{"The server returned 404. Check the model id, or pick another model.", false,
                                                            false, true, std::string("refused")}));
    }
}

TEST(ModelCheck, OnlyTheNewestCheckMayPass) {
    Harness h;
    // The first check's work probe is held until the second check has passed.
    h.server.script({Reply{200, "ok"}, Reply{.hold = true}, Reply{200, "ok"}, Reply{200, "done"}});
    h.probe("custom", "", h.v1(), "first");
    // Waits until the first check has sent its list, generation and work requests. Only then is
    // the held reply taken, and the remaining two replies are sure to go to the second check.
    ASSERT_TRUE(pumpMainUntil([&] { return h.lines().size() == 3; }, 60s));
    h.probe("custom", "", h.v1(), "second");
    ASSERT_TRUE(pumpMainUntil([&] { return h.host.passes == 1; }, 60s));
    EXPECT_EQ(h.host.verified, (ModelProbeIdentity{"custom", "", h.v1(), "second"}));
    const std::size_t reportsBefore = h.host.reports.size();
    // Read after the second check has passed, so the next increase can only come from the first
    // one's late pass.
    const int judged = h.host.verdictsJudged;
    h.server.release();  // the first check's work now passes, too late
    // The late pass asks for the active id, finds that of the second check and gives up. Waiting
    // for that question shows that the pass really arrived and was turned down.
    ASSERT_TRUE(pumpMainUntil([&] { return h.host.verdictsJudged == judged + 1; }, 60s));
    // Runs whatever is still queued on the main loop, so that a wrong report would be counted
    // below.
    pumpMainPending();
    EXPECT_EQ(h.host.passes, 1);
    EXPECT_EQ(h.host.verified, (ModelProbeIdentity{"custom", "", h.v1(), "second"}));
    EXPECT_EQ(h.host.reports.size(), reportsBefore) << "the stale pass reports nothing";
}

TEST(ModelCheck, HostedProvidersOnLoopback) {
    {
        Harness h;
        // The base address plays no part in a hosted provider's request, yet it is kept in the
        // verified identity as it was received.
        h.probe("anthropic", "sk-ant", "ignored", "claude-x");
        ASSERT_TRUE(h.settled());
        EXPECT_EQ(h.host.reports.back(), (ModelHealthReport{"The model answered. Ready to continue.", false, true, true, std::nullopt}));
        EXPECT_EQ(h.host.verified, (ModelProbeIdentity{"anthropic", "sk-ant", "ignored", "claude-x"}));
        const auto log = h.server.log();
        // A hosted check is a single request, with no model list, warm try or work probe.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].path, "/v1/messages");
        EXPECT_EQ(log[0].header("x-api-key"), "sk-ant");
        EXPECT_EQ(log[0].header("anthropic-version"), "2023-06-01");
        EXPECT_EQ(h.host.seconds, std::nullopt) << "a hosted pass keeps no work time";
    }
    {
        Harness h;
        h.probe("google", "g-key", "", "models/gemini-x");
        ASSERT_TRUE(h.settled());
        EXPECT_TRUE(h.host.reports.back().pass);
        // The id already begins with "models/", and the path must not repeat it.
        EXPECT_EQ(h.lines(), (std::vector<std::string>{"POST /v1beta/models/gemini-x:generateContent"}));
        EXPECT_EQ(h.server.log()[0].header("x-goog-api-key"), "g-key");
    }
    {
        Harness h;
        // The last field replaces the whole response body, so the check sees an error object in
        // place of a chat reply.
        h.server.script({Reply{401, "", "stop", std::string(R"({"error":{"code":"invalid_api_key"}})")}});
        h.probe("openai", "sk-bad", "", "gpt-x");
        ASSERT_TRUE(h.settled());
        EXPECT_EQ(h.host.reports.back(),
                  (ModelHealthReport{"OpenAI refused this key. Check it was copied whole, or paste a new one from your OpenAI account.",
                                     false, false, true, std::string("key-refused")}));
        // The limit for OpenAI is sent as "max_completion_tokens", unlike the "max_tokens" that
        // local servers get.
        EXPECT_EQ(Json::parse(h.server.log()[0].body).at("max_completion_tokens"), 1500);
        EXPECT_FALSE(h.host.verified);
    }
    {
        Harness h;
        // A successful status with nothing but a space is no answer, so the kind is "silent" and
        // the check does not pass.
        h.server.script({Reply{200, " "}});
        h.probe("openrouter", "k", "", "a/b");
        ASSERT_TRUE(h.settled());
        EXPECT_EQ(h.host.reports.back().kind, std::optional<std::string>("silent"));
        EXPECT_EQ(h.lines(), (std::vector<std::string>{"POST /api/v1/chat/completions"}));
    }
    {
        // Provider ids are exact: a capital gives no request; a Google model with a path in it neither.
        Harness h;
        h.probe("Anthropic", "k", "", "claude-x");
        ASSERT_TRUE(h.settled());
        EXPECT_EQ(h.host.reports.back().kind, std::optional<std::string>("incomplete"));
        h.probe("google", "k", "", "models/tuned/x");
        // The first verdict is still the newest report, so settled() would return at once.
        // Counting to two waits for the second probe's own word.
        ASSERT_TRUE(pumpMainUntil([&] { return h.host.reports.size() == 2; }));
        EXPECT_EQ(h.host.reports.back().kind, std::optional<std::string>("incomplete"));
        EXPECT_TRUE(h.lines().empty());
    }
    {
        // The hosted model's own check needs its issued address: not here.
        Harness h;
        h.probe("jev", "k", "https://models.example", "jev-chat");
        ASSERT_TRUE(h.settled());
        EXPECT_EQ(h.host.reports.back(), (ModelHealthReport{"Enter a supported provider, key and model to run the check.", false, false,
                                                            true, std::string("incomplete")}));
        EXPECT_TRUE(h.lines().empty());
    }
}

TEST(ModelCheck, AKeyNeverTravelsInTheClearOffThisNetwork) {
    ProviderAddresses plain;
    // A plain http address outside the local network. The key would be readable on the way, so the
    // check has to end before sending anything.
    plain.openai = "http://api.example.com";
    Harness h(steadyClock(), {}, plain);
    h.probe("openai", "sk-live", "", "gpt-x");
    ASSERT_TRUE(h.settled());
    EXPECT_EQ(h.host.reports.back().kind, std::optional<std::string>("incomplete"));
    EXPECT_TRUE(h.lines().empty());
    // No lookup either: the address is turned down from its text alone, before its name is
    // resolved.
    EXPECT_TRUE(h.resolved.empty());
}

TEST(ModelCheck, AnAddressOrABodyThatCannotBeSentEndsWithAWord) {
    {
        Harness h;
        // The bracket of the IPv6 address is never closed, so no host can be read from it. The
        // check must still end with a settled report, or the page would wait for ever.
        h.probe("custom", "", "http://[::1", "m");
        ASSERT_TRUE(h.settled());
        EXPECT_EQ(h.host.reports.back().kind, std::optional<std::string>("incomplete"));
        EXPECT_TRUE(h.lines().empty());
    }
    {
        Harness h;
        h.probe("custom", "", "not an address", "m");
        ASSERT_TRUE(h.settled());
        EXPECT_EQ(h.host.reports.back().kind, std::optional<std::string>("incomplete"));
    }
    {
        // A model id that is no UTF-8 cannot be written into the generation's body.
        Harness h;
        // The byte C3 opens a two-byte UTF-8 character, but 28 cannot continue one. The JSON
        // library refuses to write such a string.
        h.probe("custom", "", h.v1(), "bad\xC3\x28");
        ASSERT_TRUE(h.settled());
        EXPECT_EQ(h.host.reports.back().kind, std::optional<std::string>("incomplete"));
        // The list request carries no model id and so still goes out. The check ends when the
        // generation's body is to be written.
        EXPECT_EQ(h.lines(), (std::vector<std::string>{"GET /v1/models"}));
    }
}

TEST(ModelCheck, NothingHappensOffTheModelStepOrWithoutAModel) {
    Harness h;
    // A record from an earlier check is put in place, so that a probe which does nothing can be
    // told from one that overwrites it.
    h.host.last = LastModelProbe{"ollama", "", "x", "kept"};
    // Each call breaks one condition only: here the page is right and the model is missing, and
    // below the model is given but the page is wrong.
    h.probe("ollama", "", h.v1(), "");
    h.host.page = "use-with";
    h.probe("ollama", "", h.v1(), "m");
    pumpMainPending();
    EXPECT_TRUE(h.host.reports.empty());
    // The id and the stored probe are changed by checkStarted, so finding both as they were shows
    // that the probe returned before that call.
    EXPECT_EQ(h.host.last, (LastModelProbe{"ollama", "", "x", "kept"}));
    EXPECT_EQ(h.host.active, "before");
    EXPECT_TRUE(h.lines().empty());
}

TEST(ModelCheck, LocalOnlyKeepsEveryRequestOnTheLocalNetwork) {
    {
        // A public name fails the name test: no lookup, no request.
        Harness h;
        h.host.localOnly = true;
        // The port is that of the running server, so a request that slipped through to it would
        // show up in its log.
        h.probe("custom", "", "http://models.example.com:" + std::to_string(h.server.port()) + "/v1", "m");
        ASSERT_TRUE(h.settled());
        EXPECT_EQ(h.host.reports.back(),
                  (ModelHealthReport{"Local only is on, so the model on that address was not checked. Point Jev at a model on this computer "
                                     "or your own network.",
                                     false, false, true, std::string("local-only")}));
        EXPECT_TRUE(h.resolved.empty());
        EXPECT_TRUE(h.lines().empty());
    }
    {
        // A single-label name that resolves to a public address: refused after the lookup, nothing sent.
        Harness h;
        h.host.localOnly = true;
        // The first address is private and the second public. One public address is enough to
        // refuse the name, since a connection might use either of them.
        h.answers = {"192.168.1.20", "8.8.8.8"};
        h.probe("custom", "", "http://nas:" + std::to_string(h.server.port()) + "/v1", "m");
        ASSERT_TRUE(h.settled());
        EXPECT_EQ(h.host.reports.back().kind, std::optional<std::string>("local-only"));
        EXPECT_EQ(h.resolved, (std::vector<std::string>{"nas"}));
        EXPECT_TRUE(h.lines().empty());
    }
    {
        // The same name resolving to this computer: every request goes to the checked address, whatever the
        // name would resolve to elsewhere.
        Harness h;
        h.host.localOnly = true;
        h.probe("custom", "", "http://nas:" + std::to_string(h.server.port()) + "/v1", "m");
        ASSERT_TRUE(h.settled());
        EXPECT_TRUE(h.host.reports.back().pass) << h.host.reports.back().text;
        EXPECT_EQ(h.lines().size(), 3u);
        // The connection goes to the resolved address, but the Host header keeps the name the user
        // typed.
        EXPECT_EQ(h.server.log()[0].header("host"), "nas:" + std::to_string(h.server.port()));
    }
    {
        // The loopback address is checked as usual, without a lookup.
        Harness h;
        h.host.localOnly = true;
        h.probe("ollama", "", h.v1(), "m");
        ASSERT_TRUE(h.settled());
        EXPECT_TRUE(h.host.reports.back().pass);
        // The address is already numeric, so there is no name to look up and the local-only rule
        // can be decided from the text.
        EXPECT_TRUE(h.resolved.empty());
    }
    {
        // A hosted provider is outside this computer.
        Harness h(steadyClock(), {}, ProviderAddresses{});
        h.host.localOnly = true;
        h.probe("anthropic", "k", "", "claude-x");
        ASSERT_TRUE(h.settled());
        EXPECT_EQ(h.host.reports.back(),
                  (ModelHealthReport{"Local only is on, so the model was not checked. A hosted model is outside this computer.", false,
                                     false, true, std::string("local-only")}));
        // The provider alone settles the matter, before any name is resolved.
        EXPECT_TRUE(h.resolved.empty());
    }
}

}  // namespace
}  // namespace jev
