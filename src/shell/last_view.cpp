/*
 * Filters view names down to a small alphabet before they reach the defaults, and works out which
 * entry the lantern opens with. Views pass through the same filter when stored and when restored.
 * The night mark is written as ISO 8601 text by noteNightEnded, judged against the local day by
 * wayIn, and used up by takeWayIn.
 */
#include "shell/last_view.h"

#include <ctime>
#include <set>

#include "app/features/shell_api.h"
#include "app/iso_time.h"
#include "platform/defaults.h"

namespace jev {
namespace {

// The names are matched exactly, so a view must go through `clean` before it is looked up here.
const std::set<std::string>& dialogViews() {
    static const std::set<std::string> views{"settings", "privacy", "backups", "surfaces",        "chat",
                                             "health",   "help",    "sources", "where-jev-lives"};
    return views;
}

const std::set<std::string>& moments() {
    static const std::set<std::string> names{"dreaming"};
    return names;
}

// Only the characters of `allowed`, in order.
std::string keepOnly(const std::string& text, const std::string& allowed) {
    std::string out;
    for (char c : text)
        if (allowed.find(c) != std::string::npos) out += c;
    return out;
}

// Lowers ASCII letters only, whatever the locale; bytes of other characters pass through and are
// left to keepOnly to drop.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

constexpr const char* kViewLetters = "abcdefghijklmnopqrstuvwxyz-";
constexpr std::size_t kLastViewsLimit = 400;

bool sameLocalDay(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b) {
    const std::time_t ta = std::chrono::system_clock::to_time_t(a), tb = std::chrono::system_clock::to_time_t(b);
    std::tm la{}, lb{};
    localtime_r(&ta, &la);
    localtime_r(&tb, &lb);
    // The day of the year repeats each year, so the year has to match too.
    return la.tm_year == lb.tm_year && la.tm_yday == lb.tm_yday;
}

}  // namespace

bool LanternLastView::isDialogView(const std::string& cleaned) { return dialogViews().count(cleaned) > 0; }
bool LanternLastView::isMoment(const std::string& cleaned) { return moments().count(cleaned) > 0; }

// Lowering comes first, since the filter drops capitals: "Memories" would otherwise become
// "emories".
std::string LanternLastView::clean(const std::string& view) { return keepOnly(lowered(view), kViewLetters); }

std::optional<std::string> LanternLastView::toRemember(const std::string& view) {
    std::string cleaned = clean(view);
    if (cleaned.empty() || isDialogView(cleaned) || isMoment(cleaned)) return std::nullopt;
    return cleaned;
}

std::string LanternLastView::toRestore(const std::optional<std::string>& view) {
    if (!view) return kDefaultView;
    // The stored name is filtered again, so a dialog view or moment found in the defaults still
    // gives the default view.
    return toRemember(*view).value_or(kDefaultView);
}

void LanternLastView::remember(const std::string& view, Defaults& defaults) {
    if (auto name = toRemember(view)) defaults.setString(ShellApi::kLanternLastViewKey, *name);
}


void LanternLastView::rememberSection(const std::optional<std::string>& section, Defaults& defaults) {
    if (!section || section->empty()) return;
    // No lowering here: "Night-Log" is stored as "ight-og".
    defaults.setString(kLastSectionKey, keepOnly(*section, kViewLetters));
}

void LanternLastView::rememberLastViews(const std::optional<std::string>& views, Defaults& defaults) {
    if (!views) return;
    std::string kept = keepOnly(lowered(*views), "abcdefghijklmnopqrstuvwxyz-:,");
    // After filtering, each character is one byte, so the cut cannot split a character, though it
    // can end in the middle of a name.
    if (kept.size() > kLastViewsLimit) kept.resize(kLastViewsLimit);
    if (!kept.empty()) defaults.setString(kLastViewsKey, kept);
}

void LanternWayIn::noteNightEnded(const NightEndFacts& facts, Defaults& defaults,
                                  std::chrono::system_clock::time_point now) {
    // Either fact leaves an earlier mark as it was.
    if (facts.firstDreamRunning || facts.operatorWatching) return;
    defaults.setString(LanternLastView::kNightEndedAtKey, iso8601(now));
}

std::optional<LanternEntry> LanternWayIn::wayIn(const std::optional<LanternEntry>& pendingEntry, Defaults& defaults,
                                                std::chrono::system_clock::time_point now) {
    // A pending entry wins without the mark being read or removed.
    if (pendingEntry) return pendingEntry;
    const auto mark = defaults.string(LanternLastView::kNightEndedAtKey);
    if (!mark) return std::nullopt;
    const auto endedAt = parseIso8601(*mark);
    // The unreadable text stays in the defaults until takeWayIn removes it or a later night
    // overwrites it.
    if (!endedAt) return std::nullopt;  // not a date: no mark to judge
    // The mark is kept, so asking again on the same day gives the same answer.
    if (sameLocalDay(*endedAt, now)) return LanternEntry{"dream", ""};
    defaults.remove(LanternLastView::kNightEndedAtKey);
    return std::nullopt;
}

std::optional<LanternEntry> LanternWayIn::takeWayIn(std::optional<LanternEntry>& pendingEntry, Defaults& defaults,
                                                    std::chrono::system_clock::time_point now) {
    // This must run before the two clearing steps, which erase what it reads; the entry is held by
    // value and survives them.
    auto entry = wayIn(pendingEntry, defaults, now);
    pendingEntry.reset();
    defaults.remove(LanternLastView::kNightEndedAtKey);
    return entry;
}

}  // namespace jev
