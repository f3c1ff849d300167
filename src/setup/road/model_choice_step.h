#pragma once
// The model step ("api-key"): its page, the price estimate it is told, and the save of the chosen model that
// hands over to applying the set-up choices.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/life_token.h"

namespace jev {

class SetupApi;
class SetupHost;
class SetupRoad;
using Json = nlohmann::json;

class ModelChoiceStep {
public:
    ModelChoiceStep(SetupHost& host, SetupApi& road, SetupRoad& wizard) : host_(host), road_(road), wizard_(wizard) {}

    void loadApiKeyPage(const std::string& message, bool welcomeBack);
    void pushModelEstimate(std::int64_t ask, const std::string& state, const std::string& line, const Json& facts);
    // Saves the checked choice in the runtime, then applies the set-up choices; a second click while a save runs
    // does nothing.
    void submitChosenModel();
    bool submitInFlight() const { return submitInFlight_; }
    // The waitlist join holds the same guard while it runs.
    void setSubmitInFlight(bool inFlight) { submitInFlight_ = inFlight; }

private:
    SetupHost& host_;
    SetupApi& road_;
    SetupRoad& wizard_;
    bool submitInFlight_ = false;
    LifeToken life_;
};

}  // namespace jev
