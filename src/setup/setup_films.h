#pragma once
// The films of the set-up pages and the tools the ready pages offer to open. A film shipped among the resources
// (their "films" folder) plays from there; any other is streamed from the product web service's media address,
// except in Local-only mode, where it is not offered.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pages/setup/first_light_pages.h"

namespace jev::SetupFilms {

// Where the films come from: the resources folder and the web service's media address ("https://<host>/media/").
struct FilmPlaces {
    std::filesystem::path resourcesDir;
    std::string mediaBase;
    bool localOnly = false;
};

// The places of this computer: the bundle's resources and the product site's media address.
FilmPlaces filmPlaces(bool localOnly);

// "films/<bundled>" when the resources hold that file, else the media address followed by `hosted`.
std::string filmSource(const FilmPlaces& places, const std::string& bundled, const std::string& hosted);
// True for a source that would be streamed.
bool streamed(const std::string& source);

// The six welcome films and posters as a JSON object text ("{}" when it cannot be written). In Local-only mode
// a film that is not shipped gets an empty source.
std::string welcomeFilmsJSON(const FilmPlaces& places);

// How the how-to film's block opens (its __JEV_HOWTO_STATE__): "film" for a shipped film, which plays from this
// computer; "waiting" for a streamed one, whose written stand-in shows until the film has loaded and stays when it
// cannot be loaded (the page decides that from the film's own load events), so the block is never an empty frame.
std::string howToFilmOpening(const std::string& film);

// The how-to film the indexing page shows; it follows the persona choice. None when the film would be streamed
// in Local-only mode.
std::optional<Pages::HowToFilm> howToFilm(const FilmPlaces& places, bool persona);

// The surfaces to offer launch buttons for: the connected ones in the order of `recent` (most recent first),
// the rest after them in their own order.
std::vector<std::string> orderedLaunchSurfaceIDs(const std::vector<std::string>& connected,
                                                 const std::vector<std::string>& recent);

}  // namespace jev::SetupFilms
