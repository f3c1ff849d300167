#pragma once
// What connecting a tool will change, shown before the operator connects it: per tool a fixed list of the files
// (as "~/" paths of this computer, or where CODEX_HOME puts Codex's files) and a sentence on each, and the view
// that pages/surface_changes_page draws.
#include <string>
#include <vector>

#include "app/features/surface_changes_view.h"

namespace jev::SurfaceChanges {

using Row = SurfaceChangeRow;

// The rows of one surface, with "{name}" in paths as the slug of the assistant's name and "{jev}" in sentences as
// the name ("Jev" when blank). The Claude app's row only when `claudeDesktop`. Unknown ids give no rows.
std::vector<Row> rows(const std::string& surface, const std::string& assistantName, bool claudeDesktop);

// The view for the given available surfaces, in order: a group for each that has rows (Claude Code's titled for
// the whole family, "Claude").
SurfaceChangesView view(const std::vector<std::string>& availableSurfaces, const std::string& assistantName,
                        bool claudeDesktop);

}  // namespace jev::SurfaceChanges
