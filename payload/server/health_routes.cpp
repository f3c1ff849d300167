/*
 * Builds the health answers from a live store result combined with values that a switch has set.
 * One mutex guards the three stored values, so a reader sees a replacement whole or not at all.
 */
#include "health_routes.h"

#include <stdexcept>

namespace jev::runtime {

using Json = nlohmann::json;

Json HealthSwitch::apply(const Json& body) {
    std::optional<std::string> status;
    Json checks = Json::array();
    Json models = Json::object();
    // A null status counts as missing and clears the override, while a null for either of the
    // other two fields throws.
    if (auto it = body.find("status"); it != body.end() && !it->is_null()) {
        if (!it->is_string()) throw std::invalid_argument("status must be a text or null");
        status = it->get<std::string>();
    }
    if (auto it = body.find("checks"); it != body.end()) {
        if (!it->is_array()) throw std::invalid_argument("checks must be a list");
        checks = *it;
    }
    if (auto it = body.find("report_models"); it != body.end()) {
        if (!it->is_object()) throw std::invalid_argument("report_models must be an object");
        models = *it;
    }
    // Everything that can be refused was checked above on local copies, so a throw leaves the old
    // values in place.
    std::lock_guard lock(mutex_);
    status_ = status;
    checks_ = std::move(checks);
    reportModels_ = std::move(models);
    return Json{{"status", status_ ? Json(*status_) : Json(nullptr)}, {"checks", checks_.size()}};
}

Json HealthSwitch::health(bool storeOk) {
    Json checks = Json::array();
    checks.push_back(Json{{"id", "system.store"},
                          {"status", storeOk ? "ok" : "down"},
                          {"owner", "jev"},
                          {"self_healing", false},
                          {"for_builder", true},
                          {"cause", storeOk ? "" : "store_unreachable"},
                          {"detail", Json::object()}});
    std::lock_guard lock(mutex_);
    for (const auto& check : checks_) checks.push_back(check);
    // A set status wins even when the store is down. Added checks do not alter the status: a
    // failing one beside a working store still gives "ok".
    return Json{{"status", status_.value_or(storeOk ? "ok" : "degraded")}, {"checks", std::move(checks)}};
}

Json HealthSwitch::reportModels() {
    std::lock_guard lock(mutex_);
    // The defaults go into a copy, so the stored object stays as it was set.
    Json out = reportModels_;
    if (!out.contains("jobs")) out["jobs"] = Json::array();
    if (!out.contains("providers")) out["providers"] = Json::array();
    return out;
}

}  // namespace jev::runtime
