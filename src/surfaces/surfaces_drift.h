#pragma once
// Drift detection and repair of a recorded surface, and the retry of owed key revocations, on the surface queue.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "surfaces/drift_rules.h"
#include "surfaces/surface_transaction.h"
#include "surfaces/surface_work.h"

namespace jev {

class SurfaceRepair {
public:
    using Completion = SurfaceTransaction::Completion;
    explicit SurfaceRepair(const SurfaceWork& work) : work_(work) {}

    // Classifies the surface from its files and the runtime's answers. Runs on the surface queue (posted there
    // when called elsewhere); the completion is called exactly once, on the surface queue. A config file that is
    // there but cannot be read gives unreadableConfig at once, without asking the runtime.
    void driftStatus(const std::string& surface, std::function<void(SurfaceDrift)> completion);
    // The runtime's check of one key; true (valid) for every outcome but an answered {"valid": false}. The
    // completion runs on the surface queue.
    void verifyToken(const std::string& key, std::function<void(bool)> completion);
    // The repair of the surface's drift; the completion is called once, on the surface queue. `owedBefore`: a
    // revocation of the surface was owed when the caller began (it may have landed since); a tool missing locally is
    // then never reconnected.
    void repairSurface(const std::string& surface, Completion completion, bool owedBefore = false);
    // Asks the runtime again to revoke the surface's keys; on success the owed record goes.
    void retryOwedRevoke(const std::string& surface, Completion completion);
    // Starts a retry for every owed revocation; each outcome is only logged.
    void drainOwedRevokes();

private:
    void repairWithDrift(const std::string& surface, SurfaceDrift drift, Completion completion, bool owedBefore);
    void reapplyContract(const std::string& surface, Completion completion);
    void classifyWithRuntime(const std::string& surface, bool present, bool complete,
                             std::function<void(SurfaceDrift)> completion);

    SurfaceWork work_;
    Surfaces& surfaces_ = work_.surfaces;
    SurfaceFiles& files_ = work_.files;
    // The callers waiting for the one retry in flight per surface (surface queue).
    std::map<std::string, std::vector<Completion>> owedRevokesInFlight_;
};

}  // namespace jev
