// The one-question probe of each hosted provider, the test of its reply, and the words for what went wrong.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "models/model_trouble.h"
#include "models/provider_endpoints.h"

using Json = nlohmann::json;

namespace jev {
namespace {

std::string header(const HttpRequest& r, const std::string& name) {
    for (const auto& line : r.headers)
        if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
    return "<none>";
}

TEST(HostedModelProbe, EachProvidersRequest) {
    // Default addresses supply the hosts expected below; only the "jev" rows pass a base of their
    // own.
    const ProviderAddresses a;
    // This is shared by the providers that take a messages list. Google wraps the same question in
    // contents and parts, so its row spells it out.
    const Json messages = Json::array({{{"role", "user"}, {"content", "Reply with the single word: ready"}}});
    struct Row {
        const char* provider;
        const char* model;
        // Surrounding whitespace is dropped from the base, and one trailing slash is absorbed, not
        // several: "/v1/" leads to "/v1/chat/completions", but "/v1//" to "/v1//chat/completions".
        const char* base;
        // For Google the model is part of the path. A "models/" already in the id is not doubled,
        // and a space becomes %20 while @ stays as it is.
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        // A null body means the row is only about the address and headers, and the comparison of
        // the body is skipped.
        Json body;
    } rows[] = {
        {"anthropic", "claude-x", "", "https://api.anthropic.com/v1/messages",
         {{"x-api-key", "K"}, {"anthropic-version", "2023-06-01"}, {"Authorization", "<none>"}},
         {{"model", "claude-x"}, {"max_tokens", 1500}, {"messages", messages}}},
        {"google", "models/gemini-2.5-flash", "", "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent",
         {{"x-goog-api-key", "K"}, {"Authorization", "<none>"}},
         {{"contents", {{{"parts", {{{"text", "Reply with the single word: ready"}}}}}}}, {"generationConfig", {{"maxOutputTokens", 1500}}}}},
        {"google", "gemini pro@1", "", "https://generativelanguage.googleapis.com/v1beta/models/gemini%20pro@1:generateContent",
         {{"x-goog-api-key", "K"}}, nullptr},
        {"openai", "gpt-x", "", "https://api.openai.com/v1/chat/completions", {{"Authorization", "Bearer K"}},
         {{"model", "gpt-x"}, {"messages", messages}, {"max_completion_tokens", 1500}}},
        {"openrouter", "a/b", "", "https://openrouter.ai/api/v1/chat/completions", {{"Authorization", "Bearer K"}},
         {{"model", "a/b"}, {"messages", messages}, {"max_tokens", 1500}}},
        {"opencode", "zen-1", "", "https://opencode.ai/zen/v1/chat/completions", {{"Authorization", "Bearer K"}},
         {{"model", "zen-1"}, {"messages", messages}, {"max_tokens", 1500}}},
        {"jev", "jev-chat", " https://models.example/v1/ \n", "https://models.example/v1/chat/completions",
         {{"Authorization", "Bearer K"}}, {{"model", "jev-chat"}, {"messages", messages}, {"max_tokens", 1500}}},
        {"jev", "jev-chat", "https://models.example/v1//", "https://models.example/v1//chat/completions", {}, nullptr},
        {"jev", "jev-chat", "http://192.168.1.9:8080", "http://192.168.1.9:8080/chat/completions", {}, nullptr},
    };
    for (const auto& r : rows) {
        const auto request = HostedModelProbe::request(a, r.provider, "K", r.model, r.base);
        // This must be an ASSERT, because the lines below dereference the optional. A row without
        // a request ends the whole test, so later rows are not tried.
        ASSERT_TRUE(request) << r.provider << " " << r.model;
        EXPECT_EQ(request->url, r.url);
        EXPECT_EQ(request->method, "POST");
        EXPECT_EQ(request->timeoutSeconds, 180);
        EXPECT_EQ(header(*request, "Content-Type"), "application/json");
        for (const auto& [name, value] : r.headers) EXPECT_EQ(header(*request, name), value) << r.provider << " " << name;
        // Comparing parsed JSON ignores spacing and key order but still fails on an extra or
        // missing field. That is what holds OpenAI to max_completion_tokens while the other chat
        // providers keep max_tokens.
        if (!r.body.is_null()) EXPECT_EQ(Json::parse(*request->body), r.body) << r.provider;
    }
}

TEST(HostedModelProbe, NoRequestWhereNoneCanBeFormed) {
    const ProviderAddresses a;
    // Each row spoils one thing: an empty key or model, a provider name in the wrong case, a
    // provider with no hosted probe, a base that is empty or has no http scheme. "custom" is
    // refused even with a base on this computer. For Google one leading "models/" is accepted, but
    // a slash in what remains is not.
    struct Row {
        const char* provider;
        const char* key;
        const char* model;
        const char* base;
    } rows[] = {
        {"anthropic", "", "m", ""},        {"anthropic", "k", "", ""},      {"Anthropic", "k", "m", ""},
        {"ollama", "k", "m", ""},          {"lmstudio", "k", "m", ""},      {"custom", "k", "m", "http://127.0.0.1"},
        {"jev", "k", "m", ""},             {"jev", "k", "m", "ftp://h"},    {"jev", "k", "m", "models.example"},
        {"google", "k", "models/a/b", ""}, {"google", "k", "a/b", ""},
        // A key goes over plain http only to this computer or the local network.
        {"jev", "k", "m", "http://models.example"},
        {"openai", "k", "\xC3\x28", ""},  // a model id that is no UTF-8 cannot be sent
    };
    for (const auto& r : rows)
        EXPECT_FALSE(HostedModelProbe::request(a, r.provider, r.key, r.model, r.base)) << r.provider << " " << r.model << " " << r.base;
    // The plain http rule covers the built-in addresses too. Key and model are valid here, so the
    // replaced address is the only reason for refusal.
    ProviderAddresses plain;
    plain.anthropic = "http://api.example.com";
    EXPECT_FALSE(HostedModelProbe::request(plain, "anthropic", "k", "m", ""));
}

TEST(HostedModelProbe, WhetherAReplyCarriesAnAnswer) {
    struct Row {
        // Three reply shapes count: choices, content and candidates. They are tried in turn, so a
        // content part whose text is a number does not stop the answer in choices from being
        // found. A stray 3 beside a good text part, however, spoils that content list.
        std::optional<std::string> body;
        // Status and body must both pass: the same good body counts at 200 and 201 but not at 199
        // or 500. An "error" key rejects the reply even when its value is null.
        long status;
        // Whitespace alone is no answer, and neither is thinking. A Google part is skipped only
        // when thought is the Boolean true; the string "true" leaves it counted as an answer.
        bool answer;
    } rows[] = {
        {R"({"choices":[{"message":{"content":"ready"}}]})", 200, true},
        {R"({"choices":[{"message":{"content":"ready"}}]})", 201, true},
        {R"({"choices":[{"message":{"content":"ready"}}]})", 500, false},
        {R"({"choices":[{"message":{"content":"ready"}}]})", 199, false},
        {std::nullopt, 200, false},
        {R"({"choices":[{"message":{"content":" \n\t "}}]})", 200, false},
        {R"({"choices":[{"message":{"content":"ready"}}],"error":null})", 200, false},
        {R"({"content":[{"type":"text","text":"ready"}]})", 200, true},
        {R"({"content":[{"type":"thinking","text":"ready"}]})", 200, false},
        {R"({"content":[{"type":"text","text":"ready"}, 3]})", 200, false},
        {R"({"content":[{"type":"text","text":7}], "choices":[{"message":{"content":"ok"}}]})", 200, true},
        {R"({"candidates":[{"content":{"parts":[{"text":"hmm","thought":true},{"text":"ready"}]}}]})", 200, true},
        {R"({"candidates":[{"content":{"parts":[{"text":"hmm","thought":true}]}}]})", 200, false},
        {R"({"candidates":[{"content":{"parts":[{"text":"ready","thought":"true"}]}}]})", 200, true},
        {R"({"candidates":[{"content":{"parts":"ready"}}]})", 200, false},
        {R"({"choices":[{"message":"ready"}]})", 200, false},
        {R"(["ready"])", 200, false},
        {"ready", 200, false},
    };
    for (const auto& r : rows) EXPECT_EQ(HostedModelProbe::hasAnswer(r.body, r.status), r.answer) << r.body.value_or("<none>") << " " << r.status;
}

TEST(ModelTrouble, ClassificationPhrasesBeforeStatuses) {
    // Sized against the 4000-byte limit: 3990 bytes plus ten digits fill it exactly, so "billing"
    // starts just outside.
    const std::string pad(3990, 'x');
    struct Row {
        // The order of tests shows where status and phrase disagree. Status 0 is unreachable even
        // though the body names a bad key, and 401 is a refused key even though the body names a
        // missing model. A 429 or 400 is read by its phrase first, so insufficient_quota means no
        // credit, and only a 400 with no known phrase ends as requestRefused.
        long status;
        std::optional<std::string> body;
        // Set when nothing came back at all, which makes even a 200 unreachable. A 200 that did
        // arrive but holds no answer is silent instead.
        bool noAnswer;
        // The long rows work out as follows. After 3995 bytes only "billi" fits, so the phrase is
        // missed; after 3990 it ends at byte 3997 and is found. In the last two, "billing " takes
        // 8 bytes: with 3991 more, the two-byte character straddles the limit and the whole text
        // is lost, phrase included, while with 3990 it ends exactly at 4000 and the phrase counts.
        ModelTrouble trouble;
    } rows[] = {
        {0, R"({"error":"invalid_api_key"})", false, ModelTrouble::unreachable},
        {200, std::nullopt, true, ModelTrouble::unreachable},
        {429, R"({"error":{"code":"insufficient_quota"}})", false, ModelTrouble::noCredit},
        {402, std::nullopt, false, ModelTrouble::noCredit},
        {401, "model_not_found", false, ModelTrouble::keyRefused},
        {400, "API key not valid. Please pass a valid API key.", false, ModelTrouble::keyRefused},
        {400, "Your credit balance is too low", false, ModelTrouble::noCredit},
        {403, "", false, ModelTrouble::unclear},
        {200, R"({"choices":[]})", false, ModelTrouble::silent},
        {404, "", false, ModelTrouble::wrongModel},
        {400, "No endpoints found for x", false, ModelTrouble::wrongModel},
        {408, "", false, ModelTrouble::unreachable},
        {425, "", false, ModelTrouble::unreachable},
        {503, "", false, ModelTrouble::unreachable},
        {413, "", false, ModelTrouble::requestRefused},
        {422, "", false, ModelTrouble::requestRefused},
        {418, "", false, ModelTrouble::unclear},
        // A phrase past the first 4000 bytes is not seen; a cut inside a character leaves no text at all.
        {400, pad + "0123456789billing", false, ModelTrouble::requestRefused},
        {400, std::string(3995, 'x') + "billing", false, ModelTrouble::requestRefused},
        {400, std::string(3990, 'x') + "billing", false, ModelTrouble::noCredit},
        {400, "billing " + std::string(3991, 'x') + "\xC3\xA9", false, ModelTrouble::requestRefused},
        {400, "billing " + std::string(3990, 'x') + "\xC3\xA9", false, ModelTrouble::noCredit},
    };
    // Bodies run to about 4000 bytes, so the failure message shows only the first 60.
    for (const auto& r : rows)
        EXPECT_EQ(ModelTroubles::cause(r.status, r.body, r.noAnswer), r.trouble)
            << r.status << " " << r.body.value_or("<none>").substr(0, 60);
}

TEST(ModelTrouble, SentencesLabelsAndKinds) {
    using T = ModelTrouble;
    // Wording depends on what is known of the provider. With no label, as for "ollama" or "jev",
    // it says "your model provider" and leaves out whose account to visit. OpenRouter has a label
    // but no top-up place, so its sentence names it and then says "with them".
    struct Row {
        T trouble;
        const char* provider;
        std::string sentence;
        const char* kind;
    } rows[] = {
        {T::keyRefused, "anthropic",
         "Anthropic refused this key. Check it was copied whole, or paste a new one from your Anthropic account.", "key-refused"},
        {T::keyRefused, "ollama", "Your model provider refused this key. Check it was copied whole, or paste a new one.", "key-refused"},
        {T::noCredit, "google", "Your Google account is out of credit. Top it up in Google AI Studio, then try again.", "no-credit"},
        {T::noCredit, " OpenAI ", "Your OpenAI account is out of credit. Top it up in OpenAI's billing settings, then try again.", "no-credit"},
        {T::noCredit, "openrouter", "Your account with OpenRouter is out of credit. Top it up with them, then try again.", "no-credit"},
        {T::noCredit, "jev", "Your account with your model provider is out of credit. Top it up with them, then try again.", "no-credit"},
        {T::wrongModel, "opencode", "OpenCode Zen does not offer m-1 on this key. Choose another model from the list.", "wrong-model"},
        {T::wrongModel, "jev", "Your model provider does not offer m-1 on this key. Choose another model from the list.", "wrong-model"},
        {T::unreachable, "openai", "Atlas got no answer from OpenAI just now. Check your internet connection, then try again.", "unreachable"},
        {T::unreachable, "x", "Atlas got no answer from your model provider just now. Check your internet connection, then try again.", "unreachable"},
        {T::requestRefused, "anthropic",
         "Anthropic turned down Atlas's test question. That part is ours to fix. To carry on now, choose another model.", "request-refused"},
        {T::unclear, "x", "Your model provider said no without saying why. Paste the key again first. If that changes nothing, choose another model.",
         "unclear"},
        {T::silent, "openai", "m-1 answered with nothing at all. Choose another model.", "silent"},
    };
    for (const auto& r : rows) {
        // Model id and assistant name are the same for every row, so "m-1" and "Atlas" in the
        // expected text show where each is filled in.
        EXPECT_EQ(ModelTroubles::sentence(r.trouble, r.provider, "m-1", "Atlas"), r.sentence);
        EXPECT_EQ(ModelTroubles::kindWord(r.trouble), r.kind);
    }
    // Lookup trims and ignores case, unlike the probe request, which refuses "Anthropic" with a
    // capital.
    EXPECT_EQ(ModelTroubles::label("\nOPENCODE "), std::optional<std::string>("OpenCode Zen"));
    EXPECT_EQ(ModelTroubles::label("jev"), std::nullopt);
    EXPECT_EQ(ModelTroubles::topUp("ANTHROPIC"), std::optional<std::string>("the Anthropic Console"));
    EXPECT_EQ(ModelTroubles::topUp("openrouter"), std::nullopt);
    // caseName gives the enumerator's own spelling, a different form from the hyphenated
    // "request-refused" that kindWord returns.
    EXPECT_EQ(ModelTroubles::caseName(ModelTrouble::requestRefused), "requestRefused");
}

TEST(ModelAdvice, AfterAReadingStoppedForAModelReason) {
    // Every advice ends with this sentence, so the table holds only the part before it, and each
    // start keeps its trailing space for the join.
    const std::string keeps = "Atlas keeps what it already has.";
    struct Row {
        // Causes are matched exactly: "Auth" is not "auth" and gets the same faster-model advice
        // as an empty cause.
        const char* cause;
        // The flag rewords "auth", where the refused key came with the sponsored credit and the
        // person is offered a new link instead of being told to check it. "billing" keeps its
        // ordinary wording with the flag set, and "allowance" speaks of sponsored credit without
        // it.
        bool sponsored;
        std::string start;
    } rows[] = {
        {"auth", false, "Your model provider refused the key, so nothing could be read. Check the key, or choose another model. "},
        {"auth", true, "Sponsored credit isn't working yet: its key was refused, so nothing could be read. Send yourself a new link, or "
                       "choose your own model or key. "},
        {"billing", true, "Your model provider says this account has no credit left. Top up with them, or choose another model. "},
        {"allowance", false, "This month's sponsored credit is used up. Choose your own model or key, or wait for it to renew. "},
        {"unreachable", false, "Atlas could not reach the model. If it runs on this computer, check it's started, or choose another model. "},
        {"model", false, "The model Atlas is set to use isn't available on this key. Choose another model. "},
        {"server_error", false, "Your model's server kept turning chats down with a server error, so nothing more could be read. That usually "
                                "means it can't take requests this size right now. Try again later, or choose another model. If you run "
                                "the server, give the model more room. "},
        {"Auth", false, "Pick a faster model. A smaller local model, or a cloud model like Anthropic or OpenAI, will read your "
                        "conversations much quicker. "},
        {"", false, "Pick a faster model. A smaller local model, or a cloud model like Anthropic or OpenAI, will read your "
                    "conversations much quicker. "},
    };
    for (const auto& r : rows) EXPECT_EQ(ModelAdvice::afterReading(r.cause, r.sponsored, "Atlas"), r.start + keeps) << r.cause;
}

}  // namespace
}  // namespace jev
