#pragma once
// The terms gate's page: the description of what changed that ships with the build ("TERMS-CHANGE.json"
// among the resources) and the texts of the page that shows it with its accept and quit links (drawn by
// src/pages from a TermsGatePage).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform_words.h"

namespace jev {

struct TermsChange {
    std::string version;
    std::string what;
    std::string why;
    std::string scope;
    std::string ifYouDecline;
    bool operator==(const TermsChange&) const = default;
};

namespace TermsTexts {
inline constexpr const char* kFallbackWhat =
    "The Jev terms have changed since you last accepted them. The full terms say what Jev does and what it sends.";
inline const std::string kFallbackDecline =
    "Jev cannot be used without accepting the current terms. If you would rather not, quit Jev: it stays stopped, "
    "your memories stay on " +
    PlatformWords::kThisComputer + ", untouched, and it asks again the next time you open it.";
inline constexpr const char* kHeadline = "The Jev terms have changed";
inline constexpr const char* kEyebrowPrefix = "Terms, version ";
inline constexpr const char* kLeadTail =
    " runs under these terms, so it needs your agreement to keep running. Here is what changed, in full; it stays "
    "stopped until you accept.";
inline constexpr const char* kScopeHeading = "What a health report contains";
inline constexpr const char* kQuitTitle = "Quit Jev";
inline constexpr const char* kAcceptTitle = "Accept";
inline constexpr const char* kAcceptLink = "jevdomo://terms-accept";
inline constexpr const char* kQuitLink = "jevdomo://terms-quit";
inline constexpr const char* kPage = "terms-change";
}  // namespace TermsTexts

// Parses a terms-change description: a JSON object whose "version", "what", "why", "scope" and
// "if_you_decline" are all non-empty strings, with "version" equal to `termsVersion`; none otherwise.
std::optional<TermsChange> parseTermsChange(std::string_view text, const std::string& termsVersion);
// Reads "TERMS-CHANGE.json" from the resources folder; none when it is missing or does not qualify.
std::optional<TermsChange> termsChangeInfo(const std::filesystem::path& resourcesDir, const std::string& termsVersion);

}  // namespace jev
