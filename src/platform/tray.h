#pragma once
// The tray item (StatusNotifierItem through libayatana-appindicator3 in the gtk backend) and its menu.
//
// Threads: every call on the main thread; every callback on the main thread.
//
// Not on Linux: tooltips, badges, left-click activation (the item only opens its menu), the item's screen
// frame, smooth animation (each icon change is a file swap: keep breathing slow), and on Wayland the
// modifier and key state when the menu opens. Stock GNOME has no tray host at all: hostAvailable() says so.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/menu_model.h"

namespace jev {

// What the glyph shows; the backend draws it.
struct TrayIconState {
    std::optional<StatusMark> mark;
    std::string colour;          // "#rrggbb" of the badge; empty: none
    bool capturePaused = false;  // the pause badge
    bool breathing = false;      // the mark breathes: no mark badge (the fade itself is in opacity)
    double opacity = 1.0;        // of the constellation, 0..1
    bool operator==(const TrayIconState&) const = default;
};

// The keyboard state when the menu opens, where the platform tells (X11).
struct MenuOpenInfo {
    std::uint32_t modifiers = 0;          // keymod masks
    std::vector<std::uint32_t> keysDown;  // lower-case keyvals held down
    bool isKeyDown(std::uint32_t keyval) const {
        for (auto k : keysDown)
            if (k == keyval) return true;
        return false;
    }
};

class Tray {
public:
    virtual ~Tray() = default;

    // Whether a tray host (StatusNotifierWatcher) is there to show the item.
    virtual bool hostAvailable() const = 0;
    virtual void onHostAvailableChanged(std::function<void(bool available)> handler) = 0;

    // Makes the item (once) and shows it / takes it away. The menu and icon are kept across.
    virtual void show() = 0;
    virtual void remove() = 0;
    virtual bool isShown() const = 0;

    // The glyph drawn for the state (the gtk backend draws each look once into an icon file and reuses it).
    virtual void setIcon(const TrayIconState& state) = 0;
    // The desktop asks for reduced motion (GTK's gtk-enable-animations off): the glyph does not breathe.
    virtual bool reducedMotion() const { return false; }
    // The item's title (hosts show it as an accessible name, some beside the icon).
    virtual void setTitle(const std::string& title) = 0;

    // Replaces the whole menu.
    virtual void setMenu(const MenuModel& menu) = 0;
    virtual const MenuModel& menu() const = 0;
    // In-place changes of one row of the current menu; an unknown id changes nothing.
    virtual void setItemTitle(const std::string& id, const std::string& title) = 0;
    virtual void setItemHidden(const std::string& id, bool hidden) = 0;
    virtual void setItemChecked(const std::string& id, bool checked) = 0;
    virtual void setItemEnabled(const std::string& id, bool enabled) = 0;

    // A row was chosen.
    virtual void onActivate(std::function<void(const MenuActivation&)> handler) = 0;
    // The menu is about to open / has closed (not every host reports these).
    virtual void onMenuWillOpen(std::function<void(const MenuOpenInfo&)> handler) = 0;
    virtual void onMenuDidClose(std::function<void()> handler) = 0;
};

}  // namespace jev
