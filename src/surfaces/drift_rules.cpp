/*
 * Turns the runtime's replies and the local facts into one drift value, and a guidance receipt
 * into a refresh step. hasKeyFrom and keyValidFrom read replies into values that fit DriftFacts,
 * needsKeyCheck tells whether the second reply matters, and classify takes the first rule that
 * matches. classify does not itself give unreadableConfig.
 */
#include "surfaces/drift_rules.h"

#include <nlohmann/json.hpp>

#include "updates/update_policy.h"

namespace jev::DriftRules {

std::string name(SurfaceDrift drift) {
    switch (drift) {
        case SurfaceDrift::none: return "none";
        case SurfaceDrift::missingLocally: return "missingLocally";
        case SurfaceDrift::incompleteContract: return "incompleteContract";
        case SurfaceDrift::strandedLocally: return "strandedLocally";
        case SurfaceDrift::deadToken: return "deadToken";
        case SurfaceDrift::unknown: return "unknown";
        case SurfaceDrift::unreadableConfig: return "unreadableConfig";
    }
    // The switch has no default, so a compiler can warn about an enumerator without a case.
    return "unknown";
}

std::optional<bool> hasKeyFrom(const Result<nlohmann::json>& reply) {
    if (!reply.ok()) return std::nullopt;
    const auto& body = reply.value();
    // An answer without content means "no key", which classify treats differently from a failed
    // request.
    if (!body.is_object() || body.empty()) return false;
    const auto it = body.find("has_key");
    return it != body.end() && it->is_boolean() && it->get<bool>();
}

bool keyValidFrom(const Result<nlohmann::json>& reply) {
    // A failed check must not condemn a working key, so doubt counts as valid.
    if (!reply.ok() || !reply.value().is_object()) return true;
    const auto it = reply.value().find("valid");
    return !(it != reply.value().end() && it->is_boolean() && !it->get<bool>());
}

// The order matters: later facts mean something only once the earlier ones hold. With a key at the
// runtime but no local entry the result is missingLocally, whatever the other fields say.
SurfaceDrift classify(const DriftFacts& f) {
    if (!f.hasKey) return SurfaceDrift::unknown;
    if (!*f.hasKey) return f.present ? SurfaceDrift::strandedLocally : SurfaceDrift::none;
    if (!f.present) return SurfaceDrift::missingLocally;
    if (!f.complete) return SurfaceDrift::incompleteContract;
    if (f.codewhaleWithoutBakedKey) return SurfaceDrift::deadToken;
    if (!f.keyFound) return SurfaceDrift::none;
    return f.keyValid.value_or(true) ? SurfaceDrift::none : SurfaceDrift::deadToken;
}

bool needsKeyCheck(const DriftFacts& f) {
    // True exactly when classify would reach its last line, the one place that reads keyValid; a
    // new rule there needs its counterpart here.
    return f.hasKey.value_or(false) && f.present && f.complete && !f.codewhaleWithoutBakedKey && f.keyFound;
}

RefreshStep refreshStep(const nlohmann::json* receipt, const std::string& version, const std::string& persona,
                        bool isProtected, bool allowProtected) {
    if (UpdatePolicy::guidanceReceiptComplete(receipt, version, persona)) return RefreshStep::leave;
    // For a protected surface without permission, a receipt of this same version is not retried:
    // "failed" and "unconfirmed" stand, while another status, or none, gives markPending.
    if (isProtected && !allowProtected && receipt && receipt->is_object()) {
        const auto v = receipt->find("version");
        if (v != receipt->end() && v->is_string() && v->get<std::string>() == version) {
            const auto status = receipt->find("status");
            const bool settled = status != receipt->end() && status->is_string() &&
                                 (*status == "failed" || *status == "unconfirmed");
            return settled ? RefreshStep::leave : RefreshStep::markPending;
        }
    }
    return RefreshStep::refresh;
}

bool isProtectedSurface(const std::string& surface) {
    return surface == "vscode" || surface == "anythingllm" || surface == "claude-code";
}

}  // namespace jev::DriftRules
