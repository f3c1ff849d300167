#pragma once
// The web UI's pages on the API port, static files of the folder "ui" beside the server (ui_files.h): "/ui/" is
// the one page of the compact views (with a "compact" query item, shown in the application's lantern chrome) and
// of the full UI, "/ui/static/dreaming.html" the dreaming screen, and "/ui/static/<file>" what they load. A page
// is served signed in to a caller with a live session cookie or the .env's UI token as the "uit" query item;
// anyone else gets the page's own sign-in (401). A signed-in page counts as a live session of the web UI. The
// views' data is answered to the same sign-in (ui_memory_routes.h) or through the application's bridge.
#include <filesystem>
#include <vector>

#include "routes.h"

namespace httplib {
struct Request;
}

namespace jev::runtime {

// Whether a request comes from a signed-in page: a live session cookie, or the UI token as "uit".
bool uiSignedIn(const httplib::Request& req, Auth& auth);

void addUiRoutes(std::vector<Api::Route>& routes, Auth& auth, Store& store, const std::filesystem::path& folder);

}  // namespace jev::runtime
