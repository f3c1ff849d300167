#pragma once
// The model step's pure decisions: the local model host, the phrase for the first reading's time, the choice
// panel it opens on, and the estimate it answers the page with.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace jev::model_step {

// Docker's host-gateway name when the runtime runs in a container (the .env's JEV_DOMO_RUNTIME present and not
// "native"), else the loopback address.
std::string localModelHost(const std::optional<std::string>& runtimeMode);
inline constexpr const char* kDockerHostGateway = "host.docker.internal";

// "under a minute", "about three minutes", "about 12 minutes", "about 2 hours".
std::string aboutTime(double seconds);
// The target is the .env's JEV_FIRST_LIGHT_TARGET_SECONDS (300 when missing or unreadable); the time is held
// between 12 and 100 times the check's seconds when a check was measured. Empty when the target is not above 0.
std::string firstLightPhrase(double checkSeconds, const std::optional<std::string>& targetText);
// The remembered choice when not empty, else from the provider: "local" for a model server on this computer,
// "sponsored" for the hosted model, "own" for every other provider. While the hosted model cannot be taken
// (`hostedModelReady` false) a page would open on a choice that leads nowhere: it opens on "local", the first way.
std::string modelChoiceOnPage(const std::string& remembered, const std::string& provider, bool hostedModelReady);

// What the page's estimate function receives.
nlohmann::json estimatePush(std::int64_t ask, const std::string& state, const std::string& line,
                            const nlohmann::json& facts, const std::string& meeting);

// The least model check: where a keyless provider's server lists its models (none for a provider that needs a
// key: its key counts as given; nothing leaves this computer for it).
std::optional<std::string> modelListURL(const std::string& provider, const std::string& baseURL);

}  // namespace jev::model_step
