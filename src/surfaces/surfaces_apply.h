#pragma once
// Connecting several chosen tools one after another: the outcome of one connect, the fixed rows of the applying
// page, and the restore's background body. The blocking and chained forms themselves are Surfaces members
// (surfaces_apply.cpp).
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/features/surfaces_api.h"
#include "app/result.h"

namespace jev {

class SurfacesHost;

namespace SurfaceApply {

// The applying page's row statuses and labels.
inline constexpr const char* kConnectingStatus = "connecting";
inline constexpr const char* kConnectingLabel = "connecting\u2026";
inline constexpr const char* kDoneStatus = "done";
inline constexpr const char* kDoneLabel = "added";
inline constexpr const char* kFailedStatus = "failed";
inline constexpr const char* kFailedLabel = "failed";

// The outcome of one connect: its success sentence, or the display name, " failed: " and the error's message.
SurfaceApplyOutcome outcomeOf(const std::string& surface, const Result<std::string>& result);
// The row of a finished connect ("done"/"added" or "failed"/"failed"), and of one about to start.
void sendFinishedRow(SurfacesHost& host, const SurfaceApplyOutcome& outcome);
void sendConnectingRow(SurfacesHost& host, const std::string& surface);

// The messages of the failed outcomes, in outcome order.
std::vector<std::string> failedMessages(const std::vector<SurfaceApplyOutcome>& outcomes);

// The restore's background body: connects the restored set with the blocking form (so never on the main thread),
// then hands the set and the failed messages to `continuation` on the main thread.
using RestoreContinuation =
    std::function<void(const std::set<std::string>& restored, const std::vector<std::string>& failed)>;
void runRestoreWorker(SurfacesApi& surfaces, const std::set<std::string>& restored, RestoreContinuation continuation);

}  // namespace SurfaceApply
}  // namespace jev
