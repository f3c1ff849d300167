// The tray item: a StatusNotifierItem through libayatana-appindicator3. The menu is a GtkMenu rebuilt from the
// menu model (exported over D-Bus as a dbusmenu); the glyph is drawn with cairo into a small PNG, one file per
// look, drawn once and then only named (hosts take icons by name, and a breathing glyph is a cycle of a few such
// files). Without a tray host (stock GNOME) nothing shows and hostAvailable() says so.
//
// libayatana-appindicator3 (with dbusmenu and the indicator libraries it brings) is loaded when the item is first
// made, not when the program starts: a start that shows no tray item (set-up, a desktop without a tray host that
// never gets one) does not pay for loading them. Only its header is included here; the build does not link it.
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <cmath>
#include <cstdio>
#include <set>

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/tray_glyph.h"
#include "platform/lazy_library.h"
#include "platform/log.h"

namespace jev {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// The freedesktop icon for each of the application's symbol names that the menu uses.
const char* themeIconFor(const std::string& symbol) {
    static const std::map<std::string, const char*> kIcons = {
        {"arrow.right.circle", "go-next-symbolic"},
        {"arrow.triangle.2.circlepath", "view-refresh-symbolic"},
        {"bubble.left", "mail-send-symbolic"},
        {"bubble.left.and.text.bubble.right", "user-available-symbolic"},
        {"checklist", "view-list-symbolic"},
        {"clock", "document-open-recent-symbolic"},
        {"exclamationmark.circle", "dialog-warning-symbolic"},
        {"externaldrive.badge.timemachine", "drive-harddisk-symbolic"},
        {"gearshape", "preferences-system-symbolic"},
        {"gearshape.2", "emblem-system-symbolic"},
        {"hourglass", "preferences-system-time-symbolic"},
        {"moon.stars", "weather-clear-night-symbolic"},
        {"moon.zzz", "weather-clear-night-symbolic"},
        {"pause.circle", "media-playback-pause-symbolic"},
        {"play.circle", "media-playback-start-symbolic"},
        {"play.fill", "media-playback-start-symbolic"},
        {"point.3.connected.trianglepath.dotted", "network-workgroup-symbolic"},
        {"power", "system-shutdown-symbolic"},
        {"questionmark.circle", "dialog-question-symbolic"},
        {"safari", "web-browser-symbolic"},
        {"sparkles", "starred-symbolic"},
        {"square.stack.3d.up", "view-paged-symbolic"},
        {"tag", "bookmark-new-symbolic"},
        {"trash", "user-trash-symbolic"},
        {"waveform.path.ecg", "utilities-system-monitor-symbolic"},
    };
    auto it = kIcons.find(symbol);
    return it == kIcons.end() ? nullptr : it->second;
}

// The calls of libayatana-appindicator3 the tray item makes, found in the library when the item is first made.
struct Indicators {
    AppIndicator* (*create)(const gchar*, const gchar*, AppIndicatorCategory) = nullptr;
    void (*setStatus)(AppIndicator*, AppIndicatorStatus) = nullptr;
    void (*setTitle)(AppIndicator*, const gchar*) = nullptr;
    void (*setIconThemePath)(AppIndicator*, const gchar*) = nullptr;
    void (*setIconFull)(AppIndicator*, const gchar*, const gchar*) = nullptr;
    void (*setMenu)(AppIndicator*, GtkMenu*) = nullptr;
    bool usable = false;
};

// Loaded once per process, on the main thread; logged once when it cannot be.
const Indicators& indicators() {
    static const Indicators loaded = [] {
        Indicators i;
        LazyLibrary library("libayatana-appindicator3.so.1", "[platform] the tray item cannot be made");
        library.find(i.create, "app_indicator_new");
        library.find(i.setStatus, "app_indicator_set_status");
        library.find(i.setTitle, "app_indicator_set_title");
        library.find(i.setIconThemePath, "app_indicator_set_icon_theme_path");
        library.find(i.setIconFull, "app_indicator_set_icon_full");
        library.find(i.setMenu, "app_indicator_set_menu");
        i.usable = library.whyNot().empty();
        return i;
    }();
    return loaded;
}

class GtkTrayImpl final : public Tray {
public:
    explicit GtkTrayImpl(std::shared_ptr<GtkContext> context) : context_(std::move(context)) {
        iconDir_ = std::filesystem::path(g_get_user_cache_dir()) / "jevdomo" / "tray";
        watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                  +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
                                      static_cast<GtkTrayImpl*>(self)->setHost(true);
                                  },
                                  +[](GDBusConnection*, const gchar*, gpointer self) {
                                      static_cast<GtkTrayImpl*>(self)->setHost(false);
                                  },
                                  this, nullptr);
    }
    ~GtkTrayImpl() override {
        g_bus_unwatch_name(watch_);
        if (watchedRoot_) {
            g_signal_handlers_disconnect_by_data(watchedRoot_, this);
            g_object_unref(watchedRoot_);
        }
        if (indicator_) {
            g_signal_handlers_disconnect_by_data(indicator_, this);
            indicators().setStatus(indicator_, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator_);
        }
        if (menuWidget_) {
            g_signal_handlers_disconnect_by_data(menuWidget_, this);
            gtk_widget_destroy(menuWidget_);
            g_object_unref(menuWidget_);
        }
    }

    bool hostAvailable() const override { return host_; }
    void onHostAvailableChanged(std::function<void(bool)> handler) override { hostChanged_ = std::move(handler); }

    void show() override {
        ensureIndicator();
        shown_ = true;
        if (indicator_) indicators().setStatus(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }
    void remove() override {
        shown_ = false;
        if (indicator_) indicators().setStatus(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    }
    bool isShown() const override { return shown_; }

    void setIcon(const TrayIconState& state) override {
        icon_ = state;
        if (indicator_) applyIcon();
    }
    bool reducedMotion() const override {
        gboolean animations = TRUE;
        if (GtkSettings* settings = gtk_settings_get_default())
            g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
        return !animations;
    }
    void setTitle(const std::string& title) override {
        title_ = title;
        if (indicator_) indicators().setTitle(indicator_, title.c_str());
    }

    void setMenu(const MenuModel& menu) override {
        menu_ = menu;
        rebuildMenu();
    }
    const MenuModel& menu() const override { return menu_; }

    void setItemTitle(const std::string& id, const std::string& title) override {
        MenuItem* row = menu_.find(id);
        if (!row) return;
        row->title = title;
        if (GtkWidget* w = widgetFor(id); w && GTK_IS_MENU_ITEM(w)) gtk_menu_item_set_label(GTK_MENU_ITEM(w), labelOf(*row).c_str());
    }
    void setItemHidden(const std::string& id, bool hidden) override {
        MenuItem* row = menu_.find(id);
        if (!row) return;
        row->hidden = hidden;
        if (GtkWidget* w = widgetFor(id)) gtk_widget_set_visible(w, !hidden);
    }
    void setItemChecked(const std::string& id, bool checked) override {
        MenuItem* row = menu_.find(id);
        if (!row) return;
        row->checked = checked;
        GtkWidget* w = widgetFor(id);
        if (w && GTK_IS_CHECK_MENU_ITEM(w)) {
            quiet_ = true;  // a change made by the application is not the operator's choice
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked);
            quiet_ = false;
        }
    }
    void setItemEnabled(const std::string& id, bool enabled) override {
        MenuItem* row = menu_.find(id);
        if (!row) return;
        row->enabled = enabled;
        if (GtkWidget* w = widgetFor(id)) gtk_widget_set_sensitive(w, enabled);
    }

    void onActivate(std::function<void(const MenuActivation&)> handler) override { activate_ = std::move(handler); }
    void onMenuWillOpen(std::function<void(const MenuOpenInfo&)> handler) override { willOpen_ = std::move(handler); }
    void onMenuDidClose(std::function<void()> handler) override { didClose_ = std::move(handler); }

    void setHost(bool available) {
        if (available == host_) return;
        host_ = available;
        context_->trayHost = available;
        context_->applyTaskbarHint();
        if (hostChanged_) hostChanged_(available);
    }

private:
    // Trays show no badges.
    static std::string labelOf(const MenuItem& row) { return row.textLabel(); }

    GtkWidget* widgetFor(const std::string& id) const {
        auto it = widgets_.find(id);
        return it == widgets_.end() ? nullptr : it->second;
    }

    void ensureIndicator() {
        if (indicator_) return;
        const Indicators& ai = indicators();
        if (!ai.usable) return;
        std::error_code ec;
        std::filesystem::create_directories(iconDir_, ec);
        const std::string icon = drawIcon();
        indicator_ = ai.create(context_->config.applicationId.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!indicator_) return;
        ai.setIconThemePath(indicator_, iconDir_.c_str());
        ai.setIconFull(indicator_, icon.c_str(), title_.c_str());
        if (!title_.empty()) ai.setTitle(indicator_, title_.c_str());
        g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
            static_cast<GtkTrayImpl*>(self)->setHost(connected);
        }), this);
        if (!menuWidget_) rebuildMenu();
        ai.setMenu(indicator_, GTK_MENU(menuWidget_));
        watchMenuOpening();
    }

    void applyIcon() {
        const std::string icon = drawIcon();
        indicators().setIconFull(indicator_, icon.c_str(), title_.c_str());
    }

    // The icon's name; its file is drawn the first time the look is asked for.
    std::string drawIcon() {
        const std::string name = trayGlyphName(icon_);
        drawOnce(name, [this](const std::filesystem::path& file) { return writeTrayGlyphPng(icon_, file); });
        return name;
    }

    // Draws an icon file the first time its name is asked for; false when it could not be written.
    bool drawOnce(const std::string& name, const std::function<bool(const std::filesystem::path&)>& draw) {
        if (drawn_.count(name)) return true;
        std::error_code ec;
        std::filesystem::create_directories(iconDir_, ec);
        if (!draw(iconDir_ / (name + ".png"))) return false;
        drawn_.insert(name);
        return true;
    }

    void rebuildMenu() {
        widgets_.clear();
        GtkWidget* menu = gtk_menu_new();
        g_object_ref_sink(menu);
        fill(GTK_MENU_SHELL(menu), menu_.items);
        gtk_widget_show(menu);
        if (indicator_) indicators().setMenu(indicator_, GTK_MENU(menu));
        if (menuWidget_) {
            g_signal_handlers_disconnect_by_data(menuWidget_, this);
            gtk_widget_destroy(menuWidget_);
            g_object_unref(menuWidget_);
        }
        menuWidget_ = menu;
        watchMenuOpening();
    }

    // A tray host opens the menu over D-Bus (dbusmenu's AboutToShow and the "opened" / "closed" events of the
    // root), not through the GtkMenu, which is never mapped: the root of the exported menu says when.
    void watchMenuOpening() {
        if (!indicator_) return;
        DbusmenuServer* server = nullptr;
        g_object_get(indicator_, "dbus-menu-server", &server, nullptr);
        if (!server) return;
        DbusmenuMenuitem* root = nullptr;
        g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
        if (root && root != watchedRoot_) {
            if (watchedRoot_) g_signal_handlers_disconnect_by_data(watchedRoot_, this);
            g_clear_object(&watchedRoot_);
            // A plain cast: the checked one would call into dbusmenu, which this program does not link.
            watchedRoot_ = static_cast<DbusmenuMenuitem*>(g_object_ref(root));
            g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                             G_CALLBACK(+[](DbusmenuMenuitem*, gpointer self) -> gboolean {
                                 static_cast<GtkTrayImpl*>(self)->opening();
                                 return FALSE;
                             }),
                             this);
            g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_EVENT,
                             G_CALLBACK(+[](DbusmenuMenuitem*, gchar* name, GVariant*, guint, gpointer self) -> gboolean {
                                 auto* tray = static_cast<GtkTrayImpl*>(self);
                                 if (g_strcmp0(name, "opened") == 0) tray->opening();
                                 if (g_strcmp0(name, "closed") == 0) tray->closing();
                                 return FALSE;
                             }),
                             this);
        }
        if (root) g_object_unref(root);
        g_object_unref(server);
    }

    // Hosts send AboutToShow and then "opened": one opening is reported until the menu closes.
    void opening() {
        if (open_) return;
        open_ = true;
        if (!willOpen_) return;
        MenuOpenInfo info;
        GdkDisplay* display = gdk_display_get_default();
        if (GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr) {
            const guint state = gdk_keymap_get_modifier_state(keymap);
            if (state & GDK_SHIFT_MASK) info.modifiers |= keymod::shift;
            if (state & GDK_CONTROL_MASK) info.modifiers |= keymod::control;
            if (state & GDK_MOD1_MASK) info.modifiers |= keymod::alt;
            if (state & GDK_SUPER_MASK) info.modifiers |= keymod::super;
        }
        willOpen_(info);
    }
    void closing() {
        if (!open_) return;
        open_ = false;
        if (didClose_) didClose_();
    }

    void fill(GtkMenuShell* shell, const std::vector<MenuItem>& rows) {
        for (const MenuItem& row : rows) {
            GtkWidget* item = nullptr;
            if (row.separator) {
                item = gtk_separator_menu_item_new();
            } else if (row.checked) {
                item = gtk_check_menu_item_new_with_label(labelOf(row).c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *row.checked);
            } else if (GtkWidget* image = imageFor(row.icon)) {
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                // The one menu item that carries an image; the tray's exported menu passes it on to the host.
                item = gtk_image_menu_item_new_with_label(labelOf(row).c_str());
                gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), image);
                gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
                G_GNUC_END_IGNORE_DEPRECATIONS
            } else {
                item = gtk_menu_item_new_with_label(labelOf(row).c_str());
            }
            gtk_widget_set_sensitive(item, row.enabled);
            if (!row.submenu.empty()) {
                GtkWidget* sub = gtk_menu_new();
                fill(GTK_MENU_SHELL(sub), row.submenu);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
            } else if (!row.separator) {
                g_object_set_data_full(G_OBJECT(item), "jev-row", g_strdup(row.id.c_str()), g_free);
                g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                    static_cast<GtkTrayImpl*>(self)->chosen(static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "jev-row")));
                }), this);
            }
            if (!row.id.empty()) widgets_[row.id] = item;
            gtk_menu_shell_append(shell, item);
            gtk_widget_set_visible(item, !row.hidden);
        }
    }

    // A row's image: a drawn status mark, or the theme's icon for the symbol (none when there is no match;
    // theme icons keep the theme's colour, so a tint is not shown).
    GtkWidget* imageFor(const MenuIcon& icon) {
        if (icon.mark) {
            const std::string name = "jev-mark-" + std::to_string(int(*icon.mark)) + "-" +
                                     (icon.tint.size() == 7 ? icon.tint.substr(1) : std::string("label"));
            const StatusMark mark = *icon.mark;
            if (!drawOnce(name, [&](const std::filesystem::path& file) { return writeMenuMarkPng(mark, icon.tint, file); }))
                return nullptr;
            return gtk_image_new_from_file((iconDir_ / (name + ".png")).c_str());
        }
        const char* themed = themeIconFor(icon.symbol);
        return themed ? gtk_image_new_from_icon_name(themed, GTK_ICON_SIZE_MENU) : nullptr;
    }

    void chosen(const std::string& id) {
        if (quiet_) return;
        const MenuItem* row = menu_.find(id);
        // GTK flips a check row as it is chosen; the mark shows only what the application sets.
        if (row && row->checked) {
            if (GtkWidget* w = widgetFor(id); w && GTK_IS_CHECK_MENU_ITEM(w)) {
                quiet_ = true;
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), *row->checked);
                quiet_ = false;
            }
        }
        if (!row || !row->enabled || row->hidden || row->action.empty() || !activate_) return;
        activate_(MenuActivation{row->id, row->action, row->argument});
    }

    std::shared_ptr<GtkContext> context_;
    std::filesystem::path iconDir_;
    guint watch_ = 0;
    bool host_ = false;
    bool shown_ = false;
    bool quiet_ = false;
    bool open_ = false;
    AppIndicator* indicator_ = nullptr;
    DbusmenuMenuitem* watchedRoot_ = nullptr;
    std::set<std::string> drawn_;
    GtkWidget* menuWidget_ = nullptr;
    std::map<std::string, GtkWidget*> widgets_;
    TrayIconState icon_;
    std::string title_;
    MenuModel menu_;
    std::function<void(bool)> hostChanged_;
    std::function<void(const MenuActivation&)> activate_;
    std::function<void(const MenuOpenInfo&)> willOpen_;
    std::function<void()> didClose_;
};

}  // namespace

std::unique_ptr<Tray> makeGtkTray(std::shared_ptr<GtkContext> context) {
    return std::make_unique<GtkTrayImpl>(std::move(context));
}

}  // namespace jev
