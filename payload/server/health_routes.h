#pragma once
// The runtime's health answer: its own store check, and for the application's tests a switch that adds failing
// checks (any of the shapes the application reads: owner, self_healing, for_builder, cause, detail), sets the
// overall status and the model detail.
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace jev::runtime {

class HealthSwitch {
public:
    // {"status": text|null, "checks": [object...], "report_models": object} replaces what was set; {} clears it.
    // Throws std::invalid_argument, changing nothing, for a value of the wrong type.
    nlohmann::json apply(const nlohmann::json& body);
    // GET /jev/health: {"status", "checks"}; the switch's status, else "ok" (or "degraded" when the store fails).
    nlohmann::json health(bool storeOk);
    // GET /jev/health/report-models: {"jobs", "providers"}.
    nlohmann::json reportModels();

private:
    std::mutex mutex_;
    std::optional<std::string> status_;
    nlohmann::json checks_ = nlohmann::json::array();
    nlohmann::json reportModels_ = nlohmann::json::object();
};

}  // namespace jev::runtime
