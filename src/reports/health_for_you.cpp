/*
 * Reduces the runtime's health to what the operator should see. Each failing check is assigned an
 * owner, and only those owned by "you" shape the summary and its count. The status sentence is
 * chosen separately from the engine state and a health word its caller passes in.
 */
#include "reports/health_for_you.h"

#include <nlohmann/json.hpp>

namespace jev {

namespace {
// The type test must come first, because get_ref throws on a value that is not a string.
bool failing(const nlohmann::json& status) {
    return status.is_string() && (status.get_ref<const std::string&>() == "degraded" ||
                                  status.get_ref<const std::string&>() == "down");
}
}  // namespace

std::string HealthForYou::owner(const nlohmann::json& check) {
    if (!check.is_object()) return "you";
    auto it = check.find("owner");
    // An empty owner falls through to the flags, where `self_healing` wins over `for_builder` if
    // both are true.
    if (it != check.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
    it = check.find("self_healing");
    if (it != check.end() && it->is_boolean() && it->get<bool>()) return "passing";
    it = check.find("for_builder");
    if (it != check.end() && it->is_boolean() && it->get<bool>()) return "jev";
    return "you";
}

std::pair<std::optional<std::string>, std::int64_t> HealthForYou::of(const std::optional<std::string>& overall,
                                                                     const nlohmann::json* checks) {
    if (!overall) return {std::nullopt, 0};
    // Without a list nothing can be attributed, so even "down" passes through unchanged with a
    // count of 0.
    if (!checks || !checks->is_array()) return {overall, 0};
    std::int64_t mine = 0;
    bool down = false;
    for (const auto& check : *checks) {
        if (!check.is_object()) continue;
        auto status = check.find("status");
        // With one "down" check owned by "jev" and one "degraded" owned by "you", only the second
        // counts: the result is ("degraded", 1).
        if (status == check.end() || !failing(*status) || owner(check) != "you") continue;
        ++mine;
        down = down || status->get_ref<const std::string&>() == "down";
    }
    if (mine > 0) return {down ? "down" : "degraded", mine};
    // Failures that belong to others are hidden from the operator; words other than these two pass
    // through below.
    if (*overall == "degraded" || *overall == "down") return {"ok", 0};
    return {overall, 0};
}

std::string WindowOwner::statusLine(const std::string& state, const std::optional<std::string>& health,
                                    const std::string& name, const std::string& fallback,
                                    const std::optional<std::string>& updatingTo,
                                    const std::optional<std::string>& waitingToUpdateTo) {
    // Updates outrank every engine state, so a stopped engine in mid-update reads as updating.
    if (updatingTo) return name + " is updating to " + *updatingTo;
    if (waitingToUpdateTo) return name + " updates to " + *waitingToUpdateTo + " after its dream or import";
    if (state == "starting") return name + " is getting going";
    if (state == "importing") return name + " is importing data";
    if (state == "dreaming") return name + " is dreaming";
    if (state == "stopped") return name + " is not running";
    if (state == "healthy") {
        // An absent health equals neither word, so it reads as healthy.
        if (health == "down") return name + " needs attention";
        if (health == "degraded") return name + " needs a look";
        return name + " is healthy";
    }
    return fallback;
}

}  // namespace jev
