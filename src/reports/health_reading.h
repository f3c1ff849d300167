#pragma once
// One reading of the runtime's health turned into the service's fields: the operator's summary, the failing checks'
// ids, their filtered detail and causes. Pure functions over values, safe on any thread.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/reports_api.h"

namespace jev {

struct HealthReplyOutcome {
    // The fields after the reply (the model detail as before; the reading decides it below).
    HealthReading reading;
    // The reply held a list of check objects: the attention fields were read from it (else they were cleared).
    bool checksRead = false;
    // Among all the reply's checks, a tool has checked in (SetupReportFacts::toolHasCheckedIn).
    bool toolCheckedIn = false;
    // The model detail is to be asked for: an "llm." id is among healthAttentionIDs. When checks were read and
    // this is false, the model detail is emptied at once.
    bool modelsWanted = false;
};

// The reading of one reply: `reply` is the JSON object of a 2xx answer, none for a failed request. `before`: the
// fields until now (the model detail stays until its own request answers).
HealthReplyOutcome readHealthReply(const nlohmann::json* reply, const HealthReading& before);

namespace SetupReportFacts {
// A tool has checked in: some check's id begins with "surface." and its detail has `talk` true and a non-empty
// `last_seen_at` text.
bool toolHasCheckedIn(const nlohmann::json& checks);
}  // namespace SetupReportFacts

}  // namespace jev
