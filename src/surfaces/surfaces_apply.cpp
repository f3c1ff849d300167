// Connecting several chosen tools one after another, never two at a time: the blocking form that background work
// calls (set-up's apply step, the restore), and the chained form that runs step by step on the main thread (the
// retry of failed set-up connections). Each connect moves its row on the applying page through "connecting", then
// "done" or "failed"; a failed connect never stops the others.
#include "surfaces/surfaces_apply.h"

#include <algorithm>
#include <memory>
#include <semaphore>

#include "app/log.h"
#include "platform/main_loop.h"
#include "surfaces/source_registry.h"
#include "surfaces/surfaces.h"

namespace jev {

namespace SurfaceApply {

SurfaceApplyOutcome outcomeOf(const std::string& surface, const Result<std::string>& result) {
    if (result.ok()) return {surface, true, result.value()};
    return {surface, false, SourceRegistry::displayName(surface) + " failed: " + result.error().message};
}

void sendFinishedRow(SurfacesHost& host, const SurfaceApplyOutcome& outcome) {
    if (outcome.succeeded)
        host.pushSurfaceApplyProgress(outcome.surface, kDoneStatus, kDoneLabel);
    else
        host.pushSurfaceApplyProgress(outcome.surface, kFailedStatus, kFailedLabel);
}

void sendConnectingRow(SurfacesHost& host, const std::string& surface) {
    host.pushSurfaceApplyProgress(surface, kConnectingStatus, kConnectingLabel);
}

std::vector<std::string> failedMessages(const std::vector<SurfaceApplyOutcome>& outcomes) {
    std::vector<std::string> failed;
    for (const auto& outcome : outcomes)
        if (!outcome.succeeded) failed.push_back(outcome.message);
    return failed;
}

void runRestoreWorker(SurfacesApi& surfaces, const std::set<std::string>& restored, RestoreContinuation continuation) {
    const std::vector<std::string> failed = failedMessages(surfaces.applySurfaceSelections(restored));
    onMain([restored, failed, continuation = std::move(continuation)] {
        if (continuation) continuation(restored, failed);
    });
}

}  // namespace SurfaceApply

using namespace SurfaceApply;

// ---- Blocking form -----------------------------------------------------------------------------------------------

std::vector<SurfaceApplyOutcome> Surfaces::applySurfaceSelections(const std::set<std::string>& surfaces) {
    std::vector<SurfaceApplyOutcome> outcomes;
    // A wait here would never end: the connect's session check and the page's rows need the main thread, and the
    // connect itself runs on the surface queue.
    if (isMainThread() || queue_->isCurrent()) {
        const char* where = isMainThread() ? "the main thread" : "the surface queue";
        logLine(std::string("[surfaces] applySurfaceSelections refused on ") + where);
        for (const auto& surface : surfaces)
            outcomes.push_back({surface, false,
                                SourceRegistry::displayName(surface) + " failed: it cannot be connected from " + where});
        return outcomes;
    }
    // std::set iterates in ascending plain string order.
    for (const std::string& surface : surfaces) {
        sendConnectingRow(*host_, surface);
        auto finished = std::make_shared<std::binary_semaphore>(0);
        // Written only by the one connect in flight, read here after its signal.
        connect(surface, [this, surface, finished, &outcomes](const Result<std::string>& result) {
            outcomes.push_back(outcomeOf(surface, result));
            sendFinishedRow(*host_, outcomes.back());
            finished->release();
        });
        finished->acquire();
    }
    return outcomes;
}

// ---- Chained form ------------------------------------------------------------------------------------------------

struct Surfaces::ApplyChain {
    std::vector<std::string> surfaces;
    std::vector<SurfaceApplyOutcome> outcomes;
    ApplyCompletion completion;
};

void Surfaces::applySurfaceSelectionsAsync(const std::vector<std::string>& surfaces, ApplyCompletion completion) {
    auto chain = std::make_shared<ApplyChain>();
    chain->surfaces = surfaces;
    std::sort(chain->surfaces.begin(), chain->surfaces.end());
    chain->surfaces.erase(std::unique(chain->surfaces.begin(), chain->surfaces.end()), chain->surfaces.end());
    chain->completion = std::move(completion);
    if (chain->surfaces.empty()) {
        if (chain->completion) chain->completion({});
        return;
    }
    startChainedConnect(chain, 0);
}

void Surfaces::startChainedConnect(const std::shared_ptr<ApplyChain>& chain, std::size_t index) {
    const std::string& surface = chain->surfaces[index];
    sendConnectingRow(*host_, surface);
    logLine("[surfaces] connect(" + surface + ") begin");
    connect(surface, [this, chain, index](const Result<std::string>& result) {
        // A refusal in the connect's opening steps comes back the same way, so the chain always moves on.
        core_->onMainWhileAlive([this, chain, index, result] { applyChainStep(chain, index, result); });
    });
}

void Surfaces::applyChainStep(const std::shared_ptr<ApplyChain>& chain, std::size_t index,
                              const Result<std::string>& result) {
    chain->outcomes.push_back(outcomeOf(chain->surfaces[index], result));
    sendFinishedRow(*host_, chain->outcomes.back());
    const std::size_t next = index + 1;
    if (next >= chain->surfaces.size()) {
        ApplyCompletion completion = std::move(chain->completion);
        if (completion) completion(std::move(chain->outcomes));
        return;
    }
    startChainedConnect(chain, next);
}

}  // namespace jev
