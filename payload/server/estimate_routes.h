#pragma once
// The estimate of the first reading: one sentence about how much there is to read in the chosen history sources
// and, for the history page, how long reading it takes.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "routes.h"

namespace jev::runtime {

// The question of POST /sources/import-estimate, checked.
struct EstimateQuestion {
    struct Source {
        std::string id;
        std::int64_t conversations = 0;
        std::int64_t bytes = 0;
    };
    std::vector<Source> sources;
    bool notes = false;   // "notes" in uncounted
    bool exportRun = false;  // "export" in uncounted
    std::int64_t exportExpected = 0;
    bool forModel = false;   // asked by the model step (it names a provider): the line leaves the time to it
};

// Reads the request body; throws std::invalid_argument with the sentence for a body that cannot be taken.
EstimateQuestion parseEstimateQuestion(const nlohmann::json& body);
// The reply: {line, conversations, priced, local, subscription, model}. The same question always gets the same
// line.
nlohmann::json estimateReply(const EstimateQuestion& question);

void addEstimateRoutes(std::vector<Api::Route>& routes);

}  // namespace jev::runtime
