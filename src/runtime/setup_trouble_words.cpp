/*
 * Turns script output, error texts and measured facts about disk space and network into fixed,
 * plain-language troubles, each with a kind, a title, an explanation and what to do next. Script
 * output is judged by its last JEV_ marker first, then by known phrases, and then gets a general
 * answer. Errors from connecting a tool go through an ordered list of phrase groups in which the
 * first match wins. The page code turns the resulting moves into labels and links. Nothing here
 * keeps state between calls apart from constants and compiled patterns, so the same input gives
 * the same words.
 */
#include "runtime/setup_trouble_words.h"

#include <cctype>

#include <regex>

#include "app/platform_words.h"
#include "app/settings.h"
#include "app/text.h"

namespace jev::SetupTroubleWords {

namespace {

using PlatformWords::kThisComputer;
using PlatformWords::kThisComputerAtStart;

const std::string kDownloadSize = "about 220 MB";
// This wording goes with the 2'000'000'000 byte limit in preflight; change the two together or the
// page will name a different need from the one that is checked.
const std::string kSpaceNeeded = "about 2 GB";
const std::string kWriteToUsStep =
    "If it stops again, press Write to us. It opens an email to us with the details below already in it, so you "
    "do not need to read them.";
// Shared by offline and preflight, so the advice reads the same before a download and after a
// failed one.
const std::string kOnlineCheckStep = "Check that Wi-Fi is on and that a web page opens in your browser.";
const std::string kFreeSpaceStep =
    "Empty " + PlatformWords::kTrash + ", or move some large files off " + kThisComputer + ".";

// Matching below is done on lowered text, so the phrases compared with it have to be written in
// lower case.
std::string lower(const std::string& text) { return toLowerUnicode(text); }

// rfind with position 0 can match only at the very start, so the rest of a long text is not
// searched.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The order of the moves matters: the trouble page makes the first one its main button and puts
// the others in a row beneath the steps.
Trouble downloadStalled(const std::string& jev) {
    return {"download-stalled", "The download kept stopping.",
            jev + " tried three times to download the part of itself that runs on " + kThisComputer + ", " +
                kDownloadSize +
                ", and each time the connection was too slow or went quiet.",
            {"Move closer to your Wi-Fi, or switch to a faster connection if you have one.", "Then press Try again."},
            {Move::tryAgain, Move::wifi, Move::writeToUs}};
}

Trouble downloadFailed(const std::string& jev) {
    return {"download-failed", "The download did not finish.",
            jev + " could not finish downloading the part of itself that runs on " + kThisComputer + ", " +
                kDownloadSize + ".",
            {"Check that " + kThisComputer + " is online: a web page should open in your browser.",
             "Then press Try again."},
            {Move::tryAgain, Move::wifi, Move::writeToUs}};
}

// Has no Wi-Fi move, unlike the stalled and failed downloads: the connection worked here, and the
// advice is to use another network.
Trouble downloadDamaged(const std::string& jev) {
    return {"download-damaged", "The download arrived damaged.",
            "What arrived was not what " + jev + " expected, so " + jev + " threw it away. Nothing was installed.",
            {"This is usually a network that changes downloads on their way, such as a work network or a filter. "
             "Use another network if you can.",
             "Then press Try again. " + jev + " downloads it afresh."},
            {Move::tryAgain, Move::writeToUs}};
}

// Offers no retry, since the same build would meet the same processor again. With a single move
// the page shows its main button and no row of extra ones.
Trouble wrongProcessor(const std::string& jev) {
    return {"wrong-mac", jev + " is not ready for this kind of computer yet.",
            "This version of " + jev + " has no build for the processor in " + kThisComputer +
                ". Nothing you can change here will fix that.",
            {"Press Write to us, and we will tell you as soon as a version for " + kThisComputer + " is ready."},
            {Move::writeToUs}};
}

Trouble memoryStore(const std::string& jev) {
    return {"memory-store", jev + " could not open the place it keeps your memories.",
            "The part of " + jev + " that stores memories did not start, so " + jev + " cannot start either.",
            {"Restart " + kThisComputer + ", open " + jev + " again, and press Try again.", kWriteToUsStep},
            {Move::tryAgain, Move::writeToUs}};
}

// The flag changes the kind as well as the words, so code that looks at the kind sees
// update-stopped or setup-stopped. The sentence part becomes "updating itself" or "setting itself
// up".
Trouble stopped(const std::string& jev, bool updating) {
    const std::string doing = updating ? "updating" + std::string(" itself") : "setting" + std::string(" itself") + " up";
    return {updating ? "update-stopped" : "setup-stopped",
            updating ? "The update could not finish." : "Setup could not finish.",
            jev + " stopped part way through " + doing + ". This is often something that passes.",
            {"Press Try again. " + jev + " carries on from what it has already done.", kWriteToUsStep},
            {Move::tryAgain, Move::writeToUs}};
}

// Text without the phrase comes back whole. The search is case-sensitive, unlike the phrase
// matching in containsAnyPhrase, so the phrase must be spelled exactly as the message has it.
std::string cutBefore(const std::string& text, const std::string& what) {
    auto at = text.find(what);
    return at == std::string::npos ? text : text.substr(0, at);
}

}  // namespace

// There is no default case, so compilers that check enum switches can point out a new Move left
// out here. The return after the switch covers a value outside the enumerators.
std::string rawValue(Move move) {
    switch (move) {
        case Move::tryAgain: return "tryAgain";
        case Move::checkAgain: return "checkAgain";
        case Move::wifi: return "wifi";
        case Move::storage: return "storage";
        case Move::privacy: return "privacy";
        case Move::site: return "site";
        case Move::writeToUs: return "writeToUs";
    }
    return "";
}

std::string label(Move move) {
    switch (move) {
        case Move::tryAgain: return "Try again";
        case Move::checkAgain: return "Check again";
        case Move::wifi: return "Open Wi-Fi settings";
        case Move::storage: return "Open Storage settings";
        case Move::privacy: return "Open privacy settings";
        case Move::site: return std::string("Open ") + productSiteHost();
        case Move::writeToUs: return "Write to us";
    }
    return "";
}

// The retry moves have no link of their own because the target depends on what failed;
// troubleMoveLink puts the caller's link in before asking here. Code that calls this directly must
// handle the empty string.
std::string pageLink(Move move) {
    switch (move) {
        case Move::tryAgain:
        case Move::checkAgain: return "";
        case Move::wifi: return "jevdomo://trouble-wifi";
        case Move::storage: return "jevdomo://trouble-storage";
        case Move::privacy: return "jevdomo://trouble-privacy";
        case Move::site: return "jevdomo://site";
        case Move::writeToUs: return "jevdomo://trouble-write";
    }
    return "";
}

// Differs from pageLink in that it never returns an empty string: any move other than privacy and
// site, the retry moves included, gets the link for writing.
std::string toolRowLink(Move move) {
    if (move == Move::privacy) return "jevdomo://trouble-privacy";
    if (move == Move::site) return "jevdomo://site";
    return "jevdomo://trouble-write";
}

// Only the text is lowered, so a phrase with a capital letter would never match. Phrases match
// anywhere, even inside a word: "permission" finds "Permissions". An empty list gives false.
bool containsAnyPhrase(const std::string& text, const std::vector<std::string>& phrases) {
    const std::string l = lower(text);
    for (const auto& phrase : phrases)
        if (l.find(phrase) != std::string::npos) return true;
    return false;
}

// Finds the name of the last marker in the output, so a later report replaces an earlier one. With
// "JEV_A: x" on one line and "JEV_B: y" on the next, the answer is JEV_B. Output without a marker
// gives nullopt.
std::optional<std::string> marker(const std::string& output) {
    // Lines end at any newline character.
    static const std::regex newline("\r\n|[\n\r\v\f]|\xC2\x85|\xE2\x80\xA8|\xE2\x80\xA9");
    // Index -1 asks the iterator for the text between the matches, which is the lines themselves.
    // The pattern lists the carriage return and line feed pair first, so that pair counts as one
    // break.
    std::vector<std::string> lines(std::sregex_token_iterator(output.begin(), output.end(), newline, -1),
                                   std::sregex_token_iterator());
    // The lookahead requires a colon right after the name but keeps it out of the result, so
    // callers can compare the bare name. Only capital letters and underscores may follow the
    // prefix; a digit before the colon prevents a match.
    static const std::regex pattern("^JEV_[A-Z_]+(?=:)");
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        // The pattern is tied to the start of the line, so an indented marker is found only
        // because the blanks are trimmed first.
        const std::string line = trimSpacesAndTabs(*it);
        std::smatch m;
        if (std::regex_search(line, m, pattern)) return m.str(0);
    }
    return std::nullopt;
}

