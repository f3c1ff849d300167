/*
 * Loads a page's HTML resource and substitutes its tokens pair by pair, so a value put in early is
 * searched again for the tokens that follow.
 */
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

}  // namespace jev::Pages
