/*
 * Picks the host name under which a local model is reached and assembles the estimate object for
 * the model page, both from their arguments alone.
 */
#include "setup/model_step.h"

#include <nlohmann/json.hpp>

namespace jev::model_step {

std::string localModelHost(const std::optional<std::string>& runtimeMode) {
    return runtimeMode && *runtimeMode != "native" ? kDockerHostGateway : "127.0.0.1";
}

nlohmann::json estimatePush(std::int64_t ask, const std::string& state, const std::string& line,
                            const nlohmann::json& facts, const std::string& meeting) {
    nlohmann::json out = {{"ask", ask}, {"state", state}, {"line", line}};
    if (!meeting.empty()) out["meeting"] = meeting;
    // Only the listed keys are copied, and a null is left out rather than sent. A price of 0 is
    // not null, so it stays in.
    if (facts.is_object())
        for (const char* key : {"conversations", "priced", "low_usd", "high_usd", "local", "subscription", "model"}) {
            const auto it = facts.find(key);
            if (it != facts.end() && !it->is_null()) out[key] = *it;
        }
    return out;
}

}  // namespace jev::model_step
