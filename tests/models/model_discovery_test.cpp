// The model list's pure rules: which ids are no job model, how each provider's reply reads, the request each
// provider gets, Ollama's capability address and the default the page suggests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "models/model_discovery.h"

namespace jev {
namespace {

using Json = nlohmann::json;
using namespace ModelDiscovery;
using List = std::vector<std::string>;

TEST(ModelDiscovery, JobModelsAreKeptAndTheOthersDropped) {
    // "Whisper-Large" shows that case does not matter. The kept list below holds the near misses:
    // "multilingual-e5-large" goes but "e50-model" stays, so a marker must not match the start of
    // a longer piece.
    for (const char* dropped : {"text-embedding-3-small", "whisper-1", "tts-1", "gpt-4o-realtime-preview",
                                "omni-moderation-latest", "bge-m3", "multilingual-e5-large", "nomic-embed-text",
                                "dall-e-3", "gpt-4o-search-preview", "davinci-002", "Whisper-Large"})
        EXPECT_TRUE(JobModels::notAJobModel(dropped)) << dropped;
    for (const char* kept : {"gpt-4o-mini", "gpt-4.1", "llama3.2:3b", "gemma3n:e4b", "qwen3:8b", "claude-sonnet-4-6",
                             "gtex:1b", "e50-model"})
        EXPECT_FALSE(JobModels::notAJobModel(kept)) << kept;
}

TEST(ModelDiscovery, EachProviderReadsInItsOwnOrder) {
    // Only two of the five entries survive. gemini-2.5-flash cannot generateContent,
    // text-embedding-004 can but is dropped by its name, and the entry whose name is a number is
    // skipped without spoiling the rest. The "models/" prefix is cut off, and gemini-2.5-pro comes
    // first although the reply lists it later.
    const Json google = Json::parse(R"({"models":[
        {"name":"models/gemini-2.0-flash","supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemini-2.5-flash","supportedGenerationMethods":["countTokens"]},
        {"name":"models/text-embedding-004","supportedGenerationMethods":["embedContent","generateContent"]},
        {"name":"models/gemini-2.5-pro","supportedGenerationMethods":["generateContent","countTokens"]},
        {"name":42,"supportedGenerationMethods":["generateContent"]}]})");
    EXPECT_EQ(parseDiscoveredModels("google", google), (List{"gemini-2.5-pro", "gemini-2.0-flash"}));

    // The same reply is read for two providers: anthropic keeps the reply's order, openai is
    // sorted by name. The entry with a number as id and the bare "x" are passed over in both.
    const Json data = Json::parse(R"({"data":[{"id":"claude-sonnet-4-6"},{"id":"claude-3-haiku"},{"id":7},"x",
                                              {"id":"claude-opus-4"}]})");
    EXPECT_EQ(parseDiscoveredModels("anthropic", data), (List{"claude-sonnet-4-6", "claude-3-haiku", "claude-opus-4"}));
    EXPECT_EQ(parseDiscoveredModels("openai", data), (List{"claude-3-haiku", "claude-opus-4", "claude-sonnet-4-6"}));
    // A data field that is not an array, or none at all, gives an empty list and not an error.
    EXPECT_EQ(parseDiscoveredModels("openai", Json::parse(R"({"data":{"id":"x"}})")), List{});
    EXPECT_EQ(parseDiscoveredModels("openai", Json::parse(R"({"models":[{"id":"x"}]})")), List{});
}

