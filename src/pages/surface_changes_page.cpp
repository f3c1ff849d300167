/*
 * Turns a SurfaceChangesView into one HTML fragment by filling templates from the inside out: rows
 * into their group, groups into the whole. The templates come in as an argument, so the assembly
 * itself reads no files, and bundledSurfaceChangesTemplates supplies the usual set.
 */
#include "pages/surface_changes_page.h"

#include "app/escape.h"
#include "app/paths.h"
#include "pages/page_assembly.h"
#include "pages/surface_logos.h"

namespace jev::Pages {

SurfaceChangesTemplates bundledSurfaceChangesTemplates() {
    const auto dir = resourcesDir();
    // The order must match the fields row, group, whole: all three are strings, so a swap would
    // still compile.
    return {PageAssembly::bundledText(dir, "surface-changes-row", "html"),
            PageAssembly::bundledText(dir, "surface-changes-group", "html"),
            PageAssembly::bundledText(dir, "surface-changes", "html")};
}

std::string surfaceChanges(const SurfaceChangesView& view, const SurfaceChangesTemplates& templates,
                           const std::function<std::string(const std::string&)>& logo) {
    // Without groups the outer template is left out too, so no empty frame appears.
    if (view.groups.empty()) return "";
    std::string all;
    for (std::size_t i = 0; i < view.groups.size(); ++i) {
        const SurfaceChangeGroup& g = view.groups[i];
        std::string joined;
        for (const auto& row : g.rows) {
            std::string text = templates.row;
            PageAssembly::replaceAll(text, "__JEV_PATH__", escapeHTML(row.path));
            PageAssembly::replaceAll(text, "__JEV_WHAT__", escapeHTML(row.what));
            joined += text;
        }
        // Filled in this order, so that nothing a value holds is taken for a later placeholder.
        std::string group = templates.group;
        PageAssembly::replaceAll(group, "__JEV_SURFACE_ID__", escapeHTML(g.surface));
        // The mark goes in unescaped because it is SVG markup, so a custom logo function must
        // return well-formed markup. An empty function counts as false and selects the built-in
        // marks.
        PageAssembly::replaceAll(group, "__JEV_SURFACE_LOGO__", logo ? logo(g.surface) : JevSurfaceLogos::svg(g.surface));
        PageAssembly::replaceAll(group, "__JEV_SURFACE_TITLE__", escapeHTML(g.title));
        PageAssembly::replaceAll(group, "__JEV_CHANGES_ROWS__", joined);
        // The newline goes before every group but the first, so two groups give "A\nB".
        all += (i ? "\n" : "") + group;
    }
    std::string out = templates.whole;
    PageAssembly::replaceAll(out, "__JEV_CHANGES_GROUPS__", all);
    PageAssembly::replaceAll(out, "__JEV_NAME__", escapeHTML(view.jev));
    return out;
}

}  // namespace jev::Pages