// Picks the earliest path under a home folder out of an error message and shortens it with "~".
// For "Could not read /home/ann/.tool/a.json because it is empty" the result is "~/.tool/a.json".
// The result is text for people, not a path to open. A message without such a path gives nullopt.
std::optional<std::string> settingsFile(const std::string& message, const std::string& home) {
    // Home folders: /Users/<name> on the platform these messages were first written for, /home/<name> and /root
    // here, and the operator's own home wherever it lies.
    static const std::regex path("(/Users|/home)/[^/\n]+/.+?(?= because |\\. Jev left|: |$)");
    // Covers just the home folder itself, so replacing it leaves the rest of the path, with its
    // leading slash, after the "~".
    static const std::regex userFolder("^(/Users|/home)/[^/]+");
    // Trailing slashes go because the search adds its own: "/srv/ann/" would otherwise be looked
    // for with two. The size test leaves a lone "/" in place.
    std::string trimmedHome = home;
    while (trimmedHome.size() > 1 && trimmedHome.back() == '/') trimmedHome.pop_back();
    std::optional<std::string> found;
    // Holds where the best path so far begins, and npos means none yet. It must change together
    // with found, since underFolder compares positions to decide which path wins.
    std::size_t at = std::string::npos;
    std::smatch m;
    if (std::regex_search(message, m, path)) {
        at = static_cast<std::size_t>(m.position(0));
        found = std::regex_replace(m.str(0), userFolder, "~", std::regex_constants::format_first_only);
    }
    // The operator's home, then root's, each when it comes earlier in the message than what was found.
    auto underFolder = [&](const std::string& folder) {
        // An empty home or a bare "/" is no usable folder; the search would then stop at any
        // slash, or at any double one.
        if (folder.size() < 2) return;
        // The folder begins a path: it does not continue one ("/tmp/root/..." is not root's home).
        std::size_t start = message.find(folder + "/");
        // Looks at the character before each hit and moves on if it could belong to a longer path.
        // Testing start > 0 first keeps the index in range when the message opens with the folder.
        while (start != std::string::npos && start > 0 &&
               (std::isalnum(static_cast<unsigned char>(message[start - 1])) ||
                std::string("/._-~").find(message[start - 1]) != std::string::npos))
            start = message.find(folder + "/", start + 1);
        // On equal positions the earlier result stays. With the home "/home/ann", the general
        // pattern has already found and shortened the same path, so this search changes nothing.
        if (start == std::string::npos || (at != std::string::npos && start >= at)) return;
        // The extra 1 steps over the slash, which is put back in the "~/" below.
        const std::string rest = message.substr(start + folder.size() + 1);
        static const std::regex tail("^.+?(?= because |\\. Jev left|: |$)");
        std::smatch t;
        // A folder with nothing usable after its slash leaves both at and found as they were.
        if (!std::regex_search(rest, t, tail)) return;
        at = start;
        found = "~/" + t.str(0);
    };
    underFolder(trimmedHome);
    // The test avoids a second, identical search when the operator is root.
    if (trimmedHome != "/root") underFolder("/root");
    return found;
}