TEST(ModelDiscovery, RequestsPerProvider) {
    // A different port for each provider, so a request that takes another provider's address is
    // caught by its url.
    ProviderAddresses a;
    a.anthropic = "http://127.0.0.1:1";
    a.openai = "http://127.0.0.1:2";
    a.google = "http://127.0.0.1:3";
    struct Row {
        std::string provider, key, base;
        std::string url;  // "" when no request
        std::vector<std::string> headers;
    } rows[] = {
        {"anthropic", "k", "", "http://127.0.0.1:1/v1/models?limit=100", {"x-api-key: k", "anthropic-version: 2023-06-01"}},
        {"openai", "k", "", "http://127.0.0.1:2/v1/models", {"Authorization: Bearer k"}},
        {"google", "k", "", "http://127.0.0.1:3/v1beta/models?pageSize=200", {"x-goog-api-key: k"}},
        {"ollama", "", "", "http://127.0.0.1:11434/v1/models", {}},
        {"ollama", "typed", "http://localhost:11434/v1/", "http://127.0.0.1:11434/v1/models", {}},
        {"ollama", "", "http://host.docker.internal:11434/v1", "http://127.0.0.1:11434/v1/models", {}},
        {"lmstudio", "", "", "http://127.0.0.1:1234/v1/models", {}},
        {"custom", "", " http://localhost:8080/v1 ", "http://localhost:8080/v1/models", {}},
        {"custom", "k", "http://localhost:8080/v1/", "http://localhost:8080/v1/models", {"Authorization: Bearer k"}},
        // The operator's key never crosses the network in the clear.
        {"custom", "k", "http://models.example.com/v1", "", {}},
        {"custom", "", "not a url", "", {}},
        {"mistral", "k", "", "", {}},
    };
    for (const Row& r : rows) {
        const auto request = listRequest(a, r.provider, r.key, r.base);
        if (r.url.empty()) {
            EXPECT_FALSE(request) << r.provider << " " << r.base;
            continue;
        }
        ASSERT_TRUE(request) << r.provider << " " << r.base;
        EXPECT_EQ(request->method, "GET");
        EXPECT_EQ(request->url, r.url) << r.provider;
        EXPECT_EQ(request->headers, r.headers) << r.provider;
        EXPECT_EQ(request->timeoutSeconds, 12);
    }
    // The sentence to show when something needed is absent, or nothing when the list can be asked
    // for. An address of blanks alone counts as missing.
    EXPECT_EQ(missingCredential("openai", "", ""), std::optional<std::string>("Enter your key to load models."));
    EXPECT_EQ(missingCredential("custom", "", "  "), std::optional<std::string>("Enter the server URL to load models."));
    EXPECT_EQ(missingCredential("ollama", "", ""), std::nullopt);
    EXPECT_EQ(missingCredential("lmstudio", "", ""), std::nullopt);
}

// Builds a reply that did arrive, whatever its status. A ProviderReply left at its defaults is the
// unreachable case in the test below.
ProviderReply reply(long status, std::string body) {
    ProviderReply r;
    r.response.answered = true;
    r.response.status = status;
    r.response.body = std::move(body);
    return r;
}

// The flag that ends each outcome says whether the reply also proves the key. An answer of 200 or
// 302 does so even when its list is empty or unreadable, a 401 does not, and openrouter's list
// does not even with 200. The number in the sentence is counted after filtering: whisper-1 is
// dropped, so two ids give "1 models found."
TEST(ModelDiscovery, RepliesReadIntoAListASentenceAndAKeyCheck) {
    ProviderReply unreachable;
    struct Row {
        std::string provider;
        ProviderReply reply;
        ListOutcome outcome;
    } rows[] = {
        {"openai", reply(401, R"({"error":"bad key"})"),
         {{}, "Provider returned 401. Check your key, or type a model id.", false}},
        {"openai", reply(200, R"({"data":[]})"), {{}, "No models returned. You can type a model id.", true}},
        {"openai", reply(200, R"({"data":[{"id":"gpt-4o"},{"id":"whisper-1"}]})"), {{"gpt-4o"}, "1 models found.", true}},
        {"openrouter", reply(200, R"({"data":[{"id":"a/b"}]})"), {{"a/b"}, "1 models found.", false}},
        {"google", reply(200, "<html>"), {{}, "Could not read the model list. You can type a model id.", true}},
        {"anthropic", reply(302, ""), {{}, "Could not read the model list. You can type a model id.", true}},
        {"ollama", reply(200, R"({"models":[]})"), {{}, "No models returned. You can type a model id.", false}},
        {"ollama", unreachable, {{}, "Couldn't reach Ollama. Make sure it's running, then check the endpoint.", false}},
        {"lmstudio", unreachable,
         {{}, "Couldn't reach LM Studio. Start its local server (LM Studio > Developer > Start Server) and check the port.", false}},
        {"custom", unreachable, {{}, "Couldn't reach that server. Check it's running and the URL is right.", false}},
        {"anthropic", unreachable, {{}, "Could not reach the provider. You can type a model id.", false}},
    };
    for (const Row& r : rows) EXPECT_EQ(readListReply(r.provider, r.reply), r.outcome) << r.provider << " " << r.reply.response.body;
}

