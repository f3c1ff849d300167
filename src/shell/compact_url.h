#pragma once
// The address of the runtime's compact page: which view to show and what the application knows of the
// operator's situation (how they arrived, the connected tools, the cards owed, when the window was last opened,
// why no session could be made, the Telegram offer, the UI token and a waiting citation), as query items in one
// fixed order. Every value that comes from outside the application's own fixed vocabulary is percent-encoded so
// that no "&", "=", "+" or "#" inside it can end its item or start another.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/last_view.h"

namespace jev {

class Defaults;

namespace CompactURL {

inline constexpr const char* kLastOpenedAtKey = "jevLanternLastOpenedAt";
inline constexpr const char* kSetUpCardOwedKey = "jevSetUpCardOwed";
inline constexpr const char* kFreeWaitlistKey = "jevFreeWaitlist";
inline constexpr const char* kModelCardSnoozedUntilKey = "jevModelCardSnoozedUntil";
inline constexpr const char* kDreamingView = "dreaming";

// What the address reads of the application besides the user defaults.
struct Facts {
    std::optional<std::string> apiPort;          // .env JEV_DOMO_API_PORT; "8111" when absent
    std::optional<std::string> telegramEnabled;  // .env JEV_TELEGRAM_ENABLED; absent counts as "1"
    std::optional<std::string> uiToken;          // .env JEV_UI_TOKEN
    std::string jevName;                         // as stored
    bool onboardingComplete = false;
    // The model connector's last state; none while it has not been read.
    std::optional<std::string> modelState;
    // (surface id, display name) of the connected tools, in launch order.
    std::vector<std::pair<std::string, std::string>> connectedToolNames;
    bool freePlaceReady = false;
};

// Query encoding: letters, digits and -._~!$'()*,;:@/? stay; everything else (the item separators "&", "=",
// "+" and "#" among them) is percent-encoded byte by byte.
std::string queryEncoded(const std::string& text);
// Only ASCII letters and digits stay.
std::string alphanumericEncoded(const std::string& text);

// "&tools=id|Name,..." (query-encoded, the "," kept), or empty without tools. Unless `listing`, the Claude
// desktop app is left out.
std::string toolsQuery(const Facts& facts, bool listing);
// "&entry=<kind>", the version, the assistant's name and the tools (listing false).
std::string entryQuery(const LanternEntry& entry, const Facts& facts);
// An install entry makes the set-up card owed; while owed: "&setupcard=1", with the tools (listing true) when
// no entry is given.
std::string setUpCardQuery(const std::optional<LanternEntry>& entry, const Facts& facts, Defaults& defaults);
std::string modelCardQuery(const Facts& facts, Defaults& defaults, std::chrono::system_clock::time_point now);
// "&since=<previous opening, ISO 8601, alphanumeric-encoded>" when it is earlier than `now`; always records
// `now` as the latest opening.
std::string lanternSeenQuery(Defaults& defaults, std::chrono::system_clock::time_point now);
std::string lanternSectionQuery(const std::string& view, Defaults& defaults);
std::string lanternLastViewsQuery(const std::string& view, Defaults& defaults);

// The whole address. `view` holds only "a" to "z" and "-". A waiting citation is taken (cleared) and appended as
// the fragment, except for the dreaming view, which leaves it waiting.
std::string compactURL(const std::string& view, const std::optional<std::string>& authReason, bool greet,
                       const std::optional<LanternEntry>& entry, const Facts& facts, Defaults& defaults,
                       std::optional<std::string>& pendingCite, std::chrono::system_clock::time_point now);

}  // namespace CompactURL
}  // namespace jev
