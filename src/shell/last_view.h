#pragma once
// The memory of where the operator left the compact window: the last view, the section inside it and the
// sub-views the page reports, kept in the user defaults across launches. Dialog-like views and passing moments
// are never remembered, so that a reopening lands on a real view. Also the way into the lantern: how the
// operator is arriving (after an install or an update, or on the day of a night in which the runtime dreamed).
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "app/lantern_entry.h"

namespace jev {

class Defaults;

namespace LanternLastView {

inline constexpr const char* kLastSectionKey = "jevLanternLastSection";
inline constexpr const char* kLastViewsKey = "jevLanternLastViews";
inline constexpr const char* kNightEndedAtKey = "jevNightEndedAt";
// The view opened when nothing usable is remembered.
inline constexpr const char* kDefaultView = "memories";

bool isDialogView(const std::string& cleaned);
bool isMoment(const std::string& cleaned);
// Lower-cased, then only "a" to "z" and "-", in order.
std::string clean(const std::string& view);
// The cleaned name; none when it is empty, a dialog view or a moment.
std::optional<std::string> toRemember(const std::string& view);
// The cleaned name when it may be remembered; otherwise "memories".
std::string toRestore(const std::optional<std::string>& view);
// Stores toRemember of the view under ShellApi::kLanternLastViewKey; nothing when that is none.
void remember(const std::string& view, Defaults& defaults);

// The section inside the view: nothing when absent or empty; else only "a" to "z" and "-" are kept (capitals
// are dropped, not lowered) and the result is stored, also when it came out empty.
void rememberSection(const std::optional<std::string>& section, Defaults& defaults);
// The page's sub-view list: nothing when absent; else lower-cased, only "a" to "z", "-", ":" and "," kept, cut
// to 400 characters, and stored unless that is empty.
void rememberLastViews(const std::optional<std::string>& views, Defaults& defaults);

}  // namespace LanternLastView

namespace LanternWayIn {

// What the night-end check needs to know of the moment.
struct NightEndFacts {
    bool firstDreamRunning = false;  // the first dream has its own screen
    bool operatorWatching = false;   // the main window is visible and the application active
};
// Marks when the runtime's dream night ended while the operator was away ("jevNightEndedAt").
void noteNightEnded(const NightEndFacts& facts, Defaults& defaults, std::chrono::system_clock::time_point now);
// The pending entry when there is one (it stays); else the "dream" entry when the night mark lies on today's
// calendar day (local time); a mark of another day is removed and gives none.
std::optional<LanternEntry> wayIn(const std::optional<LanternEntry>& pendingEntry, Defaults& defaults,
                                  std::chrono::system_clock::time_point now);
// wayIn, then the pending entry is cleared and the night mark removed, whatever the result.
std::optional<LanternEntry> takeWayIn(std::optional<LanternEntry>& pendingEntry, Defaults& defaults,
                                      std::chrono::system_clock::time_point now);

}  // namespace LanternWayIn

}  // namespace jev
