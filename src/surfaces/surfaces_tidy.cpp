// The stranded-key tidy: once per tidy version, after set-up, the runtime's key list is compared with the files of
// every tool that is not recorded; stranded keys are revoked, stranded settings removed, and the operator is told
// (a notification and a notice on the Connected tools page, from which the tools can be put back). The pure rules
// are in key_tidy.h.
#include <chrono>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/iso_time.h"
#include "app/log.h"
#include "app/text.h"
#include "platform/notifier.h"
#include "platform/platform.h"
#include "surfaces/key_tidy.h"
#include "surfaces/source_registry.h"
#include "surfaces/surfaces.h"
#include "surfaces/surfaces_host.h"
#include "surfaces/surfaces_tidy.h"
#include "surfaces/surfaces_manifest.h"
#include "surfaces/tool_paths.h"

namespace jev {

namespace {

// One locked change of the receipt; nothing is written when `change` answers none.
void updateKeyTidy(const std::filesystem::path& support, const std::function<std::optional<Json>(const Json&)>& change) {
    SurfacesManifest::update(support, [&](Json& manifest) {
        const auto now = change(manifest.contains("keyTidy") ? manifest["keyTidy"] : Json::object());
        if (!now) return false;
        manifest["keyTidy"] = *now;
        return true;
    });
}

std::string labelOf(const std::string& surface) { return SourceRegistry::displayName(surface); }

std::string joined(const std::vector<std::string>& ids) {
    std::string text;
    for (const auto& id : ids) text += (text.empty() ? "" : ", ") + id;
    return text;
}

}  // namespace

// ---- The receipt -----------------------------------------------------------------------------------------------

Json Surfaces::readKeyTidyReceipt() const {
    const Json manifest = files_->readSurfacesManifest();
    const auto it = manifest.find("keyTidy");
    return it != manifest.end() && it->is_object() ? *it : Json::object();
}

void Surfaces::writeKeyTidyReceipt(const Json& receipt) const {
    SurfacesManifest::update(support(), [&](Json& manifest) {
        manifest["keyTidy"] = receipt;
        return true;
    });
}

std::vector<std::string> Surfaces::tidiedSurfaces() const { return KeyTidy::tidiedSurfaces(readKeyTidyReceipt()); }

void Surfaces::answerKeyTidy(const std::string& answer) {
    updateKeyTidy(support(), [&](const Json& receipt) { return KeyTidy::answered(receipt, answer, iso8601Now()); });
}

void Surfaces::clearTidiedSurface(const std::string& surface) {
    updateKeyTidy(support(), [&](const Json& receipt) { return KeyTidy::withoutSurface(receipt, surface, iso8601Now()); });
}

// ---- Reconcile and tidy ----------------------------------------------------------------------------------------

void SurfaceTidy::reconcileStrandedSurfaces() {
    if (!work_.core.onboardingComplete()) return;
    if (KeyTidy::ranThisVersion(surfaces_.readKeyTidyReceipt())) return;
    const SurfaceRequests::Channel channel = work_.channel();
    SurfaceRequests::afterFreshSession(channel, [this, channel] {
        // A revocation owed when the list is asked may land before or after the runtime answers: for such a tool
        // the list cannot tell a stranded key from one that is being revoked, and the owed revocation covers it.
        const std::set<std::string> owedWhenAsked = files_.owedRevokeSurfaces();
        SurfaceRequests::get(channel, "/keys/surfaces", std::nullopt,
                             [this, owedWhenAsked](const Result<Json>& reply) {
            if (!reply.ok()) {
                logLine("[surfaces] tidy: could not read the key list, leaving it for another launch");
                return;
            }
            applyStrandedSurfaceTidy(reply.value(), owedWhenAsked);
        });
    });
}

void SurfaceTidy::applyStrandedSurfaceTidy(const Json& reply, const std::set<std::string>& owedWhenAsked) {
    const std::set<std::string> live = KeyTidy::liveKeySurfaces(reply);
    const auto recordedList = surfaces_.recordedSurfaces();
    const std::set<std::string> recorded(recordedList.begin(), recordedList.end());
    Json receipt = KeyTidy::receipt(iso8601Now());
    for (const auto& id : work_.core.knownSurfaceIDs()) {
        if (recorded.count(id) || DriftRules::isProtectedSurface(id)) continue;
        if (owedWhenAsked.count(id) || SurfacesManifest::revokeIsOwed(files_.readSurfacesManifest(), id)) continue;
        if (files_.surfaceConfigFiles(id).empty()) continue;
        const bool hasKey = live.count(id) > 0;
        const bool present = files_.surfaceEntryPresent(id, std::nullopt);
        if (hasKey == present) continue;
        const bool pointsHere = surfaces_.removal().configPointsHere(id);
        if (hasKey && pointsHere) logLine("[surfaces] tidy: " + id + " left alone, its config still points at this Jev");
        if (const auto reason = KeyTidy::strandedReason(hasKey, present, pointsHere))
            KeyTidy::addTidied(receipt, id, *reason, labelOf(id));
    }
    const auto order = receipt["order"].get<std::vector<std::string>>();
    if (order.empty()) {
        surfaces_.writeKeyTidyReceipt(receipt);
        logLine("[surfaces] tidy: nothing stranded");
        return;
    }
    logLine("[surfaces] tidy: " + joined(order));
    surfaces_.writeKeyTidyReceipt(receipt);
    std::vector<std::string> labels;
    for (const auto& id : order) {
        const Json& entry = receipt["surfaces"][id];
        labels.push_back(entry["label"].get<std::string>());
        if (entry["reason"] == KeyTidy::kKeyWithoutSettings) {
            files_.recordRevokeOwed(id);
        } else if (const auto error = surfaces_.removeSurfaceConfig(id)) {
            logLine("[surfaces] tidy: could not remove " + id + "'s settings: " + *error);
        }
    }
    surfaces_.repairs().drainOwedRevokes();
    notifySurfacesTidied(labels);
}

void SurfaceTidy::notifySurfacesTidied(const std::vector<std::string>& labels) {
    if (labels.empty()) return;
    const std::string name = files_.effectiveJevName();
    NotificationRequest request;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    request.id = "jev-surfaces-tidied-" + std::to_string(seconds);
    request.title = KeyTidy::notificationTitle(name, labels);
    request.body = KeyTidy::notificationBody(name, labels);
    work_.core.onMainWhileAlive([this, request] {
        // The notification server's answer is the authorisation: without one nothing is shown.
        work_.core.platform().notifier->requestAuthorization([this, request](bool granted) {
            if (granted) work_.core.platform().notifier->post(request);
        });
    });
}

// ---- The page: notice, dismiss, put back -----------------------------------------------------------------------

void Surfaces::pushSurfaceTidyNotice() {
    const Json payload = KeyTidy::noticePayload(readKeyTidyReceipt(), [](const std::string& id) { return labelOf(id); });
    core_->onMainWhileAlive([this, payload] { toPage().answer("jevSurfaceTidy", payload); });
}

void Surfaces::restoreTidiedSurfaces() {
    const auto list = tidiedSurfaces();
    if (list.empty()) return;
    logLine("[surfaces] tidy: putting back " + joined(list));
    // Every connect starts now and waits its turn on the surface queue.
    for (const auto& id : list) {
        queue_->post([this, id] {
            connect(id, [this, id](const Result<std::string>& result) {
                core_->onMainWhileAlive([this, id, ok = result.ok()] {
                    if (ok) clearTidiedSurface(id);
                    pushSurfaceTidyNotice();
                });
                pushSurfaceResult(id, result);
            });
        });
    }
}

void Surfaces::pushSurfaceResult(const std::string& surface, const Result<std::string>& result) {
    const bool ok = result.ok();
    const std::string message = ok ? result.value() : result.error().message;
    // Whether the tool holds our entry may take a `claude` run: read on the surface queue, answered on the main thread.
    queue_->post([this, surface, ok, message] {
        bool on = files_->surfaceEntryPresent(surface, std::nullopt);
        if (surface == "claude-code" && !on) on = files_->surfaceEntryPresent("claude-desktop", std::nullopt);
        const Json answer = {{"surface", surface}, {"ok", ok}, {"message", message}, {"on", on}};
        core_->onMainWhileAlive([this, answer] {
            host_->detectSetupEnvironment(true, false);
            toPage().answer("jevSurfaceResult", answer);
        });
    });
}

}  // namespace jev
