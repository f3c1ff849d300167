#include "pages/setup/setup_page_text.h"

#include "app/assistant_name.h"
#include "app/paths.h"
#include "pages/page_assembly.h"

namespace jev::Pages {

std::string setupResource(const std::string& name) { return PageAssembly::bundledText(resourcesDir(), name, "html"); }

void fill(std::string& text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [token, value] : values) PageAssembly::replaceAll(text, token, value);
}

std::string shownName(const std::string& name) { return effectiveJevName(name); }

std::string scriptEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '<': out += "\\u003C"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace jev::Pages
