// The rules every provider shares: whether a host stays on the local network, what a provider needs before its
// step can finish, the Bearer endpoints of the OpenAI-style providers, and the identity of a passed check.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/features/provider_policy.h"
#include "app/local_only.h"
#include "models/provider_endpoints.h"

namespace jev {
namespace {

TEST(LocalOnlyHost, TheHostTestKeepsToThisComputerAndTheLocalNetwork) {
    struct Row {
        const char* host;
        bool local;
    } rows[] = {
        {"LOCALHOST ", true},          {"\tlocalhost", true},
        {"\xC2\xA0localhost\xE2\x80\x83", true},  // no-break and em spaces are blanks too
        {"[::1]", true},               {"fe80::1%en0", true},            {"fd12:3456::1", true},
        {"::ffff:192.168.1.4", true},  {"::ffff:8.8.8.8", false},        {"2001:db8::1", false},
        {"[2001:db8::1]", false},      {"fe80::1%", true},               {"febf::1", true},
        {"fec0::1", false},            {"::2", false},                   {":::", false},
        {"printer.local.", true},      {"Printer.Local", true},          {"", false},
        {".", false},                  {"[]", false},                    {"nas", true},
        {"nas.lan", false},            {"host.docker.internal", true},   {"gateway.docker.internal.", true},
        {"docker.internal", false},    {"172.15.0.1", false},            {"172.32.0.1", false},
        {"172.31.255.255", true},      {"172.16.0.1", true},             {"100.63.0.1", false},
        {"100.64.0.1", true},          {"100.127.9.9", true},            {"100.128.0.1", false},
        {"169.254.1.1", true},         {"169.253.1.1", false},           {"192.169.0.1", false},
        {"192.168.0.1", true},         {"0.0.0.0", false},               {"127.0.0.1", true},
        {"127.255.0.9", true},         {"10.0.0.1", true},               {"8.8.8.8", false},
        {"010.0.0.1", true},           {"10.0.0.1000", false},           {"1.2.3", false},
        {"10.0.0.256", false},         {"-0.0.0.0", false},              {"+10.0.0.1", true},
        {"10..0.1", false},            {"10.0.0.1.", true},              {"[10.0.0.1]", true},
        {"example.com", false},        {"8.8.8.8.nip.io", false},        {"[fd00::1]", true},
    };
    // The host is printed between quotes so that a failing row with blanks or an empty host can
    // still be recognised.
    for (const auto& r : rows) EXPECT_EQ(JevLocalOnly::isLocal(r.host), r.local) << "\"" << r.host << "\"";
}

// Provider names are compared trimmed and without regard to case, as " Ollama " and "LMSTUDIO"
// show. For ollama, lmstudio and custom a base address that is not blank is what counts, so a key
// beside a blank address does not help. For the other rows, the empty provider name included, it
// is the key that counts, and three spaces are no key.
TEST(ProviderRules, CredentialsAndTheirMissingSentence) {
    struct Row {
        const char* provider;
        const char* key;
        const char* base;
        bool satisfied;
        const char* missing;
    } rows[] = {
        {" Ollama ", "", "http://127.0.0.1:11434/v1", true, "Enter the local endpoint URL to finish setup."},
        {"ollama", "sk", "  ", false, "Enter the local endpoint URL to finish setup."},
        {"LMSTUDIO", "", "\n", false, "Enter the local endpoint URL to finish setup."},
        {"lmstudio", "key", " ", false, "Enter the local endpoint URL to finish setup."},
        {"CUSTOM", "", "http://nas:8000/v1", true, "Enter the server URL to finish setup."},
        {"CUSTOM", "", "", false, "Enter the server URL to finish setup."},
        {"openai", "   ", "https://x", false, "Paste an API key to finish setup."},
        {"openai", " sk-1 ", "", true, "Paste an API key to finish setup."},
        {"jev", "", "https://x", false, "Paste an API key to finish setup."},
        {"", "", "", false, "Paste an API key to finish setup."},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ProviderPolicy::credentialSatisfied(r.provider, r.key, r.base), r.satisfied) << r.provider;
        // The sentence depends on the provider alone, so rows whose credential is satisfied expect
        // one as well.
        EXPECT_EQ(ProviderPolicy::missingCredentialMessage(r.provider), r.missing) << r.provider;
    }
}

// Unlike the credential rule above, the lookup takes the provider name exactly: "OpenAI" gets no
// request where "openai" does.
TEST(ProviderRules, BearerEndpointsOfTheOpenAIStyleProviders) {
    ProviderAddresses a;
    struct Row {
        const char* provider;
        // Matters for openrouter, whose key check goes to /key while its model list comes from
        // /models. For openai both values give the same address.
        bool forKeyCheck;
        // Empty where the provider has no endpoint of this kind, so no request may be built.
        std::optional<std::string> url;
    } rows[] = {
        {"openai", false, "https://api.openai.com/v1/models"},
        {"openai", true, "https://api.openai.com/v1/models"},
        {"openrouter", true, "https://openrouter.ai/api/v1/key"},
        {"openrouter", false, "https://openrouter.ai/api/v1/models"},
        {"opencode", true, "https://opencode.ai/zen/v1/models"},
        {"OpenAI", false, std::nullopt},
        {"anthropic", false, std::nullopt},
        {"ollama", false, std::nullopt},
    };
    for (const auto& r : rows) {
        const auto request = BearerModelEndpoints::request(a, r.provider, "", r.forKeyCheck);
        // A fatal check, since the lines below dereference both optionals and need them to agree.
        ASSERT_EQ(request.has_value(), r.url.has_value()) << r.provider;
        if (!request) continue;
        EXPECT_EQ(request->url, *r.url);
        EXPECT_EQ(request->method, "GET");
        EXPECT_EQ(request->timeoutSeconds, 60);
        EXPECT_EQ(request->headers, (std::vector<std::string>{"Authorization: Bearer "})) << "an empty key still gives the header";
    }
    // The key exactly as passed; a key never goes to a plain http address off this network.
    EXPECT_EQ(BearerModelEndpoints::request(a, "openai", " k ", false)->headers.front(), "Authorization: Bearer  k ");
    // The address is read afresh on each call, so changing it here changes the next request. Plain
    // http to a public host must give no request at all.
    a.openai = "http://api.example.com";
    EXPECT_FALSE(BearerModelEndpoints::request(a, "openai", "k", false));
    // Plain http is accepted for a loopback address, and /v1/models is appended to the base.
    a.openai = "http://127.0.0.1:9";
    EXPECT_EQ(BearerModelEndpoints::request(a, "openai", "k", false)->url, "http://127.0.0.1:9/v1/models");
}

TEST(ProviderRules, TwoChecksDifferingOnlyInTheKeyAreNotTheSame) {
    // The inner parentheses are needed: without them the preprocessor would split the braced lists
    // at their commas into extra macro arguments.
    EXPECT_NE((ModelProbeIdentity{"openai", "k1", "", "m"}), (ModelProbeIdentity{"openai", "k2", "", "m"}));
    EXPECT_EQ((ModelProbeIdentity{"openai", "k1", "", "m"}), (ModelProbeIdentity{"openai", "k1", "", "m"}));
}

}  // namespace
}  // namespace jev
