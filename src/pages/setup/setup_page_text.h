#pragma once
// What every set-up page's drawing shares: its resources read from the bundle and its placeholders filled, each
// everywhere it occurs, in the order given.
#include <string>
#include <utility>
#include <vector>

namespace jev::Pages {

// The "<name>.html" resource of the bundle with the two style sheets filled in.
std::string setupResource(const std::string& name);
void fill(std::string& text, const std::vector<std::pair<std::string, std::string>>& values);
// The assistant's name in the set-up pages: trimmed of white space and line breaks, "Jev" when that leaves nothing.
std::string shownName(const std::string& name);

}  // namespace jev::Pages
