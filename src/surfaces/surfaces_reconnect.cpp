// Reconnect after an update: the connected tools whose guidance an update left unfinished, the tray row that
// names them, its action, the page's reconnect request and the callouts. Main thread only; the two sets live for
// the process.
#include <nlohmann/json.hpp>

#include "app/support_files.h"
#include "surfaces/source_registry.h"
#include "platform/scheduler.h"
#include "surfaces/surfaces.h"
#include "surfaces/surfaces_manifest.h"
#include "updates/update_policy.h"

namespace jev {

namespace RR = ReconnectRules;

// ReconnectRules gets the receipt tests as functions. The complete test is the one refreshPass
// applies to the manifest, so both sides agree on which surfaces are finished.
ReconnectRules::ReceiptRules Surfaces::reconnectRules() const {
    ReconnectRules::ReceiptRules rules;
    rules.complete = UpdatePolicy::guidanceReceiptComplete;
    rules.settled = UpdatePolicy::guidanceReceiptSettled;
    rules.failureWords = UpdatePolicy::reconnectFailureWords;
    return rules;
}

// Either text may be absent in the update policy; it then becomes an empty string, so the row has
// both fields set.
SurfacesApi::UnfinishedGuidanceRow Surfaces::unfinishedGuidanceWords(const std::vector<std::string>& names) const {
    return {UpdatePolicy::unfinishedGuidanceTitle(names).value_or(""),
            UpdatePolicy::unfinishedGuidanceTooltip(files_->assistantName(), names).value_or("")};
}

// No stored choice counts as "memory". refreshPass maps the choice in the same way, and the two
// must stay alike, or receipts it has just written would seem to belong to another persona.
std::string Surfaces::guidancePersona() const { return files_->personaChoice().value_or(false) ? "jev" : "memory"; }

// Worked out from the manifest on each call and never cached, so a receipt recorded by the last
// pass shows at the next menu rebuild.
std::vector<std::string> Surfaces::unfinishedGuidanceSurfaces() {
    return RR::unfinishedSurfaces(files_->readSurfacesManifest(), core_->bundledAppVersion(), guidancePersona(),
                                  guidancePassRan(), reconnectRules());
}

std::vector<std::string> Surfaces::unfinishedGuidanceNames() {
    std::vector<std::string> names;
    for (const auto& surface : unfinishedGuidanceSurfaces()) names.push_back(SourceRegistry::displayName(surface));
    return names;
}

// With nothing unfinished there is no row at all, rather than a row with empty words.
std::optional<SurfacesApi::UnfinishedGuidanceRow> Surfaces::unfinishedGuidanceRow() {
    const auto names = unfinishedGuidanceNames();
    if (names.empty()) return std::nullopt;
    return unfinishedGuidanceWords(names);
}

void Surfaces::finishUnfinishedGuidance() {
    // The list is fixed here and copied into the delayed call, so the reconnect covers what was
    // unfinished at the moment of the click.
    const auto surfaces = unfinishedGuidanceSurfaces();
    if (surfaces.empty()) return;
    // Noted before the page opens, so callouts pushed while it loads already know that these
    // surfaces were asked for.
    reconnectAsked_.insert(surfaces.begin(), surfaces.end());
    host_->openConnectedTools(RR::kConnectedToolsView);
    core_->scheduler().after(RR::kReconnectDelaySeconds, [this, surfaces] { handleSurfaceReconnect(surfaces); });
}

void Surfaces::handleSurfaceReconnect(const std::vector<std::string>& surfaces) {
    // The request may be older than the manifest: surfaces that are no longer recorded drop out,
    // so a tool disconnected meanwhile is not written again.
    const auto kept = RR::recordedOnly(surfaces, recordedSurfaces());
    // Nothing is left to refresh, but the page still gets the current callouts as its answer.
    if (kept.empty()) {
        pushReconnectCallouts();
        return;
    }
    reconnectTried_.insert(kept.begin(), kept.end());
    // True allows protected surfaces, because the user asked for this pass. The call only posts
    // the work to the surface queue, so its receipts can't be relied on in the lines that follow.
    refreshSurfaceGuidanceAfterUpdate(kept, true);
    pushSurfaceDetect();
    host_->refreshStatusIcon();
}

void Surfaces::pushReconnectCallouts() {
    RR::CalloutFacts facts;
    facts.version = core_->bundledAppVersion();
    facts.persona = guidancePersona();
    facts.assistantName = files_->assistantName();
    facts.codexManualStep = SurfacesManifest::codexHooksStep(files_->assistantName());
    // The facts hold copies of both sets, taken before this push can erase anything from them.
    facts.asked = reconnectAsked_;
    facts.tried = reconnectTried_;
    const Json callouts = RR::callouts(files_->readSurfacesManifest(), facts, reconnectRules());
    const std::set<std::string> done = RR::doneSurfaces(callouts);
    // A "done" callout is shown once: it goes from both sets only when the page's handler took it.
    toPage().offer("jevReconnect", {callouts}, [this, done](bool taken) {
        // A callout the page did not take stays in the sets, so a later push can offer it again.
        if (!taken) return;
        for (const auto& surface : done) {
            reconnectAsked_.erase(surface);
            reconnectTried_.erase(surface);
        }
    });
}

}  // namespace jev
