// The set-up trouble page's answers that need no state: where a stop of the first set-up is recorded, and the
// support letter with the system's name.
#include "setup/wait_box.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/platform_words.h"
#include "app/redact.h"
#include "app/settings.h"
#include "app/text.h"
#include "app/url_text.h"
#include "reports/redacted_paths.h"

namespace jev {

namespace SetupWait {

namespace {
// Counted in the pieces splitCharacters returns, not in bytes, so the cut falls between pieces.
constexpr std::size_t kLetterTailCharacters = 900;
// The letter's words, as the product writes them. The system line is "Jev <version>, <the system's name>".
constexpr const char* kLetterOpening = "Hi,\n\nJev stopped while I was setting it up, and trying again did not help.\n\n";
constexpr const char* kLetterSystemWord = ", ";
constexpr const char* kLetterSubject = "Jev setup stopped: ";

bool knownKind(const std::string& kind) {
    return std::find(SetupReportFacts::stopKinds.begin(), SetupReportFacts::stopKinds.end(), kind) !=
           SetupReportFacts::stopKinds.end();
}
}  // namespace

// The order of the tests decides the place. A "no-answer" with nothing staged gives "unpack",
// because the staging test comes before the kind tests, and checkFirst outranks them all. An
// unknown kind becomes "other" first, so without those two it falls through to the install stage.
// The index is clamped: -1 reads stage 0 and 7 reads stage 4, so installStages needs at least five
// entries.
SetupReportFacts::Stop stopFor(const std::string& kind, bool checkFirst, bool deployPresent, int installProgressIndex) {
    SetupReportFacts::Stop stop;
    stop.kind = knownKind(kind) ? kind : "other";
    if (checkFirst)
        stop.at = "check";
    else if (stop.kind == "unpack-failed" || !deployPresent)
        stop.at = "unpack";
    else if (stop.kind == "no-answer")
        stop.at = "first-answer";
    else if (stop.kind == "jev-quiet" || stop.kind == "setup-not-saved")
        stop.at = "first-steps";
    else
        stop.at = SetupReportFacts::installStages[static_cast<std::size_t>(std::clamp(installProgressIndex, 0, 4))];
    return stop;
}

// Gives none when the address is blank, so the caller has no letter to offer. An empty kind is
// written as "unknown" in both subject and body.
std::optional<std::string> letterURL(const LetterFacts& facts) {
    const std::string address = trimWhitespaceAndNewlines(facts.supportAddress);
    if (address.empty()) return std::nullopt;
    const std::string kindText = facts.shown.kind.empty() ? "unknown" : facts.shown.kind;
    // What leaves the computer in the letter carries no secret and none of the operator's paths.
    const std::string detail = trimWhitespaceAndNewlines(redactedPaths(redactSecrets(facts.shown.detail)));
    // Redaction has already run on the whole detail; cutting first could leave half a secret that
    // no longer matches. With 1000 characters, from is 100 and the last 900 stay; an empty detail
    // reads "none".
    std::string tail = "none";
    if (!detail.empty()) {
        const auto characters = splitCharacters(detail);
        const std::size_t from = characters.size() > kLetterTailCharacters ? characters.size() - kLetterTailCharacters : 0;
        tail.clear();
        for (std::size_t i = from; i < characters.size(); ++i) tail += characters[i];
    }
    const std::string body = std::string(kLetterOpening) + "What the app says: " + facts.shown.title + "\nKind: " +
                             kindText + "\nJev " + facts.version + kLetterSystemWord + facts.os +
                             "\n\nDetails for support:\n" + tail + "\n";
    // Subject and body are encoded because a raw "&" or line break would break up the link's
    // fields.
    return "mailto:" + percentEncodeKeeping(address, "@.-_+~") + "?subject=" +
           percentEncode(std::string(kLetterSubject) + kindText) + "&body=" + percentEncode(body);
}

std::string supportAddress() {
    const char* set = std::getenv("JEV_DOMO_SUPPORT_EMAIL");
    if (set && !isBlank(set)) return trimWhitespaceAndNewlines(set);
    return "support@" + productSiteHost();
}

// A file that opens but has no usable PRETTY_NAME still ends the search, with the unnamed-system
// word; the next file is tried only when opening fails.
std::string systemName(const std::vector<std::filesystem::path>& releaseFiles) {
    // The first file that exists decides; os-release(5) keeps /usr/lib/os-release as the fallback.
    for (const auto& file : releaseFiles) {
        std::ifstream release(file);
        if (!release) continue;
        std::stringstream text;
        text << release.rdbuf();
        return osPrettyName(text.str()).value_or(PlatformWords::kUnnamedSystem);
    }
    return PlatformWords::kUnnamedSystem;
}

// Takes the first value that is not empty; 12 is the length of "PRETTY_NAME=". One pair of
// matching quotes is removed, so "Debian" in quotes gives Debian, while a lone quote stays because
// the size must be at least 2. An empty pair of quotes is passed over and the search goes on.
std::optional<std::string> osPrettyName(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        std::string value = trimWhitespaceAndNewlines(line.substr(12));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

}  // namespace SetupWait

}  // namespace jev