// Uses decimal units and cuts off instead of rounding. 999'999'999 bytes give "999 MB";
// 1'250'000'000 give 12 tenths and so "1.2 GB"; 2'000'000'000 give 20 tenths and "2 GB", with no
// ".0". A negative count is treated as 0 and gives "0 MB".
std::string sizeWords(std::int64_t bytes) {
    if (bytes < 0) bytes = 0;
    if (bytes <= 999'999'999) return std::to_string(bytes / 1'000'000) + " MB";
    const std::int64_t tenths = bytes / 100'000'000;
    std::string words = std::to_string(tenths / 10);
    if (tenths % 10 != 0) words += "." + std::to_string(tenths % 10);
    return words + " GB";
}

// For a set-up that has already run out of room; preflight words the same kind differently, with
// the free space measured and Check again in place of Try again.
Trouble noSpace(const std::string& jev) {
    return {"no-space", kThisComputerAtStart + " needs more free space.",
            jev + " needs " + kSpaceNeeded + " free to set itself up, and there was not enough room.",
            {kFreeSpaceStep, "Then press Try again."},
            {Move::tryAgain, Move::storage}};
}

Trouble offline(const std::string& jev) {
    return {"download-offline", jev + " could not reach the internet.",
            jev + " needs to download the part of itself that runs on " + kThisComputer + ", " + kDownloadSize +
                ", and " + kThisComputer + " does not seem to be online.",
            {kOnlineCheckStep, "Then press Try again."},
            {Move::tryAgain, Move::wifi}};
}

