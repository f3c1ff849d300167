#pragma once
// The model step's own words and choices: the phrase for the first reading's time and the choice panel the page
// opens on.
#include <optional>
#include <string>

namespace jev::model_step_rules {

// The target is the .env's JEV_FIRST_LIGHT_TARGET_SECONDS (300 when missing or unreadable); the time is held
// between 12 and 100 times the check's seconds when a check was measured. Empty when the target is not above 0.
std::string firstLightPhrase(double checkSeconds, const std::optional<std::string>& targetText);
// The remembered choice when not empty, else from the provider: "local" for a model server on this computer,
// "sponsored" for the hosted model (the first run's default provider), "own" for every other provider.
std::string modelChoiceOnPage(const std::string& remembered, const std::string& provider);

// The status line while a key is being checked, and the sentence when Local only kept the check from leaving
// this computer.
std::string keyCheckingStatus();
std::string keyCheckLocalOnlySentence();
// What a key check's reply means: none when it passed (an answer from 200 to 399), else the sentence the step
// shows: the provider's refusal (400 and above) with its status, or that the provider could not be reached.
std::optional<std::string> keyCheckRefusal(bool answered, long status);

}  // namespace jev::model_step_rules
