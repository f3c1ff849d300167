#pragma once
// The web UI's pages on the API port: "/ui/" is the compact view (with a "compact" query item, shown in the
// application's lantern chrome) or the full UI, and "/ui/static/dreaming.html" the dreaming screen. A page is
// served signed in to a caller with a live session cookie or the .env's UI token as the "uit" query item;
// anyone else gets the page's own sign-in (401). A signed-in page counts as a live session of the web UI.
// The memories view's data is answered to the same sign-in (ui_memory_routes.h).
#include <vector>

#include "routes.h"

namespace httplib {
struct Request;
}

namespace jev::runtime {

// Whether a request comes from a signed-in page: a live session cookie, or the UI token as "uit".
bool uiSignedIn(const httplib::Request& req, Auth& auth);

void addUiRoutes(std::vector<Api::Route>& routes, Auth& auth, Store& store);

}  // namespace jev::runtime
