#include "history/history_bookkeeping.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/iso_time.h"
#include "app/log.h"
#include "app/text.h"
#include "platform/defaults.h"

namespace jev {

namespace {

bool isUUID(const std::string& text) {
    static const std::regex kUUID("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$",
                                  std::regex::icase | std::regex::ECMAScript);
    return std::regex_match(text, kUUID);
}

std::string stemOf(const std::string& path) {
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string isoOf(const struct statx_timestamp& t) {
    using namespace std::chrono;
    return iso8601(system_clock::time_point(duration_cast<system_clock::duration>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec))));
}

}  // namespace

std::string derivedExternalID(const std::string& surface, const std::string& path) {
    const std::string fallback = "domo-jev:" + path;
    std::string stem = stemOf(path);
    if (surface == "claude-code" || surface == "cursor") return isUUID(stem) ? toLowerAscii(stem) : fallback;
    if (surface == "codex") {
        if (stem.rfind("rollout-", 0) == 0 && stem.size() > 36 && stem[stem.size() - 37] == '-')
            stem = stem.substr(stem.size() - 36);
        return isUUID(stem) ? toLowerAscii(stem) : fallback;
    }
    if (surface == "antigravity") {
        std::size_t start = 0;
        while (start <= path.size()) {
            auto end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            const std::string piece = path.substr(start, end - start);
            if (!piece.empty() && isUUID(piece)) return toLowerAscii(piece);
            start = end + 1;
        }
        return fallback;
    }
    return fallback;
}

std::optional<std::string> firstCwd(std::string_view transcript) {
    std::size_t start = 0;
    while (start < transcript.size()) {
        auto end = transcript.find('\n', start);
        if (end == std::string_view::npos) end = transcript.size();
        const std::string_view raw = transcript.substr(start, end - start);
        start = end + 1;
        // A line can name a "cwd" only if the word, or an escape that could spell it, is in it: the other lines
        // of a long transcript are not parsed.
        if (raw.find("cwd") == std::string_view::npos && raw.find("\\u") == std::string_view::npos) continue;
        const std::string line = trimSpacesAndTabs(raw);
        if (line.empty() || line.front() != '{') continue;
        const Json parsed = Json::parse(line, nullptr, false);
        if (!parsed.is_object()) continue;
        auto cwd = parsed.find("cwd");
        if (cwd != parsed.end() && cwd->is_string() && !cwd->get_ref<const std::string&>().empty())
            return cwd->get<std::string>();
    }
    return std::nullopt;
}

TranscriptFileTimes transcriptFileTimes(const std::string& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &st) != 0) return {};
    TranscriptFileTimes times;
    if (st.stx_mask & STATX_BTIME) times.born = isoOf(st.stx_btime);
    if (st.stx_mask & STATX_MTIME) times.modified = isoOf(st.stx_mtime);
    return times;
}

void stopReadingChats(Defaults& defaults, const std::string& surface) {
    auto list = defaults.stringList(HistoryKeys::kCaptureStopped).value_or(std::vector<std::string>{});
    if (std::find(list.begin(), list.end(), surface) != list.end()) return;
    list.push_back(surface);
    defaults.setStringList(HistoryKeys::kCaptureStopped, list);
}

bool resumeSurfaceCapture(Defaults& defaults, const std::string& surface) {
    auto list = defaults.stringList(HistoryKeys::kCaptureStopped).value_or(std::vector<std::string>{});
    const auto before = list.size();
    list.erase(std::remove(list.begin(), list.end(), surface), list.end());
    defaults.setStringList(HistoryKeys::kCaptureStopped, list);
    return list.size() != before;
}

std::map<std::string, std::int64_t> toolHistoryOwed(const Defaults& defaults) {
    const auto value = defaults.value(HistoryKeys::kToolHistoryOwed);
    if (!value || !value->is_object()) return {};
    std::map<std::string, std::int64_t> owed;
    for (auto it = value->begin(); it != value->end(); ++it) {
        if (!it->is_number_integer()) return {};
        owed[it.key()] = it->get<std::int64_t>();
    }
    return owed;
}

void settleToolHistory(Defaults& defaults, const std::optional<std::string>& surface) {
    if (!surface) return;
    auto owed = toolHistoryOwed(defaults);
    owed.erase(*surface);
    defaults.set(HistoryKeys::kToolHistoryOwed, Json(owed));
}

bool settleHistoryBackfill(Defaults& defaults, bool onboardingComplete, const HistoryBackfillWindow& window,
                           const std::optional<std::string>& failedPath) {
    if (window.window.empty()) {
        if (onboardingComplete && !defaults.boolValue(HistoryKeys::kBackfillDone).value_or(false)) {
            defaults.setBool(HistoryKeys::kBackfillDone, true);
            defaults.remove(HistoryKeys::kBackfillCursor);
            logLine("[history-backfill] the whole history is in");
        }
        return false;
    }
    if (failedPath) {
        std::int64_t previous = 0;
        if (auto strike = defaults.value(HistoryKeys::kBackfillStrike); strike && strike->is_object()) {
            auto path = strike->find("path");
            auto count = strike->find("count");
            if (path != strike->end() && path->is_string() && *path == *failedPath && count != strike->end() &&
                count->is_number_integer())
                previous = count->get<std::int64_t>();
        }
        const std::int64_t count = previous + 1;
        if (count < kBackfillStrikes) {
            defaults.set(HistoryKeys::kBackfillStrike, Json{{"path", *failedPath}, {"count", count}});
            logLine("[history-backfill] a file failed (" + std::to_string(count) + " of " +
                    std::to_string(kBackfillStrikes) + "); the next sweep tries this stretch again");
            return false;
        }
        logLine("[history-backfill] stepping past a file that failed " + std::to_string(count) + " times");
    }
    defaults.remove(HistoryKeys::kBackfillStrike);
    saveHistoryBackfillCursor(defaults, window.window.back().position);
    return true;
}

}  // namespace jev