TEST(ModelDiscovery, DefaultPickExamples) {
    // For local models a stated size matters: of 70b, 3b and 8b the pick is llama3.2:3b, and
    // qwen2.5-coder:7b goes ahead of gemma3n:e4b, whose size cannot be read. When no id states a
    // size, as with mistral:latest and phi3:mini, the first is taken. openrouter also takes the
    // first, and an empty list gives an empty pick.
    struct Row {
        std::string provider;
        List models;
        std::string pick;
    } rows[] = {
        {"openai", {"gpt-4.1", "gpt-4o-mini", "o3"}, "gpt-4o-mini"},
        {"anthropic", {"claude-3-haiku", "claude-sonnet-4-5", "claude-sonnet-4-6"}, "claude-sonnet-4-6"},
        {"anthropic", {"claude-3-haiku", "claude-3-5-sonnet"}, "claude-3-5-sonnet"},
        {"google", {"gemini-2.5-pro", "gemini-2.0-flash"}, "gemini-2.0-flash"},
        {"openrouter", {"a/x", "b/y"}, "a/x"},
        {"ollama", {"llama3.1:70b", "llama3.2:3b", "phi3:mini", "qwen3:8b"}, "llama3.2:3b"},
        {"ollama", {"deepseek-r1:7b", "llama3.1:70b"}, "deepseek-r1:7b"},
        {"ollama", {"llama3.1:70b", "qwen3:32b"}, "llama3.1:70b"},
        {"ollama", {"mistral:latest", "phi3:mini"}, "mistral:latest"},
        {"lmstudio", {"gemma3n:e4b", "qwen2.5-coder:7b"}, "qwen2.5-coder:7b"},
        {"ollama", {}, ""},
    };
    for (const Row& r : rows) EXPECT_EQ(suggestOnboardingDefault(r.provider, r.models, {}), r.pick) << r.provider;
    // Once Ollama said which models think, the names no longer decide.
    EXPECT_EQ(suggestOnboardingDefault("ollama", {"qwen3:8b", "llama3.2:3b"}, {"llama3.2:3b"}), "qwen3:8b");

    // Only a number directly followed by "b" is a size, so the 2.5 in qwen2.5-coder is ignored.
    // 8x7b counts as 7 and not 56, "e4b" and "latest" state no size, and a size of 0 is passed
    // over, which gives 1.5 for "x:0b-1.5b".
    struct Size {
        std::string id;
        std::optional<double> size;
    } sizes[] = {{"qwen2.5-coder:7b", 7}, {"llama3.2:3b", 3}, {"mixtral:8x7b", 7}, {"gemma3n:e4b", std::nullopt},
                 {"mistral:latest", std::nullopt}, {"phi3:3.8b", 3.8}, {"x:0b-1.5b", 1.5}};
    for (const Size& s : sizes) EXPECT_EQ(modelSize(s.id), s.size) << s.id;
}

TEST(ModelDiscovery, CapabilitiesAskOllamaWhereTheListWent) {
    // The typed address loses its blanks, its closing slashes and a final /v1 before /api/show is
    // added, since this call lives outside the /v1 path.
    struct Row {
        std::string base, url;
    } rows[] = {
        {"", "http://127.0.0.1:11434/api/show"},  // no address: Ollama's usual one, as for the list
        {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/api/show"},
        {"http://box.local:11434/v1/", "http://box.local:11434/api/show"},
        {" http://box:11434// ", "http://box:11434/api/show"},
    };
    for (const Row& r : rows) EXPECT_EQ(capabilityURL(r.base), r.url) << r.base;
    // "b" lands in neither set: it can embed, but it also completes, so it is still usable for a
    // job. Only a model without completion, such as "e", counts as an embedding model.
    EXPECT_EQ(capabilitySets({{"a", {"completion", "thinking"}}, {"e", {"embedding"}}, {"b", {"embedding", "completion"}}}),
              (Capabilities{{"a"}, {"e"}}));
    EXPECT_EQ(capabilitiesOf(R"({"capabilities":["completion","tools"]})"), (std::optional<List>(List{"completion", "tools"})));
    // One entry that is not a text voids the whole answer. Absent means unknown, which is
    // different from a model with an empty list of capabilities.
    EXPECT_EQ(capabilitiesOf(R"({"capabilities":["completion",3]})"), std::nullopt);
    EXPECT_EQ(capabilitiesOf("nope"), std::nullopt);
}

}  // namespace
}  // namespace jev
