#include "models/model_step_rules.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "app/text.h"
#include "models/jev_key_flow.h"

namespace jev::model_step_rules {

std::string firstLightPhrase(double checkSeconds, const std::optional<std::string>& targetText) {
    double target = 300;
    if (targetText) {
        const std::string text = trimWhitespaceAndNewlines(*targetText);
        char* end = nullptr;
        const double parsed = text.empty() ? 0 : std::strtod(text.c_str(), &end);
        if (!text.empty() && end && *end == '\0' && std::isfinite(parsed)) target = parsed;
    }
    if (!(target > 0)) return "";
    double time = target;
    if (checkSeconds > 0) {
        const double low = 12 * checkSeconds;
        time = low >= target ? low : std::min(100 * checkSeconds, target);
    }
    return aboutTime(time);
}

std::string modelChoiceOnPage(const std::string& remembered, const std::string& provider, bool hostedModelReady) {
    if (!remembered.empty()) return remembered;
    if (provider == "ollama" || provider == "lmstudio" || provider == "custom") return "local";
    if (provider == "jev") return hostedModelReady ? "sponsored" : "local";
    return "own";
}

}  // namespace jev::model_step_rules
