/*
 * Decides from plain strings whether a provider's set-up step has what it needs, what to ask for
 * if not, and which model the provider starts with. No state is kept, so the calls may come in any
 * order. An id that no branch knows, even an empty one, is treated as a provider that needs a key.
 */
#include "app/features/provider_policy.h"

#include "app/text.h"

namespace jev::ProviderPolicy {

namespace {
std::string normalized(const std::string& provider) { return toLowerAscii(trimWhitespaceAndNewlines(provider)); }
}  // namespace

bool isKeyless(const std::string& provider) {
    const std::string p = normalized(provider);
    return p == "ollama" || p == "lmstudio" || p == "custom";
}

bool credentialSatisfied(const std::string& provider, const std::string& key, const std::string& baseUrl) {
    // The key is ignored here: "ollama" with a key but a blank address is not satisfied.
    if (isKeyless(provider)) return !trimWhitespaceAndNewlines(baseUrl).empty();
    return !trimWhitespaceAndNewlines(key).empty();
}

std::string missingCredentialMessage(const std::string& provider) {
    // These ids mirror isKeyless; one added only there would be asked for an API key.
    const std::string p = normalized(provider);
    if (p == "custom") return "Enter the server URL to finish setup.";
    if (p == "ollama" || p == "lmstudio") return "Enter the local endpoint URL to finish setup.";
    return "Paste an API key to finish setup.";
}

}  // namespace jev::ProviderPolicy

namespace jev {

std::string bootstrapModel(const std::string& provider) {
    if (provider == "jev") return "jev-chat";
    if (provider == "openai") return "gpt-4o";
    if (provider == "google") return "gemini-2.5-flash";
    if (provider == "opencode" || provider == "openrouter" || provider == "ollama" || provider == "lmstudio" ||
        provider == "custom")
        return "";
    return "claude-sonnet-4-6";
}

}  // namespace jev
