#include "setup/model_step.h"

#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/features/provider_policy.h"
#include "app/text.h"

namespace jev::model_step {

std::string localModelHost(const std::optional<std::string>& runtimeMode) {
    return runtimeMode && *runtimeMode != "native" ? kDockerHostGateway : "127.0.0.1";
}

namespace {
// Nearest whole number, halves away from zero.
std::int64_t rounded(double value) { return static_cast<std::int64_t>(std::llround(value)); }
}  // namespace

std::string aboutTime(double seconds) {
    static const char* words[] = {"", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    const std::int64_t minutes = rounded(seconds / 60);
    if (minutes < 1) return "under a minute";
    if (minutes <= 90) {
        const std::string number = minutes <= 10 ? words[minutes] : std::to_string(minutes);
        return "about " + number + " minute" + (minutes == 1 ? "" : "s");
    }
    return "about " + std::to_string(rounded(seconds / 3600)) + " hours";
}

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

nlohmann::json estimatePush(std::int64_t ask, const std::string& state, const std::string& line,
                            const nlohmann::json& facts, const std::string& meeting) {
    nlohmann::json out = {{"ask", ask}, {"state", state}, {"line", line}};
    if (!meeting.empty()) out["meeting"] = meeting;
    if (facts.is_object())
        for (const char* key : {"conversations", "priced", "low_usd", "high_usd", "local", "subscription", "model"}) {
            const auto it = facts.find(key);
            if (it != facts.end() && !it->is_null()) out[key] = *it;
        }
    return out;
}

std::optional<std::string> modelListURL(const std::string& provider, const std::string& baseURL) {
    if (!ProviderPolicy::isKeyless(provider)) return std::nullopt;
    std::string base = trimWhitespaceAndNewlines(baseURL);
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return std::nullopt;
    if (trimWhitespaceAndNewlines(provider) == "ollama") {
        // Ollama lists its models at the server's root, also when the address names its OpenAI-style path.
        if (base.size() >= 3 && base.compare(base.size() - 3, 3, "/v1") == 0) base.resize(base.size() - 3);
        return base + "/api/tags";
    }
    if (base.size() >= 3 && base.compare(base.size() - 3, 3, "/v1") == 0) return base + "/models";
    return base + "/v1/models";
}

}  // namespace jev::model_step
