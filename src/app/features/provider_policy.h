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

// The four values of a model check that passed; equal when all four are equal.
struct ModelProbeIdentity {
    std::string provider;
    std::string key;
    std::string baseURL;
    std::string model;
    bool operator==(const ModelProbeIdentity&) const = default;
};

}  // namespace jev
