#pragma once
// The one order in which history files are read and sent: newest first. Every list of transcript files that is
// sorted by age (the folder walks, the back-fill's positions, which conversations a capped export keeps) uses
// this comparator, so that two readers never disagree about which file is "newer".
#include <chrono>
#include <string>

namespace jev {

// File times in microseconds: fine enough to tell writes apart, wide enough to reach back to the year 1.
using HistoryTime = std::chrono::sys_time<std::chrono::microseconds>;

// A file's place in that order: its content-modification time (kDistantPast when it is not known) and its path.
struct HistoryFileStamp {
    HistoryTime modified;
    std::string path;
    bool operator==(const HistoryFileStamp&) const = default;
};

// The time given to a file whose modification time cannot be read: 0001-01-01 00:00:00 UTC, before any real file.
inline constexpr HistoryTime kDistantPast{std::chrono::seconds{-62135596800}};

// True when `a` comes before `b`: a later time first; for equal times the greater path first, comparing the
// Unicode scalar values of the two paths after canonical normalisation (so a name stored decomposed and the
// same name stored composed compare equal). A strict weak order, usable with std::stable_sort.
bool newerFirst(const HistoryFileStamp& a, const HistoryFileStamp& b);

}  // namespace jev
