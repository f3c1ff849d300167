#pragma once
// Back-fill: after set-up imported the 30 newest transcripts, each full sweep pass reads the next 50 older files,
// walking back in time behind a cursor kept in the user defaults, until nothing older is left.
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "history/import_candidates.h"
#include "history/newest_first.h"

namespace jev {

class Defaults;

// A place in the newest-first order.
using HistoryPosition = HistoryFileStamp;

struct PositionedCandidate {
    ImportCandidate candidate;
    HistoryPosition position;
    bool operator==(const PositionedCandidate&) const = default;
};

// The back-fill stretch of one pass (newest first, at most kBackfillWindowFiles) and those of its files that the
// pass does not already send as changed files.
struct HistoryBackfillWindow {
    std::vector<PositionedCandidate> window;
    std::vector<ImportCandidate> send;
};

inline constexpr std::size_t kSetupImportFiles = 30;
inline constexpr std::size_t kBackfillWindowFiles = 50;

namespace HistoryKeys {
inline constexpr const char* kLastSweepAt = "jevLastSweepAt";  // seconds since 1970
inline constexpr const char* kBackfillCursor = "jevHistoryBackfillCursor";
inline constexpr const char* kBackfillDone = "jevHistoryBackfillDone";
inline constexpr const char* kBackfillStrike = "jevHistoryBackfillStrike";
inline constexpr const char* kGrantedImportSources = "jevGrantedImportSources";
inline constexpr const char* kToolHistoryOwed = "jevToolHistoryOwed";
inline constexpr const char* kCaptureStopped = "jevCaptureStopped";
}  // namespace HistoryKeys

// The file's modification time (the distant past when unreadable) and its path.
HistoryPosition historyPosition(const ImportCandidate& candidate);
// Each candidate with its position, newest first (stable).
std::vector<PositionedCandidate> newestFirst(const std::vector<ImportCandidate>& candidates);

// The sources the operator granted: the set-up selection while set-up is choosing, else the stored list (none
// when it holds anything but texts).
std::set<std::string> grantedImportSourceIDs(const Defaults& defaults, const std::set<std::string>& selectedImportIDs);

// The stored cursor, when it has a whole number "modified_us" (microseconds since 1970, so that the file at the
// cursor compares equal to it) and a text "path".
std::optional<HistoryPosition> historyBackfillCursor(const Defaults& defaults);
void saveHistoryBackfillCursor(Defaults& defaults, const HistoryPosition& position);

// The files set-up imports (the 30 newest); places the cursor after them, or marks back-fill done when there are
// no more, clears the strike and stamps the sweep watermark with `now`.
std::vector<ImportCandidate> setupImportCandidates(Defaults& defaults, const std::vector<ImportCandidate>& candidates,
                                                   std::chrono::system_clock::time_point now);

// The next stretch of granted history after the cursor; empty unless set-up is complete and back-fill is owed.
HistoryBackfillWindow historyBackfillWindow(const Defaults& defaults, bool onboardingComplete,
                                            const std::set<std::string>& granted,
                                            const std::vector<ImportCandidate>& candidates,
                                            const std::set<std::string>& alreadySending);

}  // namespace jev
