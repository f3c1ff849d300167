#pragma once
// The model step's pure decisions: the local model host and the estimate it answers the page with. (The phrase
// for the first reading's time and the choice panel are the model providers' own: models/model_step_rules.h.)
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace jev::model_step {

// Docker's host-gateway name when the runtime runs in a container (the .env's JEV_DOMO_RUNTIME present and not
// "native"), else the loopback address.
std::string localModelHost(const std::optional<std::string>& runtimeMode);
inline constexpr const char* kDockerHostGateway = "host.docker.internal";

// What the page's estimate function receives.
nlohmann::json estimatePush(std::int64_t ask, const std::string& state, const std::string& line,
                            const nlohmann::json& facts, const std::string& meeting);

}  // namespace jev::model_step
