#include "setup/setup_films.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "pages/page_assembly.h"

namespace jev::SetupFilms {

namespace {
constexpr const char* kShippedPrefix = "films/";
}  // namespace

std::string filmSource(const FilmPlaces& places, const std::string& bundled, const std::string& hosted) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(places.resourcesDir / "films" / bundled, ec)) return kShippedPrefix + bundled;
    return places.mediaBase + hosted;
}

bool streamed(const std::string& source) { return source.rfind(kShippedPrefix, 0) != 0; }

std::string welcomeFilmsJSON(const FilmPlaces& places) {
    struct Row {
        const char* key;
        const char* bundled;
        const char* hosted;
    };
    static constexpr std::array<Row, 6> kRows = {{
        {"memory", "welcome-memory.mp4", "welcome/welcome-memory.mp4"},
        {"jev", "welcome-jev.mp4", "welcome/welcome.mp4"},
        {"poster", "welcome-poster.jpg", "welcome/welcome-poster.jpg"},
        {"restoreMemory", "restore-memory.mp4", "welcome/restore-memory.mp4"},
        {"restoreJev", "restore-jev.mp4", "welcome/restore.mp4"},
        {"restorePoster", "restore-poster.jpg", "welcome/restore-poster.jpg"},
    }};
    nlohmann::json films = nlohmann::json::object();
    for (const auto& row : kRows) {
        const std::string source = filmSource(places, row.bundled, row.hosted);
        // Local only: nothing is fetched from beyond this computer, so a film that is not shipped has no source.
        films[row.key] = places.localOnly && streamed(source) ? std::string() : source;
    }
    try {
        return films.dump();
    } catch (const std::exception&) {
        return "{}";
    }
}

std::string howToFilmOpening(const std::string& film) { return streamed(film) ? "waiting" : "film"; }

std::string howToFilmHTML(const FilmPlaces& places, bool persona, const std::string& fragment) {
    const std::string film = persona ? filmSource(places, "howto-jev.mp4", "how-to/walkthrough.mp4")
                                     : filmSource(places, "howto-memory.mp4", "how-to/walkthrough-memory.mp4");
    if (streamed(film) && places.localOnly) return "";
    std::string out = fragment;
    PageAssembly::replaceAll(out, "__JEV_HOWTO_STATE__", howToFilmOpening(film));
    PageAssembly::replaceAll(out, "__JEV_HOWTO_FILM__", film);
    PageAssembly::replaceAll(out, "__JEV_HOWTO_POSTER__",
                             filmSource(places, "howto-poster.jpg", "how-to/walkthrough-poster.jpg"));
    return out;
}

std::vector<std::string> orderedLaunchSurfaceIDs(const std::vector<std::string>& connected,
                                                 const std::vector<std::string>& recent) {
    std::vector<std::string> out;
    for (const auto& id : recent)
        if (std::find(connected.begin(), connected.end(), id) != connected.end() &&
            std::find(out.begin(), out.end(), id) == out.end())
            out.push_back(id);
    for (const auto& id : connected)
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    return out;
}

std::string launchButtonsHTML(const std::vector<std::string>& ids, const std::function<std::string(const std::string&)>& label,
                              const std::function<std::string(const std::string&)>& mark) {
    if (ids.empty()) return "";
    std::string buttons;
    for (const auto& id : ids) {
        const std::string name = escapeHTML(label(id));
        buttons += "<button class=\"launch-btn\" data-surface-id=\"" + id + "\" data-surface=\"" + name +
                   "\"><span class=\"launch-mark\">" + mark(id) + "</span>" + name + "</button>";
    }
    return "  <div class=\"ready-launch\">\n    <span class=\"ready-launch-label\">Open a session with</span>\n"
           "    <div class=\"launch-buttons\">" +
           buttons + "</div>\n  </div>";
}

std::string dreamingPanelHTML(const std::optional<std::string>& importFailedText, bool active,
                              const std::string& displayName) {
    const auto panel = [](const char* accent, const char* state, const std::string& title, const std::string& sub,
                          const char* buttonID, const char* buttonText) {
        return std::string("  <div class=\"jev-card dreaming-panel\" data-accent=\"") + accent + "\">\n" +
               "    <span class=\"jev-dot\" data-state=\"" + state + "\" aria-hidden=\"true\"></span>\n" +
               "    <div class=\"dreaming-copy\">\n" +
               "      <p class=\"dreaming-title\">" + title + "</p>\n" +
               "      <p class=\"dreaming-sub\">" + sub + "</p>\n" +
               "    </div>\n" +
               "    <button class=\"jev-btn primary\" id=\"" + buttonID + "\">" + buttonText + "</button>\n" +
               "  </div>";
    };
    if (importFailedText)
        return panel("amber", "attention", "My first read stopped early",
                     escapeHTML(*importFailedText) + " Nothing is lost; I can pick up where I left off.", "dreamRetryBtn",
                     "Try again");
    if (active)
        return panel("purple", "dreaming", escapeHTML(displayName) + " is dreaming",
                     "Dreaming is how I turn your history into memories. It carries on in the background.",
                     "dreamProgressBtn", "See dream progress");
    return "";
}

}  // namespace jev::SetupFilms
