#pragma once
// The persona choice: kept locally, mirrored in the runtime as the persona of record, and asked once when the
// runtime has none.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/life_token.h"

namespace jev {

class NamesHost;
using Json = nlohmann::json;

class PersonaChoice {
public:
    explicit PersonaChoice(NamesHost& host) : host_(host) {}

    std::optional<bool> personaChoice();
    // Keeps the choice (none forgets it) and retires the older per-name key.
    void setPersonaChoice(std::optional<bool> choice);
    // Takes the runtime's value (a boolean, else none): kept, and the tools' guidance follows it.
    void adoptPersonaChoice(const Json& value, bool inContext);
    void askPersonaOnce();
    void recordPersonaChoice(bool enabled);
    // The key earlier versions kept the choice under: "personaEnabled." and the slug of the assistant's name.
    std::string legacyPersonaDefaultsKey();

private:
    NamesHost& host_;
    // The alert does not block: a second refresh while it is up must not stack another question on it.
    bool questionUp_ = false;
    LifeToken life_;
};

}  // namespace jev
