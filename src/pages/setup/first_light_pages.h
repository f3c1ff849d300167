#pragma once
// The pages at the end of set-up: the indexing page that accompanies the first reading, and the woken home page;
// with their fragments: the how-to film, the "Open a session with" buttons and the dreaming panel.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/features/page_models.h"

namespace jev::Pages {

// The how-to film as the page shows it.
struct HowToFilm {
    std::string opening;  // "film" for a shipped film, "waiting" for a streamed one (its written stand-in shows first)
    std::string film;
    std::string poster;
    bool operator==(const HowToFilm&) const = default;
};

// The dreaming panel: the amber retry card when the first reading failed, else the purple dreaming card while
// active, else nothing.
struct DreamingPanel {
    std::optional<std::string> importFailedText;
    bool active = false;
    bool operator==(const DreamingPanel&) const = default;
};

struct IndexingView {
    std::string jev;
    std::string operatorName;  // as the operator gave it
    DreamingPanel panel;
    std::optional<HowToFilm> film;   // none: left out (a streamed film in Local-only mode)
    std::vector<std::string> launch; // the tools to open a session with, in order
    // Tools that did not connect during set-up (surface id to reason): their notice stands before the body.
    std::map<std::string, std::string> failures;
    bool operator==(const IndexingView&) const = default;
};

struct WokenView {
    std::string jev;
    bool dreaming = false;  // the runtime dreams: the home's mood
    DreamingPanel panel;
    std::vector<std::string> launch;
    bool emptyImports = false;  // set-up brought in no history: its note shows
    // After an update: the version it came back on and the release's first note (both plain); the page then
    // says "Back, on <version>" instead of "Awake".
    std::optional<std::string> backOn;
    std::string note;
    // The sky drawn behind the card, as JSON text ({"nodes", "explicit_edges", "counts"}); "" for none.
    std::string sky;
    std::map<std::string, std::string> failures;  // as on the indexing page
    bool operator==(const WokenView&) const = default;
};

SetupShellPage indexingPage(const IndexingView& view);
SetupShellPage wokenPage(const WokenView& view);

// The how-to film fragment: `fragment` (the "howto-film" resource) filled; "" for none.
std::string howToFilmHTML(const std::optional<HowToFilm>& film, const std::string& fragment);
// The "Open a session with" buttons; "" without surfaces. `label` gives a surface's display name (plain), `mark`
// its SVG (none: the tool registry's names and the tools' own marks).
std::string launchButtonsHTML(const std::vector<std::string>& ids,
                              const std::function<std::string(const std::string&)>& label = {},
                              const std::function<std::string(const std::string&)>& mark = {});
// `displayName` is plain.
std::string dreamingPanelHTML(const DreamingPanel& panel, const std::string& displayName);
// "Hello, <name>." over the waking pages, the name as the operator gave it (escaped); empty without a name.
std::string wakingGreetingHTML(const std::string& operatorName);

}  // namespace jev::Pages
