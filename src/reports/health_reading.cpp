/*
 * Converts one health reply into the fields the service shows, starting from the previous reading.
 * The operator's summary comes from HealthForYou, while the attention fields cover all failing
 * checks whoever owns them. A failed request clears both groups; a reply without a usable list of
 * checks keeps the summary but clears the attention fields.
 */
#include "reports/health_reading.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "reports/health_for_you.h"
#include "reports/heartbeat_check_detail.h"

namespace jev {

namespace {

constexpr std::size_t kAttentionIDs = 12;

bool arrayOfObjects(const nlohmann::json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const nlohmann::json& v) { return v.is_object(); });
}

void clearAttention(HealthReading& r) {
    r.healthAttention = 0;
    r.healthAttentionIDs.clear();
    r.healthAttentionDetail.reset();
    r.healthAttentionCauses.clear();
    r.healthReportModels.reset();
}

}  // namespace

HealthReplyOutcome readHealthReply(const nlohmann::json* reply, const HealthReading& before) {
    HealthReplyOutcome out;
    // Starting from the old reading keeps the model detail in place while a new one is still
    // wanted.
    out.reading = before;
    HealthReading& r = out.reading;
    if (!reply || !reply->is_object()) {
        r.healthOverall.reset();
        r.menuHealth.reset();
        r.healthNeedsYou = 0;
        clearAttention(r);
        return out;
    }
    auto status = reply->find("status");
    r.healthOverall = status != reply->end() && status->is_string() ? std::optional(status->get<std::string>()) : std::nullopt;
    auto checksIt = reply->find("checks");
    // A single entry that is not an object makes the whole list unusable. The pointer refers into
    // `reply`, so nothing is copied.
    const nlohmann::json* checks = checksIt != reply->end() && arrayOfObjects(*checksIt) ? &*checksIt : nullptr;
    auto [health, count] = HealthForYou::of(r.healthOverall, checks);
    r.menuHealth = health;
    r.healthNeedsYou = count;
    if (!checks) {
        clearAttention(r);
        return out;
    }
    // Ownership is ignored here, unlike in healthNeedsYou: three failing checks with one owned by
    // "you" give an attention of 3 and a need of 1. The pointers borrow from the reply.
    std::vector<const nlohmann::json*> failing;
    for (const auto& check : *checks) {
        auto s = check.find("status");
        if (s == check.end() || !s->is_string()) continue;
        const auto& word = s->get_ref<const std::string&>();
        if (word == "degraded" || word == "down") failing.push_back(&check);
    }
    // Counted before ids are read and cut, so it can exceed the number of ids listed.
    r.healthAttention = static_cast<std::int64_t>(failing.size());
    std::vector<std::string> ids;
    for (const auto* check : failing) {
        auto id = check->find("id");
        if (id != check->end() && id->is_string()) ids.push_back(id->get<std::string>());
    }
    // Sorting before the cut makes the kept ids independent of the order in the reply.
    std::sort(ids.begin(), ids.end());
    if (ids.size() > kAttentionIDs) ids.resize(kAttentionIDs);
    r.healthAttentionIDs = ids;
    r.healthAttentionDetail = std::make_shared<const nlohmann::json>(HeartbeatCheckDetail::build(failing));
    r.healthAttentionCauses = HeartbeatCheckDetail::causes(failing);
    out.checksRead = true;
    out.toolCheckedIn = SetupReportFacts::toolHasCheckedIn(*checks);
    // Looks at the shortened list, so an "llm." id beyond the twelfth does not ask for the model
    // detail.
    out.modelsWanted = std::any_of(ids.begin(), ids.end(), [](const std::string& id) { return id.starts_with("llm."); });
    if (!out.modelsWanted) r.healthReportModels.reset();
    return out;
}

bool SetupReportFacts::toolHasCheckedIn(const nlohmann::json& checks) {
    if (!checks.is_array()) return false;
    for (const auto& check : checks) {
        if (!check.is_object()) continue;
        auto id = check.find("id");
        auto detail = check.find("detail");
        if (id == check.end() || !id->is_string() || !id->get_ref<const std::string&>().starts_with("surface.")) continue;
        if (detail == check.end() || !detail->is_object()) continue;
        auto talk = detail->find("talk");
        auto seen = detail->find("last_seen_at");
        // Both facts must come from the same check, and `talk` must be a real boolean: a 1 or
        // "true" does not count.
        if (talk != detail->end() && talk->is_boolean() && talk->get<bool>() && seen != detail->end() &&
            seen->is_string() && !seen->get_ref<const std::string&>().empty())
            return true;
    }
    return false;
}

}  // namespace jev
