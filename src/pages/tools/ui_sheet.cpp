// jev-ui-sheet <resources folder> <output .cpp>: writes the source of jev::runtime::uiStyleSheet(), the application's
// two style sheets (the design tokens and the bundle's components.css) as the runtime's web UI embeds them, so that
// the runtime's pages draw in the application's look from the one definition of it. Run by the build.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pages/design_tokens.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: jev-ui-sheet <resources folder> <output .cpp>\n");
        return 2;
    }
    const std::filesystem::path resources = argv[1];
    if (!std::filesystem::is_regular_file(resources / "components.css")) {
        std::fprintf(stderr, "jev-ui-sheet: %s holds no components.css\n", resources.c_str());
        return 1;
    }
    const std::string sheets = jev::DesignTokens::styleElement() + jev::ComponentSheet::styleElement(resources);
    const std::string end = ")JEVSHEET\"";
    if (sheets.find(end) != std::string::npos) {
        std::fprintf(stderr, "jev-ui-sheet: the sheets hold the literal's end marker\n");
        return 1;
    }
    std::ofstream out(argv[2], std::ios::trunc);
    out << "// Written by the build (jev-ui-sheet) from the application's design tokens and components.css.\n"
           "#include \"ui_sheet.h\"\n\nnamespace jev::runtime {\n\nconst char* uiStyleSheet() {\n    return R\"JEVSHEET("
        << sheets << end << ";\n}\n\n}  // namespace jev::runtime\n";
    return out.good() ? 0 : 1;
}
