#pragma once
// The places on the set-up road and one page of the set-up shell as a value. Every set-up page is drawn from a
// SetupShellPage by the wizard's loadOnboardingHTML; its steps, labels and shell class come from the page's
// place on the road.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace jev {

// The places on the set-up road, in road order (raw values are the page names the shell class carries).
enum class SetupPage { welcome, identity, install, areas, sources, surfaces, telegram, model, recoveryKey, indexing, ready };

std::string rawValue(SetupPage page);
// None for any text that is not one of the raw values.
std::optional<SetupPage> setupPageFromRaw(const std::string& raw);
// Pages drawn with the five-screen look (" ob5" on the shell class).
bool isFiveScreen(SetupPage page);
// The eight steps of the step strip.
const std::vector<SetupPage>& setupRoad();
// The page's step on the road: areas, surfaces and telegram share the step of sources.
int setupStepIndex(SetupPage page);
// The eight labels of the road; `escapedName` is the assistant's display name, HTML-escaped.
std::vector<std::string> setupStepLabels(const std::string& escapedName);

// The road shown while a backup waits to be restored: its six labels and the step each page id lights.
std::vector<std::string> restoreStepLabels(const std::string& escapedName);
std::optional<int> restoreStepIndex(const std::string& pageID);

// One page of the set-up shell. Texts are HTML that the caller made safe; only `log` is plain text (the shell
// escapes it). An absent primary title or address means no active primary button.
struct SetupShellPage {
    SetupPage page = SetupPage::install;
    std::optional<SetupPage> lights;  // the step to light instead of the page's own
    std::string title;
    std::string eyebrow;
    std::string lead;
    std::string body;
    std::optional<std::string> primaryTitle;
    std::optional<std::string> primaryURL;
    std::optional<std::string> primaryDisabledTitle;
    std::optional<std::string> backURL;
    std::string backTitle = "Back";
    bool backIsButton = false;
    std::optional<bool> glyph;  // none: only on the welcome page
    std::string detail;
    std::string log;
    std::string script;  // the page's script; script tags are taken out
    bool home = false;   // the home form of the shell (the woken ready page)
    // Extra payload entries set over the computed ones: key to JSON text.
    std::map<std::string, std::string> homeFields;
    bool strip = true;  // false for pages off the set-up road
    bool operator==(const SetupShellPage&) const = default;
};

}  // namespace jev
