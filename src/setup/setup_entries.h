#pragma once
// The checks of the set-up wizard's account and identity pages. Each answers the sentence that refuses the
// entries, or none when they pass; lengths count user-perceived characters.
#include <optional>
#include <string>

#include "app/features/provider_policy.h"

namespace jev::setup_entries {

inline constexpr std::size_t kPasswordMinimum = 8;
inline constexpr std::size_t kOperatorNameLimit = 80;
inline constexpr std::size_t kJevNameLimit = 10;

// The whole text is one address: no "@" or white space around a single "@", and a dot inside the part after
// it with something on both sides ("^[^@\s]+@[^@\s]+\.[^@\s]+$").
bool looksLikeEmail(const std::string& email);

// `termsAccepted` is the page's value only when it is the boolean true (text "true" is not).
std::optional<std::string> accountRefusal(bool termsAccepted, const std::string& email, const std::string& password,
                                          const std::string& displayName);

// `displayName` is the assistant's name as texts use it, after the entered name was stored.
std::optional<std::string> identityRefusal(const std::string& operatorName, const std::string& jevName,
                                           const std::string& displayName);

// The model step's submission. `checkRequired`: set-up is not complete and no restore is pending, so the last
// model check that passed must be this very model. Answers the refusal sentence, or how the step finishes.
enum class ModelStepFinish { none, recovery, submit, verifyKey };
struct ModelStepDecision {
    std::optional<std::string> refusal;
    ModelStepFinish finish = ModelStepFinish::none;
};
ModelStepDecision modelStepDecision(const ModelProbeIdentity& entered, bool checkRequired,
                                    const std::optional<ModelProbeIdentity>& verified, bool recoveryMode,
                                    bool keyVerified);

// The Telegram feature is on unless .env sets JEV_TELEGRAM_ENABLED to something other than "1".
bool telegramFeatureEnabled(const std::optional<std::string>& envValue);

}  // namespace jev::setup_entries
