#include "pages/design_tokens.h"

#include "app/log.h"
#include "app/files.h"
#include "app/text.h"

namespace jev {

// The rules live in the bundle's "components.css": every colour, size, radius and duration there comes from the
// token sheet, so a page that holds both sheets gets one look; the base rules are scoped to the page root class
// ".jev". A bundle without the file (or with one that is not UTF-8) logs one line and gets an empty sheet, so
// every page still renders, unstyled.
std::string ComponentSheet::styleElement(const std::filesystem::path& resourcesDir) {
    auto css = readFile(resourcesDir / "components.css");
    if (!css || !isValidUtf8(*css)) {
        logLine("[resources] missing bundled resource components.css; the app bundle is incomplete");
        css = "";
    }
    return "<style>" + *css + "</style>";
}

}  // namespace jev
