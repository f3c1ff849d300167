#pragma once
// The model step's price estimate of the first reading: the ticked history sources are measured off the main
// thread, the runtime prices them, and the page hears the answer.
#include <nlohmann/json_fwd.hpp>

#include "platform/life_token.h"

namespace jev {

class ApiClient;
class PriceEstimateHost;

class PriceEstimate {
public:
    PriceEstimate(PriceEstimateHost& host, ApiClient& api, std::function<bool()> modelStepInstalls);
    // The page message "priceImport" ({ask, provider, model, baseUrl}).
    void priceImportForModelStep(const nlohmann::json& body);

private:
    void sendEstimate(std::int64_t ask, const nlohmann::json& request);

    PriceEstimateHost& host_;
    ApiClient& api_;
    std::function<bool()> modelStepInstalls_;
    LifeToken life_;
};

}  // namespace jev
