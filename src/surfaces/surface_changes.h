#pragma once
// What connecting a tool will change, shown before the operator connects it: per tool a fixed list of the files
// (as "~/" paths of this computer, or where CODEX_HOME puts Codex's files) and a sentence on each, and the page
// fragment that shows them.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace jev::SurfaceChanges {

struct Row {
    std::string path;  // begins with "~/", except a Codex file under CODEX_HOME (its absolute path)
    std::string what;  // one sentence

    bool operator==(const Row&) const = default;
};

// The rows of one surface, with "{name}" in paths as the slug of the assistant's name and "{jev}" in sentences as
// the name ("Jev" when blank). The Claude app's row only when `claudeDesktop`. Unknown ids give no rows.
std::vector<Row> rows(const std::string& surface, const std::string& assistantName, bool claudeDesktop);

// The page fragment for the given available surfaces, in order, from the three templates ("surface-changes-row",
// "-group" and the whole); "" when none of them has rows. `logo` answers a tool's SVG mark (inserted as markup).
struct Templates {
    std::string row;
    std::string group;
    std::string whole;
};
std::string html(const std::vector<std::string>& availableSurfaces, const std::string& assistantName, bool claudeDesktop,
                 const Templates& templates, const std::function<std::string(const std::string&)>& logo);

}  // namespace jev::SurfaceChanges
