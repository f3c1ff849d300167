#pragma once
// What a model provider needs before its step can be finished, and the identity of a model check that passed.
// Pure decisions of the model providers' subsystem, shared by the set-up pages and the bridge.
#include <string>

namespace jev {

namespace ProviderPolicy {
// "ollama", "lmstudio" and "custom" (trimmed, any case) run without a key: they need a base address instead.
bool isKeyless(const std::string& provider);
// A keyless provider has a base address that is not blank; any other provider a key that is not blank.
bool credentialSatisfied(const std::string& provider, const std::string& key, const std::string& baseUrl);
// The sentence that asks for what is missing.
std::string missingCredentialMessage(const std::string& provider);
}  // namespace ProviderPolicy

// The model a provider starts with when none is chosen: "jev-chat" for the hosted model, "gpt-4o" for openai,
// "gemini-2.5-flash" for google, none for the providers that list their own (opencode, openrouter, ollama,
// lmstudio, custom), and "claude-sonnet-4-6" for every other id. The id is compared exactly as given.
std::string bootstrapModel(const std::string& provider);

// The four values of a model check that passed; equal when all four are equal.
struct ModelProbeIdentity {
    std::string provider;
    std::string key;
    std::string baseURL;
    std::string model;
    bool operator==(const ModelProbeIdentity&) const = default;
};

}  // namespace jev
