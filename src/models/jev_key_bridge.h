#pragma once
// The hosted model's page messages, from the model step and the runtime's Settings page: the small decisions
// they share (the state word the model step's hosted panel opens with, the address a link goes to, the body of a
// Settings save). Pure functions of their arguments.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/features/models_api.h"

namespace jev::JevKeyBridgeRules {

// "own" for another provider; "ready" when a hosted check passed with a key held; with a key held "checking"
// while a check runs, else "unchecked"; else "waiting" while a link is out, "sending" while a request is under
// way, "idle" otherwise.
std::string modelStateWord(const ModelChoice& choice, const JevKeyWait& wait);
// The first non-empty of: the linked address, the wait's address, the account address.
std::string sendTo(const JevKeyWait& wait, const std::string& accountEmail);
// {provider "jev", model "jev-chat", api_key, base_url} without the entries whose value is empty (values as they
// are, untrimmed).
nlohmann::json settingsSaveBody(const std::string& key, const std::string& baseURL);
// The runtime is asked to go back to the hosted model with the key it already holds.
nlohmann::json heldKeyBody();

}  // namespace jev::JevKeyBridgeRules
