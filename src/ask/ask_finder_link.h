#pragma once
// The file manager's link: the token file that the application leaves for its extension while ask anywhere is on,
// and the jevdomo://ask?act=&path=&token= links the extension opens. A link that carries this launch's token is
// acted on as sent; without it (or with a stale one) it becomes an act the operator confirms in the panel.
#include <filesystem>
#include <optional>
#include <string>

namespace jev {

// The token file: "<home>/.local/share/Jev Finder Link/<bundle id>", where home is the real user's home from the
// password database. None when either is unknown.
std::optional<std::filesystem::path> finderTokenFile(const std::filesystem::path& realHome, const std::string& bundleId);
// Writes `token` (no line end) atomically, the file 0600 from the start, its folder made 0700 with any missing
// parents (an existing folder is used as it is). Answers the failure's description, none when written.
std::optional<std::string> writeFinderToken(const std::filesystem::path& file, const std::string& token);

// What a link asks: the file (absolute, existing, not a folder after links are followed) and the act to use.
struct FinderLinkRequest {
    std::filesystem::path file;
    std::string act;  // "keep", "sum", "ask", or unconfirmed "confirmKeep", "sumHold", "askHold"
    bool operator==(const FinderLinkRequest&) const = default;
};
// The act for the act sent (none: absent) and whether the token matched.
std::string finderLinkAct(const std::optional<std::string>& sent, bool tokenMatches);
// The request of a jevdomo://ask link; none when it is to be ignored. The first of repeated query items counts;
// an item without a value counts as absent. Tokens compare in constant time.
std::optional<FinderLinkRequest> finderLinkRequest(const std::string& url, const std::string& linkToken);

// The offer to add the extension to the file manager's right-click menu.
struct FinderRowOffer {
    std::string title;
    std::string text;
};
FinderRowOffer finderRowOffer(const std::string& name);
inline constexpr const char* kFinderRowOpen = "Show Me How";
inline constexpr const char* kFinderRowNotNow = "Not now";

}  // namespace jev
