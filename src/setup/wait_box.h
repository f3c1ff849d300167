#pragma once
// The set-up trouble page's answers that need no state: where a stop is recorded, and the support letter.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/setup_facts.h"
#include "app/setup_wait_box.h"

namespace jev::SetupWait {

// Where and as what a trouble of the first set-up is recorded: the kind when known, else "other"; the place
// "check" for pre-install troubles (first move "check again"), "unpack" when unpacking failed or nothing is
// staged, "first-answer" for no answer, "first-steps" for a quiet or unsaved set-up, else the install stage.
SetupReportFacts::Stop stopFor(const std::string& kind, bool checkFirst, bool deployPresent, int installProgressIndex);

// The support letter's address: mailto:<support> with the subject and body of the trouble shown last. The
// detail has its secrets and the operator's paths taken out before its last 900 characters are kept.
struct LetterFacts {
    SetupWaitShown shown{};
    std::string version{};  // the application's version ("?" when unknown)
    std::string os{};       // the operating system's name and version
    std::string supportAddress{};
};
std::optional<std::string> letterURL(const LetterFacts& facts);

// The support e-mail address: JEV_DOMO_SUPPORT_EMAIL when set and not blank, else support@ the product's site.
std::string supportAddress();
// PRETTY_NAME of an os-release file (none when missing).
std::optional<std::string> osPrettyName(const std::string& osReleaseText);
// The system's name for the letter: PRETTY_NAME of the first of `releaseFiles` that can be read, else "Linux".
std::string systemName(const std::vector<std::filesystem::path>& releaseFiles = {"/etc/os-release",
                                                                                 "/usr/lib/os-release"});

}  // namespace jev::SetupWait
