/*
 * Works out from the manifest's recorded surfaces and their guidance receipts which tools still
 * need a reconnect and what to tell the operator about each. Both main passes walk the same sorted
 * ids, fetch each receipt through tolerant readers and leave the verdict to the rules handed in,
 * whose functions must all be set, since calling an empty one throws. The callouts built here are
 * also the input from which the finished surfaces are picked out.
 */
#include "surfaces/reconnect_rules.h"

#include <algorithm>

#include "app/text.h"

namespace jev::ReconnectRules {

namespace {

// A manifest without a "surfaces" object gives an empty list, so the callers simply have nothing
// to report.
std::vector<std::string> sortedRecorded(const Json& manifest) {
    std::vector<std::string> out;
    auto surfaces = manifest.find("surfaces");
    if (surfaces != manifest.end() && surfaces->is_object())
        for (const auto& [id, record] : surfaces->items()) out.push_back(id);
    std::sort(out.begin(), out.end());
    return out;
}

// The pointer leads into the manifest itself, so it holds only while the manifest lives and is not
// changed. Null covers a missing receipt as well as one that is not an object.
const Json* receiptOf(const Json& manifest, const std::string& surface) {
    auto receipts = manifest.find("guidanceReceipts");
    if (receipts == manifest.end() || !receipts->is_object()) return nullptr;
    auto receipt = receipts->find(surface);
    return receipt != receipts->end() && receipt->is_object() ? &*receipt : nullptr;
}

// A missing receipt, a missing key and a value that is not text all read as "", so callers can
// compare without checking the shape first.
std::string textOf(const Json* receipt, const char* key) {
    if (!receipt) return "";
    auto value = receipt->find(key);
    return value != receipt->end() && value->is_string() ? value->get<std::string>() : "";
}

}  // namespace

std::optional<std::string> protectedAppName(const std::string& surface) {
    if (surface == "claude-code") return "the Claude app";
    if (surface == "vscode") return "VS Code";
    if (surface == "anythingllm") return "AnythingLLM";
    return std::nullopt;
}

std::vector<std::string> unfinishedSurfaces(const Json& manifest, const std::string& version,
                                            const std::string& persona, bool passRan, const ReceiptRules& rules) {
    std::vector<std::string> out;
    for (const std::string& surface : sortedRecorded(manifest)) {
        const Json* receipt = receiptOf(manifest, surface);
        // Before this process refreshed anything, an older receipt only means the refresh is still to come.
        if (!passRan && (!receipt || receipt->empty() || textOf(receipt, "version") != version)) continue;
        // The rule also receives a null receipt here: once a pass has run, a recorded surface
        // without a receipt is judged like the others rather than skipped.
        if (!rules.settled(receipt, version, persona)) out.push_back(surface);
    }
    return out;
}

Json callouts(const Json& manifest, const CalloutFacts& facts, const ReceiptRules& rules) {
    Json out = Json::array();
    for (const std::string& surface : sortedRecorded(manifest)) {
        const Json* receipt = receiptOf(manifest, surface);
        const bool asked = facts.asked.count(surface) > 0;
        const bool tried = facts.tried.count(surface) > 0;
        std::string state;
        std::string message;
        // The order of these branches decides the state. Complete is asked before settled, because
        // a settled receipt gives no callout at all and would otherwise hide the "done" message.
        if (rules.complete(receipt, facts.version, facts.persona)) {
            // Success is told only for a surface that was asked for or tried; a tool that was
            // complete all along stays silent.
            if (!asked && !tried) continue;
            state = "done";
            const std::string manual = trimWhitespaceAndNewlines(
                surface == "codex" ? facts.codexManualStep : textOf(receipt, "manual_action"));
            message = manual.empty() ? "Reconnected." : "Reconnected. " + manual;
        } else if (rules.settled(receipt, facts.version, facts.persona)) {
            continue;
        } else if (tried && textOf(receipt, "version") == facts.version && textOf(receipt, "status") == "failed") {
            // A failure shows only when the surface was tried and the failed receipt belongs to
            // this version. A failed receipt for version 1 while version 2 runs falls through to
            // "needed", so the operator is offered a reconnect instead of an old error.
            state = "failed";
            message = rules.failureWords(textOf(receipt, "detail"), facts.assistantName, protectedAppName(surface));
        } else {
            state = "needed";
            // Nothing on the desktop asks before another program's settings file is changed: the file's owner
            // and mode decide, and a refusal is told when the reconnect fails.
            message = facts.assistantName + " updated and needs to reconnect here.";
        }
        out.push_back({{"surface", surface}, {"state", state}, {"message", message}});
    }
    return out;
}

std::set<std::string> doneSurfaces(const Json& callouts) {
    std::set<std::string> out;
    // Elements must be objects, as callouts() builds them, because value() throws on other types.
    for (const auto& callout : callouts)
        if (callout.value("state", "") == "done") out.insert(callout.value("surface", ""));
    return out;
}

std::vector<std::string> recordedOnly(const std::vector<std::string>& requested, const std::vector<std::string>& recorded) {
    std::vector<std::string> out;
    // Order and repeats come from the request: b, a, b, c against the recorded a, b gives b, a, b.
    for (const auto& id : requested)
        if (std::find(recorded.begin(), recorded.end(), id) != recorded.end()) out.push_back(id);
    return out;
}

}  // namespace jev::ReconnectRules
