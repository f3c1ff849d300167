#include "ui_routes.h"

#include <httplib.h>

#include <string>

#include "auth.h"
#include "http_common.h"
#include "setup_finish_routes.h"
#include "ui_activity_routes.h"
#include "ui_files.h"
#include "ui_memory_routes.h"

namespace jev::runtime {
namespace {

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

// The page `name` of the folder's pages: to a signed-in caller the page itself, to anyone else the sign-in page
// (401), which signs in and loads the page again.
void sendPage(const fs::path& folder, const std::string& name, const Request& req, Response& res, Auth& auth,
              Store& store) {
    const bool signedIn = uiSignedIn(req, auth);
    const auto page = uiFile(folder / "pages", signedIn ? name : "signin.html");
    if (!page) return sendError(res, 500, "The web UI's files are missing from the runtime's folder.");
    if (signedIn) noteWebPresence(store);
    res.status = signedIn ? 200 : 401;
    // The application purges its web caches before each load; a browser asks again each time too, so that a
    // new runtime's pages are never mixed with an old one's scripts.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(page->body, page->contentType);
}

}  // namespace

bool uiSignedIn(const httplib::Request& req, Auth& auth) {
    if (req.has_header("Cookie") && auth.sessionFromCookieHeader(req.get_header_value("Cookie"))) return true;
    return req.has_param("uit") && auth.isUiToken(req.get_param_value("uit"));
}

void addUiRoutes(std::vector<Api::Route>& routes, Auth& auth, Store& store, const fs::path& folder) {
    routes.push_back({"GET", "/ui/", Api::Access::Open, [&auth, &store, folder](const Request& req, Response& res, const Api::Caller&) {
                          sendPage(folder, "index.html", req, res, auth, store);
                      }});
    // What the pages load: open to anyone (it holds no one's data), from the folder's static files only. The
    // dreaming screen's page shares the address space and is a page like the others.
    routes.push_back({"GET", "/ui/static/*", Api::Access::Open,
                      [&auth, &store, folder](const Request& req, Response& res, const Api::Caller&) {
                          const std::string name = req.path.substr(req.path.rfind('/') + 1);
                          if (name == "dreaming.html") return sendPage(folder, name, req, res, auth, store);
                          const auto file = uiFile(folder / "static", name);
                          if (!file) return sendError(res, 404, "No such file.");
                          res.set_header("Cache-Control", "no-cache");
                          res.set_content(file->body, file->contentType);
                      }});
    addMemoryUiRoutes(routes, auth, store);
    addActivityUiRoutes(routes, auth, store);
}

}  // namespace jev::runtime
