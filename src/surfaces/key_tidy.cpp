/*
 * Decides which connections have come apart, with a key but no settings or the reverse, and keeps
 * the receipt of those tidied away. liveKeySurfaces and strandedReason serve the decision; receipt
 * starts a record and addTidied fills it in place. In that record "order" lists the surface ids
 * and "surfaces" holds the details under the same ids. tidiedSurfaces and noticePayload read it
 * until it carries an "answered" field, which answered and withoutSurface set on a copy they
 * return.
 */
#include "surfaces/key_tidy.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/platform_words.h"
#include "updates/update_policy.h"

namespace jev::KeyTidy {

namespace {

// An empty array passes. A mixed one fails, which is what keeps the later conversions to a vector
// of strings from throwing.
bool isStringList(const Json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
}

std::string textOr(const Json& object, const char* key, const std::string& fallback) {
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

// A malformed reply gives an empty set, the same result as a reply without live keys. Malformed
// agents are skipped one by one, and several agents of one surface give a single id.
std::set<std::string> liveKeySurfaces(const Json& reply) {
    std::set<std::string> live;
    if (!reply.is_object()) return live;
    const auto agents = reply.find("agents");
    if (agents == reply.end() || !agents->is_array()) return live;
    for (const auto& agent : *agents) {
        if (!agent.is_object()) continue;
        const auto hasKey = agent.find("has_key");
        const auto revoked = agent.find("revoked_at");
        const auto kind = agent.find("kind");
        const auto surface = agent.find("surface");
        if (hasKey == agent.end() || !hasKey->is_boolean() || !hasKey->get<bool>()) continue;
        // Only a text value marks the key as revoked; a null "revoked_at" leaves it live.
        if (revoked != agent.end() && revoked->is_string()) continue;
        if (kind == agent.end() || !kind->is_string() || kind->get<std::string>() != "api") continue;
        if (surface == agent.end() || !surface->is_string()) continue;
        live.insert(surface->get<std::string>());
    }
    return live;
}

std::optional<std::string> strandedReason(bool hasKey, bool present, bool pointsHere) {
    // Equal flags mean that key and settings are both there or both gone, so nothing is stranded.
    // With a key and no settings the reason is kKeyWithoutSettings, unless the surface points
    // here.
    if (pointsHere || hasKey == present) return std::nullopt;
    return hasKey ? kKeyWithoutSettings : kSettingsWithoutKey;
}

Json receipt(const std::string& at) {
    // The explicit empty array lets tidiedSurfaces accept a receipt to which nothing was added.
    return {{"version", kVersion}, {"at", at}, {"surfaces", Json::object()}, {"order", Json::array()}};
}

void addTidied(Json& receipt, const std::string& surface, const std::string& reason, const std::string& label) {
    // Call this once per surface: a second call replaces the details but lists the id again in
    // "order".
    receipt["surfaces"][surface] = {{"reason", reason}, {"label", label}};
    receipt["order"].push_back(surface);
}

bool ranThisVersion(const Json& receipt) { return textOr(receipt, "version", "") == kVersion; }

std::vector<std::string> tidiedSurfaces(const Json& receipt) {
    // The mere presence of "answered" closes the receipt, whatever its value.
    if (!receipt.is_object() || receipt.contains("answered")) return {};
    const auto order = receipt.find("order");
    if (order == receipt.end() || !isStringList(*order)) return {};
    return order->get<std::vector<std::string>>();
}

Json noticePayload(const Json& receipt, std::string (*displayName)(const std::string&)) {
    Json rows = Json::array();
    const Json empty = Json::object();
    // Pointing at an empty object by default spares the loop a null check. The contains() test
    // comes first because operator[] on a const object requires the key to exist.
    const Json* entries = &empty;
    if (receipt.is_object() && receipt.contains("surfaces") && receipt["surfaces"].is_object())
        entries = &receipt["surfaces"];
    for (const auto& id : tidiedSurfaces(receipt)) {
        const Json entry = entries->contains(id) ? entries->at(id) : Json::object();
        // displayName runs for each row, but its result is used only when the entry holds no text
        // label.
        rows.push_back({{"surface", id}, {"label", textOr(entry, "label", displayName(id))},
                        {"reason", textOr(entry, "reason", "")}});
    }
    return {{"at", textOr(receipt, "at", "")}, {"surfaces", std::move(rows)}};
}

std::optional<Json> answered(const Json& receipt, const std::string& answer, const std::string& at) {
    // With no receipt there is nothing to answer, so none is returned instead of a document
    // holding only the answer.
    if (!receipt.is_object() || receipt.empty()) return std::nullopt;
    Json out = receipt;
    out["answered"] = answer;
    out["answeredAt"] = at;
    return out;
}

std::optional<Json> withoutSurface(const Json& receipt, const std::string& surface, const std::string& at) {
    if (!receipt.is_object() || !receipt.contains("order") || !isStringList(receipt["order"])) return std::nullopt;
    auto order = receipt["order"].get<std::vector<std::string>>();
    // None here tells the caller that the surface was not listed and nothing changed.
    if (std::find(order.begin(), order.end(), surface) == order.end()) return std::nullopt;
    // Takes out each occurrence of the id, so a repeated one cannot keep the notice open.
    order.erase(std::remove(order.begin(), order.end(), surface), order.end());
    Json out = receipt;
    out["order"] = order;
    // Taking "cursor" from ["cursor", "qwen"] leaves the receipt open; taking "qwen" next empties
    // the list and closes it as restored. The details under "surfaces" stay in both cases.
    if (order.empty()) {
        out["answered"] = "restored";
        out["answeredAt"] = at;
    }
    return out;
}

std::string joinedLabels(const std::vector<std::string>& labels) { return UpdatePolicy::spokenList(labels, ", and "); }

std::string notificationTitle(const std::string& name, const std::vector<std::string>& labels) {
    // A single connection is named; otherwise the title gives only the count, as in "2
    // connections", and the names are left to notificationBody.
    if (labels.size() == 1) return name + " switched " + labels.front() + " off on " + PlatformWords::kThisComputer;
    return name + " switched " + std::to_string(labels.size()) + " connections off on " + PlatformWords::kThisComputer;
}

std::string notificationBody(const std::string& name, const std::vector<std::string>& labels) {
    return name + "'s setup for " + joinedLabels(labels) + " had come apart here, so it was tidied away. " +
           "If you still work with " + name + " there, click " + name + "'s icon in " + PlatformWords::kTray +
           ", then \"Connected tools\", " +
           "and set " + (labels.size() == 1 ? "it" : "them") + " up again.";
}

}  // namespace jev::KeyTidy
