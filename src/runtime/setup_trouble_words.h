#pragma once
// Plain words for what went wrong during set-up, an update or the connection of an AI tool: raw evidence
// (install output, an error message, free space, the network state) in, a short explanation with the buttons
// that fix it out. Pure functions; no state, no disk, no network. `jev` is always the assistant's display name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jev::SetupTroubleWords {


enum class Move { tryAgain, checkAgain, wifi, storage, privacy, site, writeToUs };

// Raw value, button label, and the link on the set-up trouble page ("" for tryAgain/checkAgain: the page's
// retry link, which the caller gives) and on a tool row.
std::string rawValue(Move move);
std::string label(Move move);
std::string pageLink(Move move);
std::string toolRowLink(Move move);

struct Trouble {
    std::string kind;
    std::string title;
    std::string lead;
    std::vector<std::string> steps;
    std::vector<Move> moves;
    bool operator==(const Trouble&) const = default;
};

struct ToolTrouble {
    std::string kind;
    std::string what;
    std::string fix;
    std::optional<Move> move;
    bool operator==(const ToolTrouble&) const = default;
};

std::optional<Trouble> installTrouble(const std::string& output, const std::string& jev, bool updating);
std::optional<Trouble> preflight(const std::string& jev, std::optional<std::int64_t> free, std::optional<bool> online);
Trouble unpack(const std::string& error, const std::string& jev);
Trouble firstSetupTrouble(const std::string& error, const std::string& jev);
Trouble noAnswer(const std::string& jev);
ToolTrouble toolTrouble(const std::string& tool, const std::string& raw, const std::string& jev,
                        const std::string& home = "");

Trouble noSpace(const std::string& jev);
Trouble offline(const std::string& jev);
Trouble blocked(const std::string& jev);
Trouble inTheWay(const std::string& jev);
Trouble incomplete(const std::string& jev);
std::string sizeWords(std::int64_t bytes);
// The last marker line's marker ("JEV_NATIVE_PORT_TAKEN" of "JEV_NATIVE_PORT_TAKEN: ...").
std::optional<std::string> marker(const std::string& output);
// A settings file under a home folder named in a message, with the user folder shown as "~". `home` is the
// operator's home folder (it may lie anywhere), also shortened; so is root's "/root".
std::optional<std::string> settingsFile(const std::string& message, const std::string& home = "");
// True when the lower-cased text contains any of the (lower-case) phrases.
bool containsAnyPhrase(const std::string& text, const std::vector<std::string>& phrases);

}  // namespace jev::SetupTroubleWords