// Kept apart from offline because the advice differs: here the computer has a connection and the
// network refused the download.
Trouble blocked(const std::string& jev) {
    return {"download-blocked", "Something on this network blocked the download.",
            kThisComputerAtStart + " is online, but the download of the part of " + jev + " that runs here, " +
                kDownloadSize +
                ", was turned away.",
            {"The usual reasons are a work network, a VPN, or a Wi-Fi that wants you to sign in first. Sign in, "
             "switch the VPN off, or use another network.",
             "Then press Try again."},
            {Move::tryAgain, Move::wifi, Move::writeToUs}};
}

Trouble inTheWay(const std::string& jev) {
    return {"in-the-way", "Another app is in " + jev + "'s way.",
            "Something else on " + kThisComputer + " is using a connection " + jev + " needs, so " + jev +
                " could not start.",
            {"This is usually another copy of Jev that is still running. Quit it from its icon in " +
                 PlatformWords::kTray + ".",
             "If you cannot find it, restart " + kThisComputer + " and open " + jev + " again.", "Then press Try again."},
            {Move::tryAgain, Move::writeToUs}};
}

// Puts the site ahead of Try again, so the main button leads to a fresh copy; repeating the step
// with the same incomplete copy would not bring the part back.
Trouble incomplete(const std::string& jev) {
    return {"app-incomplete", "This copy of " + jev + " is missing a part.",
            "Part of the app did not arrive with it, so " + jev + " cannot start. A fresh copy fixes this.",
            {std::string("Download Jev again from ") + productSiteHost() + " and put it in place of this copy.",
             "Open the new copy. It carries on from here."},
            {Move::site, Move::tryAgain, Move::writeToUs}};
}

// A known marker decides before any free text is looked at. An unknown one falls through to the
// phrases and then to stopped, so a new marker in the script still gives an answer. Nullopt is
// returned only for the markers the caller deals with, and each caller needs a plan for it.
std::optional<Trouble> installTrouble(const std::string& output, const std::string& jev, bool updating) {
    const std::optional<std::string> found = marker(output);
    const std::string l = lower(output);
    if (found) {
        const std::string& m = *found;
        // The first two tests are on prefixes, so new markers in those families are passed back
        // without a change here; the third is one exact name.
        if (startsWith(m, "JEV_MIGRATE_") || startsWith(m, "JEV_DOCKER_") || m == "JEV_NATIVE_MIGRATION_NEEDED")
            return std::nullopt;  // the caller handles these itself
        if (m == "JEV_NATIVE_PACK_DOWNLOAD_OFFLINE") return offline(jev);
        if (m == "JEV_NATIVE_PACK_DOWNLOAD_STALLED") return downloadStalled(jev);
        if (m == "JEV_NATIVE_PACK_DOWNLOAD_REFUSED") return blocked(jev);
        if (m == "JEV_NATIVE_PACK_DOWNLOAD_NO_SPACE") return noSpace(jev);
        if (m == "JEV_NATIVE_PACK_DOWNLOAD_FAILED" || m == "JEV_NATIVE_PACK_UNAVAILABLE") return downloadFailed(jev);
        if (m == "JEV_NATIVE_PACK_CHECKSUM_MISMATCH" || m == "JEV_NATIVE_PACK_INVALID") return downloadDamaged(jev);
        if (m == "JEV_NATIVE_PACK_WRONG_ARCH") return wrongProcessor(jev);
        if (m == "JEV_NATIVE_PORT_TAKEN") return inTheWay(jev);
        if (m == "JEV_NATIVE_PG_START_FAILED") return memoryStore(jev);
        if (m == "JEV_NATIVE_MCP_MISSING" || m == "JEV_NATIVE_MCP_STDIO_MISSING") return incomplete(jev);
    }
    // Reached when there is no marker or an unknown one. Space is tested before the address, so
    // output with both phrases is reported as lack of space.
    if (l.find("no space left on device") != std::string::npos) return noSpace(jev);
    if (l.find("address already in use") != std::string::npos) return inTheWay(jev);
    return stopped(jev, updating);
}

