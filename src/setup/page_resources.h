#pragma once
// A set-up page's resource read from the bundle, and its placeholders filled, each everywhere it occurs, in the
// order given.
#include <string>
#include <utility>
#include <vector>

#include "app/paths.h"
#include "pages/page_assembly.h"

namespace jev::setup_pages {

inline std::string resource(const std::string& name) { return PageAssembly::bundledText(resourcesDir(), name, "html"); }

inline void fill(std::string& text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [token, value] : values) PageAssembly::replaceAll(text, token, value);
}

}  // namespace jev::setup_pages
