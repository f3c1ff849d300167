// jev-ui-sheet <resources folder> <output folder>: writes what the runtime's web UI takes from the application's own
// look into the folder of its static files: "sheet.css", the design tokens (one :root rule) followed by the
// bundle's components.css, and "logos.js", the tools' marks by surface id. So the runtime's pages draw in the
// application's look from the one definition of it. Run by the build.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "pages/design_tokens.h"
#include "pages/surface_logos.h"

namespace {

// The text between a <style> element's tags.
std::string inside(const std::string& element) {
    const std::string open = "<style>", close = "</style>";
    if (element.rfind(open, 0) != 0 || element.size() < open.size() + close.size()) return element;
    return element.substr(open.size(), element.size() - open.size() - close.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: jev-ui-sheet <resources folder> <output folder>\n");
        return 2;
    }
    const std::filesystem::path resources = argv[1], out = argv[2];
    if (!std::filesystem::is_regular_file(resources / "components.css")) {
        std::fprintf(stderr, "jev-ui-sheet: %s holds no components.css\n", resources.c_str());
        return 1;
    }
    std::ofstream sheet(out / "sheet.css", std::ios::trunc);
    sheet << "/* Written by the build (jev-ui-sheet) from the application's design tokens and components.css. */\n"
          << inside(jev::DesignTokens::styleElement()) << "\n"
          << inside(jev::ComponentSheet::styleElement(resources)) << "\n";
    nlohmann::json logos = nlohmann::json::object();
    for (const auto& [surface, mark] : jev::JevSurfaceLogos::logoFor()) logos[surface] = jev::JevSurfaceLogos::svg(surface);
    logos["fallback"] = jev::JevSurfaceLogos::svg("");
    std::ofstream marks(out / "logos.js", std::ios::trunc);
    marks << "// Written by the build (jev-ui-sheet): the tools' marks, as the application draws them.\n"
             "window.jevLogos = "
          << jev::jsonForScript(logos) << ";\n";
    return sheet.good() && marks.good() ? 0 : 1;
}
