// The tray item: a StatusNotifierItem through libayatana-appindicator3. The menu is a GtkMenu rebuilt from the
// menu model; the glyph is drawn with cairo into a small PNG (one file per look, so hosts that cache icons by
// name still change). Without a tray host (stock GNOME) nothing shows and hostAvailable() says so.
#include <libayatana-appindicator/app-indicator.h>

#include <cmath>
#include <cstdio>

#include "platform/gtk/gtk_backend.h"
#include "platform/log.h"

namespace jev {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

struct Rgb {
    double r, g, b;
};

Rgb parseColour(const std::string& hex, Rgb fallback) {
    unsigned v = 0;
    if (hex.size() == 7 && hex[0] == '#' && std::sscanf(hex.c_str() + 1, "%6x", &v) == 1)
        return Rgb{((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0};
    return fallback;
}

Rgb markColour(const std::optional<StatusMark>& mark) {
    if (!mark) return {0.6, 0.6, 0.6};
    switch (*mark) {
        case StatusMark::fine: return {0.30, 0.69, 0.31};
        case StatusMark::working: return {0.25, 0.52, 0.96};
        case StatusMark::dreaming: return {0.58, 0.46, 0.80};
        case StatusMark::attention: return {0.96, 0.62, 0.04};
        case StatusMark::stopped: return {0.62, 0.62, 0.62};
    }
    return {0.6, 0.6, 0.6};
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
        if (indicator_) {
            g_signal_handlers_disconnect_by_data(indicator_, this);
            app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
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
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }
    void remove() override {
        shown_ = false;
        if (indicator_) app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    }
    bool isShown() const override { return shown_; }

    void setIcon(const TrayIconState& state) override {
        icon_ = state;
        if (indicator_) applyIcon();
    }
    void setTitle(const std::string& title) override {
        title_ = title;
        if (indicator_) app_indicator_set_title(indicator_, title.c_str());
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
    static std::string labelOf(const MenuItem& row) {
        // Trays show no badges: the badge follows the title.
        return row.badge.empty() ? row.title : row.title + " " + row.badge;
    }

    GtkWidget* widgetFor(const std::string& id) const {
        auto it = widgets_.find(id);
        return it == widgets_.end() ? nullptr : it->second;
    }

    void ensureIndicator() {
        if (indicator_) return;
        std::error_code ec;
        std::filesystem::create_directories(iconDir_, ec);
        const std::string icon = drawIcon();
        indicator_ = app_indicator_new(context_->config.applicationId.c_str(), icon.c_str(),
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_icon_theme_path(indicator_, iconDir_.c_str());
        app_indicator_set_icon_full(indicator_, icon.c_str(), title_.c_str());
        if (!title_.empty()) app_indicator_set_title(indicator_, title_.c_str());
        g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
            static_cast<GtkTrayImpl*>(self)->setHost(connected);
        }), this);
        if (!menuWidget_) rebuildMenu();
        app_indicator_set_menu(indicator_, GTK_MENU(menuWidget_));
    }

    void applyIcon() {
        const std::string icon = drawIcon();
        app_indicator_set_icon_full(indicator_, icon.c_str(), title_.c_str());
    }

    // A 22x22 glyph: a ring of the mark's colour (fading with the breath), the badge dot, the pause bars.
    std::string drawIcon() {
        char name[96];
        const Rgb mark = markColour(icon_.mark);
        std::snprintf(name, sizeof name, "jev-tray-%d-%s-%d-%d", icon_.mark ? int(*icon_.mark) : -1,
                      icon_.colour.empty() ? "none" : icon_.colour.c_str() + 1, icon_.capturePaused ? 1 : 0,
                      int(std::lround((icon_.breathing ? icon_.opacity : 1.0) * 10)));
        const auto file = iconDir_ / (std::string(name) + ".png");
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) return name;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 22, 22);
        cairo_t* cr = cairo_create(surface);
        const double alpha = icon_.breathing ? std::clamp(icon_.opacity, 0.2, 1.0) : 1.0;
        cairo_set_source_rgba(cr, mark.r, mark.g, mark.b, alpha);
        cairo_set_line_width(cr, 3);
        cairo_arc(cr, 11, 11, 7, 0, 2 * G_PI);
        cairo_stroke(cr);
        cairo_arc(cr, 11, 11, 2.5, 0, 2 * G_PI);
        cairo_fill(cr);
        if (!icon_.colour.empty()) {
            const Rgb badge = parseColour(icon_.colour, mark);
            cairo_set_source_rgb(cr, badge.r, badge.g, badge.b);
            cairo_arc(cr, 17.5, 4.5, 3.5, 0, 2 * G_PI);
            cairo_fill(cr);
        }
        if (icon_.capturePaused) {
            cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
            cairo_rectangle(cr, 14, 14, 2.5, 7);
            cairo_rectangle(cr, 18.5, 14, 2.5, 7);
            cairo_fill(cr);
        }
        cairo_destroy(cr);
        cairo_surface_write_to_png(surface, file.c_str());
        cairo_surface_destroy(surface);
        return name;
    }

    void rebuildMenu() {
        widgets_.clear();
        GtkWidget* menu = gtk_menu_new();
        g_object_ref_sink(menu);
        fill(GTK_MENU_SHELL(menu), menu_.items);
        g_signal_connect(menu, "show", G_CALLBACK(+[](GtkWidget*, gpointer self) {
            auto* tray = static_cast<GtkTrayImpl*>(self);
            if (!tray->willOpen_) return;
            MenuOpenInfo info;
            GdkDisplay* display = gdk_display_get_default();
            if (GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr) {
                const guint state = gdk_keymap_get_modifier_state(keymap);
                if (state & GDK_SHIFT_MASK) info.modifiers |= keymod::shift;
                if (state & GDK_CONTROL_MASK) info.modifiers |= keymod::control;
                if (state & GDK_MOD1_MASK) info.modifiers |= keymod::alt;
                if (state & GDK_SUPER_MASK) info.modifiers |= keymod::super;
            }
            tray->willOpen_(info);
        }), this);
        g_signal_connect(menu, "hide", G_CALLBACK(+[](GtkWidget*, gpointer self) {
            auto* tray = static_cast<GtkTrayImpl*>(self);
            if (tray->didClose_) tray->didClose_();
        }), this);
        gtk_widget_show(menu);
        if (indicator_) app_indicator_set_menu(indicator_, GTK_MENU(menu));
        if (menuWidget_) {
            g_signal_handlers_disconnect_by_data(menuWidget_, this);
            gtk_widget_destroy(menuWidget_);
            g_object_unref(menuWidget_);
        }
        menuWidget_ = menu;
    }

    void fill(GtkMenuShell* shell, const std::vector<MenuItem>& rows) {
        for (const MenuItem& row : rows) {
            GtkWidget* item = nullptr;
            if (row.separator) {
                item = gtk_separator_menu_item_new();
            } else if (row.checked) {
                item = gtk_check_menu_item_new_with_label(labelOf(row).c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *row.checked);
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

    void chosen(const std::string& id) {
        if (quiet_) return;
        const MenuItem* row = menu_.find(id);
        if (!row || !row->enabled || row->hidden || row->action.empty() || !activate_) return;
        activate_(MenuActivation{row->id, row->action, row->argument});
    }

    std::shared_ptr<GtkContext> context_;
    std::filesystem::path iconDir_;
    guint watch_ = 0;
    bool host_ = false;
    bool shown_ = false;
    bool quiet_ = false;
    AppIndicator* indicator_ = nullptr;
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
