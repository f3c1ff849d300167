/*
 * Pure decisions for the model step: each answer is worked out from the arguments alone, so the
 * caller supplies the remembered choice, the raw setting text and the reply's status.
 */
#include "models/model_step_rules.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "app/platform_words.h"
#include "app/text.h"
#include "models/jev_key_flow.h"

namespace jev::model_step_rules {

std::string firstLightPhrase(double checkSeconds, const std::optional<std::string>& targetText) {
    double target = 300;
    if (targetText) {
        const std::string text = trimWhitespaceAndNewlines(*targetText);
        char* end = nullptr;
        const double parsed = text.empty() ? 0 : std::strtod(text.c_str(), &end);
        // The whole trimmed text must be one finite number. "300s" or blank text keeps 300, while
        // "0" is accepted and gives the empty phrase below.
        if (!text.empty() && end && *end == '\0' && std::isfinite(parsed)) target = parsed;
    }
    if (!(target > 0)) return "";
    double time = target;
    // With a target of 300, a 2 s check gives min(200, 300) = 200, a 10 s check gives 300, and a
    // 30 s check gives its floor of 360, above the target.
    if (checkSeconds > 0) {
        const double low = 12 * checkSeconds;
        time = low >= target ? low : std::min(100 * checkSeconds, target);
    }
    return aboutTime(time);
}

std::string modelChoiceOnPage(const std::string& remembered, const std::string& provider) {
    if (!remembered.empty()) return remembered;
    if (provider == "ollama" || provider == "lmstudio" || provider == "custom") return "local";
    if (provider == "jev") return "sponsored";
    return "own";
}

std::string keyCheckingStatus() { return "Checking your key..."; }

std::string keyCheckLocalOnlySentence() {
    return "Local only is on, so the key was not checked. A hosted provider is outside " + PlatformWords::kThisComputer +
           "; turn Local only off in Settings to use it.";
}

std::optional<std::string> keyCheckRefusal(bool answered, long status) {
    // Redirects pass too. An answer below 200 passes neither test and gets the could-not-reach
    // sentence.
    if (answered && status >= 200 && status <= 399) return std::nullopt;
    if (answered && status > 399)
        return "That key didn't check out (provider returned " + std::to_string(status) +
               "). Confirm it's right, or pick a listed model.";
    return std::string("Couldn't reach the provider to check your key. Check your connection, or pick a listed model.");
}

}  // namespace jev::model_step_rules
