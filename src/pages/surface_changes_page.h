#pragma once
// The page fragment that shows, tool by tool, what connecting it changes (a SurfaceChangesView), from the three
// templates "surface-changes-row", "-group" and the whole. Every text of the view is escaped; the tools' marks are
// markup.
#include <functional>
#include <string>

#include "app/features/surface_changes_view.h"

namespace jev::Pages {

struct SurfaceChangesTemplates {
    std::string row;
    std::string group;
    std::string whole;
};
// The bundle's three templates.
SurfaceChangesTemplates bundledSurfaceChangesTemplates();

// "" when the view has no groups. `logo` answers a tool's SVG mark (none: the tools' own marks).
std::string surfaceChanges(const SurfaceChangesView& view, const SurfaceChangesTemplates& templates,
                           const std::function<std::string(const std::string&)>& logo = {});

}  // namespace jev::Pages