// An empty optional means that the fact is not known, and an unknown fact does not stop set-up.
// Space is checked first, so a computer that is both full and offline hears about space now and
// about the network at the next check.
std::optional<Trouble> preflight(const std::string& jev, std::optional<std::int64_t> free, std::optional<bool> online) {
    // Exactly 2'000'000'000 bytes pass. One byte less fails and is shown as "1.9 GB", because
    // sizeWords cuts off; the page therefore cannot say that 2 GB are free while asking for 2 GB.
    if (free && *free < 2'000'000'000) {
        return Trouble{"no-space", kThisComputerAtStart + " needs more free space first.",
                       jev + " needs " + kSpaceNeeded + " free to set itself up. " + kThisComputerAtStart + " has " +
                           sizeWords(*free) + " free.",
                       {kFreeSpaceStep, "Then press Check again."},
                       {Move::checkAgain, Move::storage}};
    }
    // The first test is for a known value and the second for its content; without the star, a
    // known false would count as present and be missed.
    if (online && !*online) {
        return Trouble{"download-offline", kThisComputerAtStart + " is not online.",
                       jev + " downloads the part of itself that runs on " + kThisComputer + ", " + kDownloadSize +
                           ", so it needs the internet for the next few minutes.",
                       {kOnlineCheckStep, "Then press Check again."},
                       {Move::checkAgain, Move::wifi}};
    }
    return std::nullopt;
}

// An error that mentions space, in any case, gets the words for a full disk; any other error, an
// empty one included, gets the general unpacking advice.
Trouble unpack(const std::string& error, const std::string& jev) {
    if (lower(error).find("space") != std::string::npos) return noSpace(jev);
    return {"unpack-failed", jev + " could not unpack itself on " + kThisComputer + ".",
            jev + " copies part of itself onto " + kThisComputer + " before it can start, and the copy did not finish.",
            {"Press Try again.", "If it stops again, restart " + kThisComputer + ", open " + jev + " and try once more.",
             "If that does not help, press Write to us. It opens an email to us with the details below already in "
             "it, so you do not need to read them."},
            {Move::tryAgain, Move::writeToUs}};
}

// Separates a runtime that stopped answering from one that answered but failed to save. Only
// connection phrases lead to jev-quiet, so an empty or unfamiliar error says that the setup was
// not saved.
Trouble firstSetupTrouble(const std::string& error, const std::string& jev) {
    if (containsAnyPhrase(error, {"could not connect", "timed out", "connection was lost", "connection refused",
                                  "cannot connect", "not connected to the internet"})) {
        return {"jev-quiet", jev + " stopped answering.",
                jev + " started, then went quiet while it was saving your name and settings.",
                {"Press Try again. " + jev + " starts whatever has stopped and carries on.", kWriteToUsStep},
                {Move::tryAgain, Move::writeToUs}};
    }
    return {"setup-not-saved", jev + " could not save your setup.",
            jev + " is running, but something went wrong while it was saving your name and settings.",
            {"Press Try again.", kWriteToUsStep},
            {Move::tryAgain, Move::writeToUs}};
}

// For a script that gave no usable reason, as when retriedInstallFinished gets nullopt from
// installTrouble.
Trouble noAnswer(const std::string& jev) {
    return {"no-answer", jev + " has not started yet.",
            "Setup finished its own work, but several minutes later " + jev + " has still not answered.",
            {"Press Try again. " + jev + " starts whatever did not start, and keeps what it has already set up.",
             "If it still does not answer, restart " + kThisComputer + " and open " + jev + " again.", kWriteToUsStep},
            {Move::tryAgain, Move::writeToUs}};
}

