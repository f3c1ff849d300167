#include "app/features/reports_api.h"

#include <nlohmann/json.hpp>

#include "app/local_only.h"

namespace jev {

namespace {
// Two detail objects are alike when both hold the same JSON; none counts as the empty object.
bool sameObject(const std::shared_ptr<const nlohmann::json>& a, const std::shared_ptr<const nlohmann::json>& b) {
    const bool aEmpty = !a || a->empty(), bEmpty = !b || b->empty();
    if (aEmpty || bEmpty) return aEmpty == bEmpty;
    return *a == *b;
}
}  // namespace

bool HealthReading::operator==(const HealthReading& o) const {
    return healthOverall == o.healthOverall && healthAttention == o.healthAttention && menuHealth == o.menuHealth &&
           healthNeedsYou == o.healthNeedsYou && healthAttentionIDs == o.healthAttentionIDs &&
           healthAttentionCauses == o.healthAttentionCauses &&
           sameObject(healthAttentionDetail, o.healthAttentionDetail) &&
           sameObject(healthReportModels, o.healthReportModels);
}

bool ReportsApi::localOnlyIsOn() const { return JevLocalOnly::isOn(localOnly().localOnlyConfiguredFlag); }

}  // namespace jev
