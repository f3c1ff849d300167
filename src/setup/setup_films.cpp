/*
 * Decides where each set-up film or poster plays from and in which order tools are offered for
 * launch. filmSource makes the choice between the shipped copy and the web address, and its answer
 * is a plain string whose prefix is the only record of that choice. streamed reads the prefix
 * back, and the Local-only rule and the how-to block's opening state both rest on it.
 */
#include "setup/setup_films.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "app/paths.h"
#include "app/settings.h"


namespace jev::SetupFilms {

namespace {
constexpr const char* kShippedPrefix = "films/";
}  // namespace

FilmPlaces filmPlaces(bool localOnly) { return {resourcesDir(), "https://" + productSiteHost() + "/media/", localOnly}; }

// The disk is asked on each call. With the error_code overload, an unreadable folder counts as not
// shipped instead of throwing.
std::string filmSource(const FilmPlaces& places, const std::string& bundled, const std::string& hosted) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(places.resourcesDir / "films" / bundled, ec)) return kShippedPrefix + bundled;
    return places.mediaBase + hosted;
}

// Only a match at position 0 counts as shipped, so an address that has "films/" further along is
// still streamed.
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
    // dump() throws when a string is not valid UTF-8; the page then gets an empty object it can
    // still parse.
    try {
        return films.dump();
    } catch (const std::exception&) {
        return "{}";
    }
}

std::string howToFilmOpening(const std::string& film) { return streamed(film) ? "waiting" : "film"; }

std::optional<Pages::HowToFilm> howToFilm(const FilmPlaces& places, bool persona) {
    const std::string film = persona ? filmSource(places, "howto-jev.mp4", "how-to/walkthrough.mp4")
                                     : filmSource(places, "howto-memory.mp4", "how-to/walkthrough-memory.mp4");
    if (streamed(film) && places.localOnly) return std::nullopt;
    return Pages::HowToFilm{howToFilmOpening(film), film,
                            filmSource(places, "howto-poster.jpg", "how-to/walkthrough-poster.jpg")};
}

// Recent ids that are not connected, and repeats, are dropped: connected {a, b, c} with recent {b,
// x, b} gives {b, a, c}.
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

}  // namespace jev::SetupFilms
