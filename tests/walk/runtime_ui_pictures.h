#pragma once
// Every view of the runtime's web UI, opened in the program's own window the way the application opens it (the
// compact window's switch, the full UI's settings location and its navigation), once each at the full window's
// size and at the compact window's; each is pictured into <build>/test-output/runtime-ui/.
#include <string>
#include <vector>

#include "walk_app.h"

namespace jev::test {

struct ViewLook {
    std::string picture;              // the file's name
    std::string view;                 // the view asked for
    bool settled = false;             // the view showed and nothing on it was still loading
    std::vector<std::string> errors;  // what the page's own scripts threw or logged as errors
};

// Runs on the main loop of `w`, whose main window shows the runtime's UI.
std::vector<ViewLook> pictureRuntimeViews(WalkApp& w);

}  // namespace jev::test
