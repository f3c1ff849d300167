#pragma once
// What connecting the available tools will change, tool by tool, as the set-up pages show it before the operator
// connects: the files (as "~/" paths of this computer, or where CODEX_HOME puts Codex's files) and a sentence on
// each. Plain texts; pages/surface_changes_page escapes them.
#include <string>
#include <vector>

namespace jev {

struct SurfaceChangeRow {
    std::string path;  // begins with "~/", except a Codex file under CODEX_HOME (its absolute path)
    std::string what;  // one sentence
    bool operator==(const SurfaceChangeRow&) const = default;
};

struct SurfaceChangeGroup {
    std::string surface;  // the tool's id
    std::string title;    // its title on the page
    std::vector<SurfaceChangeRow> rows;
    bool operator==(const SurfaceChangeGroup&) const = default;
};

struct SurfaceChangesView {
    std::string jev;  // the assistant's name ("Jev" when blank)
    std::vector<SurfaceChangeGroup> groups;  // the tools with rows, in the order asked; none: nothing to show
    bool operator==(const SurfaceChangesView&) const = default;
};

}  // namespace jev
