#include "history/held_sessions.h"

#include <map>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/log.h"
#include "history/history_bookkeeping.h"
#include "platform/defaults.h"

namespace jev {

namespace HeldSessions {

std::optional<std::vector<std::string>> heldIDs(const Result<nlohmann::json>& reply) {
    if (!reply.ok() || !reply.value().is_object()) return std::nullopt;
    auto held = reply.value().find("held");
    if (held == reply.value().end() || !held->is_array()) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& id : *held) {
        if (!id.is_string()) return std::nullopt;
        ids.push_back(id.get<std::string>());
    }
    return ids;
}

}  // namespace HeldSessions

namespace {

// One check: the tools in the order they first appear, each asked after the previous one answered.
struct HeldCheck {
    HeldSessionsHost& host;
    std::vector<ImportCandidate> candidates;
    std::vector<std::string> surfaces;
    std::set<std::string> heldPaths;
    std::set<std::string> answered;
    std::function<void(std::vector<ImportCandidate>)> completion;
};

void finish(const std::shared_ptr<HeldCheck>& check) {
    std::vector<ImportCandidate> left;
    for (const auto& c : check->candidates)
        if (!check->heldPaths.contains(c.url.string())) left.push_back(c);
    if (!check->heldPaths.empty())
        logLine("[tool-history] " + std::to_string(check->heldPaths.size()) + " of " + std::to_string(check->candidates.size()) +
                " chats are already in Jev and are not sent again");
    for (const std::string& surface : check->answered) {
        if (!toolHistoryOwed(check->host.defaults()).contains(surface)) continue;
        const bool remains = std::any_of(left.begin(), left.end(), [&](const ImportCandidate& c) { return c.surface == surface; });
        if (!remains) settleToolHistory(check->host.defaults(), surface);
    }
    check->completion(std::move(left));
}

void ask(const std::shared_ptr<HeldCheck>& check, std::size_t group) {
    if (group >= check->surfaces.size()) return finish(check);
    const std::string surface = check->surfaces[group];
    std::vector<std::string> ids;
    std::map<std::string, std::vector<std::string>> pathsByID;
    for (const auto& c : check->candidates) {
        if (c.surface != surface) continue;
        ids.push_back(derivedExternalID(surface, c.url.string()));
        pathsByID[ids.back()].push_back(c.url.string());
    }
    const nlohmann::json body = {{"surface", surface}, {"external_ids", ids}};
    check->host.api().requestJSON(
        HeldSessions::kHeldPath, "POST", body, std::nullopt, HeldSessions::kHeldTimeout, false,
        [check, group, surface, pathsByID = std::move(pathsByID)](Result<nlohmann::json> reply) {
            auto held = HeldSessions::heldIDs(reply);
            check->host.onMainWhileAlive([check, group, surface, pathsByID, held = std::move(held)] {
                if (held) {
                    check->answered.insert(surface);
                    for (const std::string& id : *held)
                        if (auto it = pathsByID.find(id); it != pathsByID.end())
                            check->heldPaths.insert(it->second.begin(), it->second.end());
                }
                ask(check, group + 1);
            });
        });
}

}  // namespace

void notYetHeld(HeldSessionsHost& host, std::vector<ImportCandidate> candidates, std::optional<std::string> asked,
                std::function<void(std::vector<ImportCandidate>)> completion) {
    auto has = [&](const std::string& surface) {
        return std::any_of(candidates.begin(), candidates.end(), [&](const ImportCandidate& c) { return c.surface == surface; });
    };
    // A tool asked for that has no files has nothing left to catch up on, whether or not the runtime answers.
    if (asked && !has(*asked)) settleToolHistory(host.defaults(), *asked);
    auto check = std::make_shared<HeldCheck>(HeldCheck{host, std::move(candidates), {}, {}, {}, std::move(completion)});
    for (const auto& c : check->candidates)
        if (std::find(check->surfaces.begin(), check->surfaces.end(), c.surface) == check->surfaces.end())
            check->surfaces.push_back(c.surface);
    ask(check, 0);
}

}  // namespace jev
