#pragma once
// The minute check's pure parts: the folders it walks, the walk itself, which found files are due, the tools the
// live tick watches instead, and the tick's period. Nothing here touches the application's state; the walk and
// the readiness test run on the worker pool with copies of what they need.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/newest_first.h"

namespace jev::UnhookedCheck {

// Between two scans at least this long; tools whose transcripts are rewritten must have been quiet this long.
inline constexpr double kScanInterval = 60;
inline constexpr double kQuietSeconds = 30;

struct State {
    HistoryTime lastCheck = kDistantPast;  // when the last scan started
    bool scanning = false;                 // a scan runs on the worker pool
    bool sending = false;                  // a minute-check pass runs
    std::map<std::string, HistoryTime> taken;  // path -> modification time when a minute check last took it
};

struct Place {
    std::string surface;
    std::filesystem::path root;
    int maxDepth = 0;  // direct children of the root are level 1
};

struct Found {
    std::string surface;
    std::filesystem::path url;
    HistoryTime modified;
    bool operator==(const Found&) const = default;
};

// Tools whose transcripts only ever grow, so a changed file can be read at once.
bool appendOnly(std::string_view surface);

// The places of one surface under the operator's home (none for a surface without places; VS Code's files come
// from its chat-session list instead).
std::vector<Place> placesOf(const std::string& surface, const std::filesystem::path& home);

// The ".jsonl" files (extension compared in lower case) of a place, down to its depth, in listing order; hidden
// entries and folders named "subagents" are skipped with everything below them, and so is whatever cannot be read.
std::vector<Found> files(const Place& place);

// The found files modified after `since`, after the time they were last taken, and, outside the append-only tools,
// quiet for 30 s at `now`; in their given order.
std::vector<Found> due(const std::vector<Found>& found, HistoryTime since, const std::map<std::string, HistoryTime>& taken,
                       HistoryTime now);

// The tools the live tick watches through their databases or conversation folders, as (surface, history source):
// every registry tool, then Antigravity, CodeWhale and OpenCode.
std::vector<std::pair<std::string, std::string>> tickedSurfaces();

// The live tick's period from "JEV_DOMO_CAPTURE_INTERVAL": a decimal number of at least 3 seconds, else 10.
double captureInterval(const std::optional<std::string>& value);

// The newest modification time of the files the tick watches for a surface; none when none could be read or the
// surface is not watched.
std::optional<HistoryTime> latestCaptureMtime(const std::string& surface, const std::filesystem::path& home);

// The file's content-modification time; none when it cannot be read.
std::optional<HistoryTime> modificationTime(const std::filesystem::path& file);

}  // namespace jev::UnhookedCheck

namespace jev {
struct ImportCandidate;
}

namespace jev::UnhookedCheck {

// The import candidates of taken files: each tool's file under its history source (dropped without one), then the
// VS Code cache transcripts whose stems match the taken session logs (rebuilding those caches: blocking), without
// the stopped tools.
std::vector<ImportCandidate> candidatesOf(const std::vector<Found>& found, const std::vector<std::string>& stopped);

}  // namespace jev::UnhookedCheck
