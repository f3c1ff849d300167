/*
 * Builds the compact page's address by appending pieces, where each helper returns either complete
 * "&name=value" items or an empty string. Building is not free of effects: it can mark the set-up
 * card as owed, it overwrites the last opening time and it empties the waiting citation, so a
 * second call with the same arguments can give another address. The pieces also depend on their
 * order, since the model card looks at the flag that the set-up card may just have written, and
 * the citation has to come last.
 */
#include "shell/compact_url.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/iso_time.h"
#include "app/text.h"
#include "app/url_text.h"
#include "platform/defaults.h"

namespace jev::CompactURL {
namespace {

constexpr const char* kDefaultPort = "8111";
constexpr const char* kClaudeDesktop = "claude-desktop";
// Besides ASCII letters and digits, what the query encoding keeps. The item separators "&" and "=", the "+" that
// form decoders read as a space, and the "#" that starts the fragment are encoded.
constexpr const char* kQueryKeeps = "-._~!$'()*,;:@/?";

// A stored name that is empty or only white space counts as no name, so the page is given "Jev".
std::string assistantName(const Facts& facts) {
    std::string name = trimWhitespaceAndNewlines(facts.jevName);
    return name.empty() ? "Jev" : name;
}

bool setUpCardOwed(Defaults& defaults) { return defaults.boolValue(kSetUpCardOwedKey).value_or(false); }

}  // namespace

std::string queryEncoded(const std::string& text) { return percentEncodeKeeping(text, kQueryKeeps); }

std::string alphanumericEncoded(const std::string& text) { return percentEncodeKeeping(text, ""); }

std::string toolsQuery(const Facts& facts, bool listing) {
    std::string joined;
    for (const auto& [id, name] : facts.connectedToolNames) {
        if (!listing && id == kClaudeDesktop) continue;
        joined += (joined.empty() ? "" : ",") + id + "|" + name;
    }
    // Encoded once after joining: the commas stay, while each "|" is sent as "%7C".
    return joined.empty() ? std::string() : "&tools=" + queryEncoded(joined);
}

std::string entryQuery(const LanternEntry& entry, const Facts& facts) {
    std::string out = "&entry=" + queryEncoded(entry.first);
    if (!entry.second.empty()) out += "&v=" + queryEncoded(entry.second);
    out += "&jev=" + queryEncoded(assistantName(facts));
    return out + toolsQuery(facts, false);
}

std::string setUpCardQuery(const std::optional<LanternEntry>& entry, const Facts& facts, Defaults& defaults) {
    // Written before the flag is read, so the install opening itself already shows the card. The
    // flag is kept in the defaults and nothing here clears it, so later openings show the card
    // too.
    if (entry && entry->first == "install") defaults.setBool(kSetUpCardOwedKey, true);
    if (!setUpCardOwed(defaults)) return {};
    // With an entry the address already has a tools item from entryQuery; adding one here would
    // repeat it.
    return "&setupcard=1" + (entry ? std::string() : toolsQuery(facts, true));
}

// The card is offered only after onboarding and never beside the set-up card, so this must run
// after setUpCardQuery.
std::string modelCardQuery(const Facts& facts, Defaults& defaults, std::chrono::system_clock::time_point now) {
    if (!facts.onboardingComplete || setUpCardOwed(defaults)) return {};
    // A state that has not been read yet is treated like "none" and does not hold the card back.
    if (facts.modelState && *facts.modelState != "none") return {};
    const auto waitlist = defaults.value(kFreeWaitlistKey);
    // An object stored under the waitlist key hides the card until a free place is ready.
    if (waitlist && waitlist->is_object() && !facts.freePlaceReady) return {};
    const double snoozedUntil = defaults.number(kModelCardSnoozedUntilKey).value_or(0);
    const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    // Both times are seconds since the epoch. With 1000 stored, the card is hidden at 999 and back
    // at 1000; nothing stored counts as 0.
    if (nowSeconds < snoozedUntil) return {};
    return "&modelcard=1";
}

std::string lanternSeenQuery(Defaults& defaults, std::chrono::system_clock::time_point now) {
    std::optional<std::chrono::system_clock::time_point> previous;
    // The old time has to be read before the next line replaces it.
    if (auto text = defaults.string(kLastOpenedAtKey)) previous = parseIso8601(*text);
    defaults.setString(kLastOpenedAtKey, iso8601(now));
    // A missing, unreadable, equal or later stored time gives no item, but the new time is
    // recorded by then, which repairs a bad value for the next opening.
    if (!previous || !(*previous < now)) return {};
    return "&since=" + alphanumericEncoded(iso8601(*previous));
}

std::string lanternSectionQuery(const std::string& view, Defaults& defaults) {
    if (view == kDreamingView) return {};
    auto section = defaults.string(LanternLastView::kLastSectionKey);
    return section && !section->empty() ? "&section=" + queryEncoded(*section) : std::string();
}

std::string lanternLastViewsQuery(const std::string& view, Defaults& defaults) {
    if (view == kDreamingView) return {};
    auto views = defaults.string(LanternLastView::kLastViewsKey);
    return views && !views->empty() ? "&views=" + queryEncoded(*views) : std::string();
}

// The values the application makes itself (the entry's kind, the remembered section and sub-views, the UI token)
// hold only characters the query encoding keeps; they are encoded all the same, so that a hand-edited defaults
// file or .env cannot add or replace an item.
std::string compactURL(const std::string& view, const std::optional<std::string>& authReason, bool greet,
                       const std::optional<LanternEntry>& entry, const Facts& facts, Defaults& defaults,
                       std::optional<std::string>& pendingCite, std::chrono::system_clock::time_point now) {
    const bool dreaming = view == kDreamingView;
    std::string url = "http://127.0.0.1:" + facts.apiPort.value_or(kDefaultPort);
    // Both forms already contain a "?", which is why every later piece can begin with "&".
    url += dreaming ? "/ui/static/dreaming.html?v=1" : "/ui/?compact=" + view + "&chrome=jev";
    url += lanternSectionQuery(view, defaults);
    url += lanternLastViewsQuery(view, defaults);
    if (!dreaming) {
        if (greet) url += "&greet=1";
        if (entry) url += entryQuery(*entry, facts);
        url += setUpCardQuery(entry, facts, defaults);
        url += modelCardQuery(facts, defaults, now);
        url += lanternSeenQuery(defaults, now);
    }
    if (authReason) url += "&authReason=" + queryEncoded(*authReason);
    if (view == "settings" && (!facts.telegramEnabled || *facts.telegramEnabled == "1")) url += "&telegram=1";
    if (facts.uiToken && !facts.uiToken->empty()) url += "&uit=" + queryEncoded(*facts.uiToken);
    // The citation is a fragment beginning with "#", and anything after it would no longer belong
    // to the query, so no item may be added below.
    if (!dreaming && pendingCite) {
        url += *pendingCite;
        pendingCite.reset();
    }
    return url;
}

}  // namespace jev::CompactURL