// Sorts a tool's error by phrase groups, from top to bottom, and the first match decides, so
// moving a group can change the answer for a message that fits two. A message with both
// "permission" and "no such file" is reported as access-refused. The last return catches
// everything else, an empty message included.
ToolTrouble toolTrouble(const std::string& tool, const std::string& raw, const std::string& jev,
                        const std::string& home) {
    // The follow-up sentences are cut off so that their words cannot choose the answer. With "HTTP
    // 401 The local rollback also needs attention: permission denied" only "HTTP 401" is left,
    // which gives key-refused and not access-refused.
    std::string cleaned = cutBefore(raw, " The local rollback also needs attention");
    cleaned = cutBefore(cleaned, " Jev could not revoke the replacement key");
    // Searches raw because the cut above has already removed this phrase from cleaned. The note
    // starts with a space so that it can be added straight after a finished sentence.
    const std::string rollbackNote =
        raw.find("rollback also needs attention") != std::string::npos
            ? " " + jev + " also could not put " + tool + "'s settings back the way they were, and trying again "
              "writes them afresh."
            : "";
    // Taken from the cleaned text too, so a path named only in the rollback part is not shown as
    // the damaged file.
    const std::optional<std::string> file = settingsFile(cleaned, home);
    const std::string fileNote = file ? " (" + *file + ")" : "";
    auto has = [&](const std::vector<std::string>& phrases) { return containsAnyPhrase(cleaned, phrases); };

    if (has({"mcp add failed", "could not replace its existing", "cannot find the entry", "nothing was registered"}))
        return {"tool-said-no", tool + " did not accept the connection." + rollbackNote,
                "Open " + tool + " once so that it can finish its own setup, quit it, then press Try again.",
                std::nullopt};
    if (has({"permission", "operation not permitted"}))
        // No settings pane grants this on Linux, so the row offers no button: the file itself must change.
        return {"access-refused",
                PlatformWords::kFilePermissionsAtStart + " did not let " + jev + " change " + tool + "'s settings." +
                    rollbackNote,
                "Check that " + tool + "'s settings file belongs to you and that you can change it, then press Try "
                "again.",
                std::nullopt};
    // The kinds tool-open and did-not-stick both ask for the tool to be quit, but this one is for
    // messages that point to the tool overwriting the change.
    if (has({"did not persist", "close claude code", "after switching off"}))
        return {"tool-open", tool + " was open, and it wrote over the change before the change could stick." + rollbackNote,
                "Quit " + tool + " completely, then press Try again.", std::nullopt};
    if (has({"already has an mcp server named", "already has another connection named"}))
        return {"name-taken",
                tool + " already has a connection with this Jev's name, and it belongs to something else." + rollbackNote,
                "Remove that other connection in " + tool + " and press Try again. Or continue for now, give this Jev "
                "a different name in Settings, and connect " + tool + " from there.",
                std::nullopt};
    // This answer leaves out rollbackNote, since it tells the reader that the file was left as it
    // was. It is also the only one to name the file, when settingsFile found one.
    if (has({"malformed", "not utf-8", "is not an object", "json file is empty", "markers are incomplete",
             "managed block is incomplete", "not an array of hook groups", "end marker precedes", "cannot safely"}))
        return {"settings-damaged",
                tool + "'s settings file" + fileNote + " has something in it that " + jev + " cannot read safely, so " +
                    jev + " left the file exactly as it was.",
                "If you have edited that file yourself, undo your last change and press Try again. If you have not, "
                "continue for now and press Write to us, and we will sort it out with you.",
                Move::writeToUs};
    if (has({"bundled hook", "cannot resolve", "cannot locate", "has no mcp config"}))
        return {"app-incomplete", "This copy of " + jev + " is missing a part it needs to connect " + tool + "." + rollbackNote,
                std::string("Download Jev again from ") + productSiteHost() +
                    ", put it in place of this copy, then press Try again.",
                Move::site};
    // Both apostrophes are listed, the curly one as its UTF-8 bytes, because lowering the text
    // does not turn one into the other.
    if (has({"doesn\xE2\x80\x99t exist", "doesn't exist", "no such file", "is not installed", "docker is not available"}))
        return {"tool-missing", jev + " could not find " + tool + " on " + kThisComputer + "." + rollbackNote,
                "Install " + tool + " and open it once, then press Try again. If you do not use " + tool +
                    ", continue without it.",
                std::nullopt};
    if (has({"http 401", "http 403"}))
        return {"key-refused",
                jev + " would not make a key for " + tool + ", because " + jev + "'s own sign-in had run out." + rollbackNote,
                "Press Try again. " + jev + " signs itself in again first.", std::nullopt};
    // "http 5" is a prefix that takes in the whole range of server errors, such as "HTTP 503". The
    // refused sign-ins, 401 and 403, have been answered above.
    if (has({"http 5", "could not connect", "timed out", "connection was lost", "connection refused",
             "returned no token"}))
        return {"jev-quiet", jev + " was not answering when it came to connect " + tool + "." + rollbackNote,
                "Give " + jev + " a minute to finish starting, then press Try again.", std::nullopt};
    if (has({"did not read back", "still missing"}))
        return {"did-not-stick",
                jev + " wrote the connection for " + tool + ", but it was not there when " + jev + " looked again." +
                    rollbackNote,
                "Quit " + tool + " if it is open, then press Try again.", std::nullopt};
    // No group matched, so the words promise no cause and offer a way to go on without the tool.
    return {"not-connected", jev + " could not finish connecting " + tool + "." + rollbackNote,
            "Press Try again. If it still does not connect, continue for now and connect " + tool +
                " later from Settings.",
            std::nullopt};
}

}  // namespace jev::SetupTroubleWords
