#pragma once
// The runtime's health as the operator sees it: who owns a check, the summary that counts only the problems the
// operator can act on, and the one status sentence of the menu and the window. Pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace jev {

namespace HealthForYou {

// The check's owner: a non-empty text `owner`; else "passing" when `self_healing` is true; else "jev" when
// `for_builder` is true; else "you".
std::string owner(const nlohmann::json& check);

// The health to show and how many failing checks the operator owns. No overall status: (none, 0); no checks:
// (overall, 0); any failing check of "you": ("down" when one is down, else "degraded", their number); none of
// them: ("ok", 0) while the runtime itself is degraded or down, else (overall, 0). `checks`: an array of objects.
std::pair<std::optional<std::string>, std::int64_t> of(const std::optional<std::string>& overall,
                                                       const nlohmann::json* checks);

}  // namespace HealthForYou

namespace WindowOwner {

// The status sentence: an update in flight, then one waiting, then the engine state's own words (the healthy state
// by the health shown), else `fallback` unchanged. `state`: "starting", "importing", "dreaming", "stopped",
// "healthy" or any other.
std::string statusLine(const std::string& state, const std::optional<std::string>& health, const std::string& name,
                       const std::string& fallback, const std::optional<std::string>& updatingTo,
                       const std::optional<std::string>& waitingToUpdateTo);

}  // namespace WindowOwner

}  // namespace jev
