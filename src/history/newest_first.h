#pragma once
// The one order of chat-history files, newest first, shared by the transcript walks and the back-fill windows so
// that a window and a walk never disagree about which file comes next.
#include <string>

namespace jev {

// A file's place in the history: its modification time (seconds since 1970; kDistantPast when unreadable) and
// its path.
struct HistoryFileStamp {
    double modified = 0;
    std::string path;
    bool operator==(const HistoryFileStamp&) const = default;
};

// Where a file whose modification time cannot be read sorts: after everything (0001-01-01T00:00:00Z).
inline constexpr double kDistantPast = -62135596800.0;

// True when `a` comes before `b`: a later modification time first; for equal times the greater path first
// (Unicode scalar values compared after canonical composition).
bool newerFirst(const HistoryFileStamp& a, const HistoryFileStamp& b);

// The modification time of a file in seconds since 1970, kDistantPast when it cannot be read.
double modifiedSeconds(const std::string& path);

}  // namespace jev
