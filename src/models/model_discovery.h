#pragma once
// The model list of the model step: the one request each provider is asked for its models, how its reply reads,
// which ids are no model for the runtime's jobs, the address of Ollama's capability question, and the default
// the page suggests. Pure functions of their arguments.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/http_engine.h"
#include "models/provider_endpoints.h"
#include "models/provider_http.h"

namespace jev {

namespace JobModels {
// Embedding, speech, image, moderation, search and old completion models: the lower-cased id holds a match.
bool notAJobModel(const std::string& id);
}  // namespace JobModels

namespace ModelDiscovery {

inline constexpr double kListTimeoutSeconds = 12;
inline constexpr double kCapabilityTimeoutSeconds = 8;

inline constexpr const char* kLoading = "Loading models...";
inline constexpr const char* kEnterServer = "Enter the server URL to load models.";
inline constexpr const char* kEnterKey = "Enter your key to load models.";
inline constexpr const char* kUnsupported = "Unsupported provider.";
inline constexpr const char* kUnreadable = "Could not read the model list. You can type a model id.";
inline constexpr const char* kNoneReturned = "No models returned. You can type a model id.";
// "Local only is on, so the model list was not loaded from outside this computer. You can type a model id."
std::string localOnlySentence();
// "<n> models found."
std::string foundSentence(std::size_t count);

// What the credentials allow before any request: the sentence that ends the discovery, or none to go on.
std::optional<std::string> missingCredential(const std::string& provider, const std::string& key,
                                             const std::string& baseUrl);

// The list request of a provider (12-second timeout); none for an unknown provider, an address that forms no URL,
// or a key that may not travel to the address (keyMayTravelTo).
std::optional<HttpRequest> listRequest(const ProviderAddresses& addresses, const std::string& provider,
                                       const std::string& key, const std::string& baseUrl);

// The ids of a decoded list reply in the provider's order (Google: generateContent models, descending; Anthropic:
// as received; the others ascending), job models dropped.
std::vector<std::string> parseDiscoveredModels(const std::string& provider, const nlohmann::json& object);

// How a list reply reads: the list, the status sentence, and whether it counts as a check of the key.
struct ListOutcome {
    std::vector<std::string> models;
    std::string status;
    bool verifiesKey = false;
    bool operator==(const ListOutcome&) const = default;
};
ListOutcome readListReply(const std::string& provider, const ProviderReply& reply);

// The default model of a delivered list; `thinking` the models Ollama said think before answering.
std::string suggestOnboardingDefault(const std::string& provider, const std::vector<std::string>& models,
                                     const std::set<std::string>& thinking);
// The size in billions of parameters that an id names ("qwen2.5-coder:7b" 7), none when it names none.
std::optional<double> modelSize(const std::string& id);

// Ollama's capability question's address for a base address: "/v1" and after cut, trailing "/" dropped,
// "/api/show" appended; Ollama's usual address when the base is blank.
std::string capabilityURL(const std::string& baseUrl);
// The thinking models and the embedding-only ones, from each model's capabilities.
struct Capabilities {
    std::set<std::string> thinking, embeddingOnly;
    bool operator==(const Capabilities&) const = default;
};
Capabilities capabilitySets(const std::map<std::string, std::vector<std::string>>& capabilities);
// The capabilities array of a /api/show reply; none when the body holds no array of strings there.
std::optional<std::vector<std::string>> capabilitiesOf(const std::string& body);

}  // namespace ModelDiscovery
}  // namespace jev
