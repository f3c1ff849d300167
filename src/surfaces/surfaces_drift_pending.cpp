// Stand-ins for the drift work's operations that the launch pass calls, until that work is on this branch: each
// does nothing but log (the key-tidy receipt is read as the manifest keeps it). This file goes when it lands.
#include <nlohmann/json.hpp>

#include "app/log.h"
#include "surfaces/surfaces.h"

namespace jev {

void Surfaces::drainOwedRevokes() { logLine("[stand-in] drainOwedRevokes"); }

void Surfaces::reconcileStrandedSurfaces() { logLine("[stand-in] reconcileStrandedSurfaces"); }

void Surfaces::repairSurface(const std::string& surface, SurfaceCompletion completion) {
    logLine("[stand-in] repairSurface " + surface);
    if (completion) completion(SetupRequestError{"drift repair is not built yet", false});
}

Json Surfaces::readKeyTidyReceipt() const {
    const Json manifest = readSurfacesManifest();
    auto receipt = manifest.find("keyTidy");
    return receipt != manifest.end() && receipt->is_object() ? *receipt : Json::object();
}

void Surfaces::clearTidiedSurface(const std::string& surface) { logLine("[stand-in] clearTidiedSurface " + surface); }

}  // namespace jev

// ---- The update policy's receipt rules and words. When the drift work lands these become UpdatePolicy's
// guidanceReceiptComplete, guidanceReceiptSettled, reconnectFailureWords, unfinishedGuidanceTitle and
// unfinishedGuidanceTooltip, and guidancePassRan its own. ----

namespace jev {

namespace {

bool receiptFor(const Json* receipt, const std::string& version, const std::string& persona, const char* status) {
    return receipt && receipt->is_object() && receipt->value("version", Json()) == version &&
           receipt->value("persona", Json()) == persona && receipt->value("status", Json()) == status;
}

std::string spoken(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

}  // namespace

bool Surfaces::guidancePassRan() { return false; }

ReconnectRules::ReceiptRules Surfaces::reconnectRules() const {
    ReconnectRules::ReceiptRules rules;
    rules.complete = [](const Json* r, const std::string& v, const std::string& p) {
        return receiptFor(r, v, p, "complete");
    };
    rules.settled = [](const Json* r, const std::string& v, const std::string& p) {
        return receiptFor(r, v, p, "complete") || receiptFor(r, v, p, "unconfirmed");
    };
    rules.failureWords = [](const std::string& detail, const std::string&, const std::optional<std::string>&) {
        return detail;
    };
    return rules;
}

SurfacesApi::UnfinishedGuidanceRow Surfaces::unfinishedGuidanceWords(const std::vector<std::string>& names) const {
    return {"Reconnect " + spoken(names) + " after the update",
            assistantName() + " updated and needs to reconnect to " + spoken(names) +
                ". Click to open Connected tools and finish it there."};
}

}  // namespace jev
