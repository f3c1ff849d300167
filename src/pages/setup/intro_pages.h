#pragma once
// The first pages of set-up: the welcome page ("intro"), the introduction, the what-it-is page and the fresh-start
// page after an unfinished set-up.
#include <string>

#include "app/features/page_models.h"

namespace jev::Pages {

struct JevWelcomeView {
    std::string jev;
    bool personaChosen = false;
    std::string filmsJSON = "{}";  // the welcome films as a JSON object text
    bool operator==(const JevWelcomeView&) const = default;
};

struct IntroduceView {
    std::string jev;
    std::string message;  // "" for none
    std::string operatorName;
    std::string jevName;  // the name the operator gave
    std::string adminEmail;
    std::string adminPassword;
    bool passwordHeld = false;  // the runtime holds the password: a mask stands in and the field is read-only
    bool termsChecked = false;
    bool operator==(const IntroduceView&) const = default;
};

struct WelcomeView {
    std::string jev;
    std::string message;  // "" for none
    bool termsChecked = false;
    std::string adminEmail;
    std::string adminPassword;
    bool restorePending = false;
    bool operator==(const WelcomeView&) const = default;
};

struct UnfinishedSetupView {
    std::string jev;
    bool operator==(const UnfinishedSetupView&) const = default;
};

SetupShellPage jevWelcomePage(const JevWelcomeView& view);
SetupShellPage introducePage(const IntroduceView& view);
SetupShellPage welcomePage(const WelcomeView& view);
SetupShellPage unfinishedSetupPage(const UnfinishedSetupView& view);

}  // namespace jev::Pages
