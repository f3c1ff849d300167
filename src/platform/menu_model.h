#pragma once
// A pure description of a menu, built by the application and shown by a backend: the application's main
// menu (AppHost::setMainMenu) and the tray menu (Tray::setMenu) both use it. Backends never edit the model;
// rows that change in place (a title ticking each second, a check mark) are changed through the owner's
// setItem* calls by id.
#include <optional>
#include <string>
#include <vector>

namespace jev {

// Drawn marks of the status glyph (also used as menu row images).
enum class StatusMark { fine, working, dreaming, attention, stopped };

// A row's image. Nothing set: no image. A symbol name is the application's own name for an icon (the
// backend maps it to a freedesktop icon name, or shows no image when it has none, which is allowed). A mark
// draws that status mark. `tint` is "#rrggbb", or a system colour name ("label", "secondaryLabel",
// "tertiaryLabel", "quaternaryLabel"); empty: the theme's colour.
struct MenuIcon {
    std::string symbol;
    std::optional<StatusMark> mark;
    std::string tint;

    bool empty() const { return symbol.empty() && !mark; }
    bool operator==(const MenuIcon&) const = default;
};

struct MenuItem {
    // Stable row id: activations report it and in-place changes address it. Unique within one model.
    std::string id;
    std::string title;
    // What activating the row asks for; empty for an information line or a row that only opens a submenu.
    // The editing actions "cut", "copy", "paste" and "selectAll" go to the focused widget (the web view)
    // and are never reported to the application.
    std::string action;
    // The value the row carries to its action (a view name, for example); passed back unchanged.
    std::string argument;
    // GTK accelerator syntax: "<Primary>q", "<Control><Alt>space"; empty: none. Shown next to the title in
    // the tray menu (where hosts allow) and bound for the main menu.
    std::string accelerator;
    bool enabled = true;
    bool hidden = false;
    // None: not a check row; true / false: a check row and its state.
    std::optional<bool> checked;
    MenuIcon icon;
    // Not shown on Linux trays (no tooltips there); kept so the model says what the application meant.
    std::string tooltip;
    // A short mark after the title ("Early"); backends without badges show it with textLabel().
    std::string badge;
    bool separator = false;
    // The title of this row's submenu (the main menu's top rows have empty titles and named submenus).
    std::string submenuTitle;
    std::vector<MenuItem> submenu;

    static MenuItem makeSeparator(std::string id = {});
    // The row as one line of text, for menus that show no badges: the title, then the badge in brackets, so that
    // it reads as a mark on the row and not as part of its words ("Pause capture (Early)").
    std::string textLabel() const;
    bool operator==(const MenuItem&) const = default;
};

struct MenuModel {
    std::vector<MenuItem> items;

    // Depth-first search by id through submenus; nullptr when absent.
    const MenuItem* find(const std::string& id) const;
    MenuItem* find(const std::string& id);
    // Every row in display order (depth first), separators included.
    std::vector<const MenuItem*> flatten() const;
    bool operator==(const MenuModel&) const = default;
};

// What a backend reports when a row is chosen (or its accelerator pressed).
struct MenuActivation {
    std::string itemId;
    std::string action;
    std::string argument;
};

}  // namespace jev
