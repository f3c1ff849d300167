#include "history/history_position.h"

#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "history/history_walk.h"
#include "platform/defaults.h"

namespace jev {

HistoryPosition historyPosition(const ImportCandidate& candidate) {
    struct stat info {};
    const HistoryTime modified = ::stat(candidate.url.c_str(), &info) == 0 ? modificationTime(info) : kDistantPast;
    return HistoryPosition{modified, candidate.url.string()};
}

std::vector<PositionedCandidate> newestFirst(const std::vector<ImportCandidate>& candidates) {
    std::vector<PositionedCandidate> pairs;
    pairs.reserve(candidates.size());
    for (const auto& c : candidates) pairs.push_back({c, historyPosition(c)});
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const PositionedCandidate& a, const PositionedCandidate& b) { return newerFirst(a.position, b.position); });
    return pairs;
}

std::set<std::string> grantedImportSourceIDs(const Defaults& defaults, const std::set<std::string>& selectedImportIDs) {
    if (!selectedImportIDs.empty()) return selectedImportIDs;
    const auto stored = defaults.stringList(HistoryKeys::kGrantedImportSources);
    if (!stored) return {};
    return {stored->begin(), stored->end()};
}

std::optional<HistoryPosition> historyBackfillCursor(const Defaults& defaults) {
    const auto value = defaults.value(HistoryKeys::kBackfillCursor);
    if (!value || !value->is_object()) return std::nullopt;
    auto modified = value->find("modified_us");
    auto path = value->find("path");
    if (modified == value->end() || !modified->is_number_integer() || path == value->end() || !path->is_string())
        return std::nullopt;
    return HistoryPosition{HistoryTime{std::chrono::microseconds{modified->get<std::int64_t>()}}, path->get<std::string>()};
}

void saveHistoryBackfillCursor(Defaults& defaults, const HistoryPosition& position) {
    defaults.set(HistoryKeys::kBackfillCursor, Json{{"modified_us", position.modified.time_since_epoch().count()},
                                                    {"path", position.path}});
}

std::vector<ImportCandidate> setupImportCandidates(Defaults& defaults, const std::vector<ImportCandidate>& candidates,
                                                   std::chrono::system_clock::time_point now) {
    const auto sorted = newestFirst(candidates);
    const std::size_t n = std::min(sorted.size(), kSetupImportFiles);
    defaults.remove(HistoryKeys::kBackfillStrike);
    if (sorted.size() > kSetupImportFiles) {
        saveHistoryBackfillCursor(defaults, sorted[kSetupImportFiles - 1].position);
        defaults.setBool(HistoryKeys::kBackfillDone, false);
    } else {
        defaults.remove(HistoryKeys::kBackfillCursor);
        defaults.setBool(HistoryKeys::kBackfillDone, true);
    }
    defaults.setNumber(HistoryKeys::kLastSweepAt, std::chrono::duration<double>(now.time_since_epoch()).count());
    std::vector<ImportCandidate> chosen;
    for (std::size_t i = 0; i < n; ++i) chosen.push_back(sorted[i].candidate);
    return chosen;
}

HistoryBackfillWindow historyBackfillWindow(const Defaults& defaults, bool onboardingComplete,
                                            const std::set<std::string>& granted,
                                            const std::vector<ImportCandidate>& candidates,
                                            const std::set<std::string>& alreadySending) {
    HistoryBackfillWindow result;
    if (!onboardingComplete || defaults.boolValue(HistoryKeys::kBackfillDone).value_or(false)) return result;
    const auto cursor = historyBackfillCursor(defaults);
    std::vector<ImportCandidate> eligible;
    for (const auto& c : candidates)
        if (granted.count(c.sourceID)) eligible.push_back(c);
    for (auto& pair : newestFirst(eligible)) {
        // After the cursor is later in the newest-first order.
        if (cursor && !newerFirst(*cursor, pair.position)) continue;
        result.window.push_back(std::move(pair));
        if (result.window.size() == kBackfillWindowFiles) break;
    }
    for (const auto& pair : result.window)
        if (!alreadySending.count(pair.candidate.url.string())) result.send.push_back(pair.candidate);
    return result;
}

}  // namespace jev
