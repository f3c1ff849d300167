#pragma once
// The cards of the set-up scan's options (a history source or an AI tool), their information sentences, the grouped
// source cards, the inventory rows, and the detecting page that lists what the scan found before anything is chosen.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/features/page_models.h"
#include "app/features/setup_api.h"

namespace jev::Pages {

// What a card needs beyond its option.
struct OptionCardContext {
    std::string jev;                            // the assistant's name as given; "Jev" when blank
    bool onboardingComplete = false;
    std::optional<bool> personaChoice{};
    std::optional<bool> telepathyDraft{};       // unknown until the runtime's answer about it arrives
};

struct OptionCardTemplates {
    std::string surfaceOption;    // the "surface-option" resource
    std::string telepathyOption;  // the "telepathy-option" resource
};
OptionCardTemplates bundledOptionCardTemplates();

// The public page where each tool can be had, by surface id; a registry tool's is its homepage. Every address is an
// https constant with no quote, apostrophe, angle bracket, ampersand or backslash: it goes into the card as written.
const std::map<std::string, std::string>& toolDownloadLinks();
std::optional<std::string> toolDownloadLink(const std::string& surface);

// What connecting a tool writes ("surfaces") or where a history source is read from ("imports"); none when there is
// no sentence for the id. The name is put in as given (the card escapes the whole line).
std::optional<std::string> optionInfo(const SourceOption& option, const std::string& group, const std::string& jev);

// One card: the "Get it" card for a tool that is missing and has a download page, else the tickable card.
std::string optionCard(const SourceOption& option, const std::string& group, const OptionCardContext& context,
                       const OptionCardTemplates& templates);
// Each option's card in order, joined by line feeds; "Nothing found yet." for none.
std::string optionCards(const std::vector<SourceOption>& options, const std::string& group,
                        const OptionCardContext& context, const OptionCardTemplates& templates);
// The sources page's two groups: the coding tools' histories, then the notes vault; an empty group draws nothing.
std::string sourceGroupsHTML(const std::vector<SourceOption>& sources, const OptionCardContext& context,
                             const OptionCardTemplates& templates);
// One inventory row of kind "Source" or "Tool".
std::string scanRow(const SourceOption& option, const std::string& kind);

// ---- The detecting page ----
struct DetectingView {
    std::string jev;
    bool ready = false;  // the local runtime holds a key and nothing is busy
    std::vector<SourceOption> sources{};
    std::vector<SourceOption> surfaces{};
};
SetupShellPage detectingPage(const DetectingView& view, const std::string& permissionNotice);
// With the bundle's "permission-notice".
SetupShellPage detectingPage(const DetectingView& view);

}  // namespace jev::Pages
