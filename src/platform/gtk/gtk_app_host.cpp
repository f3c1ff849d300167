// The application: a GtkApplication that is the single instance on the session bus (AppInstance). A second
// launch finds the first instance, hands it "activate" (or "open" with its links) and ends; the first hears a
// reopen request or the links.
#include <iterator>

#include "platform/gtk/gtk_backend.h"
#include "platform/log.h"
#include "platform/main_loop.h"

namespace jev {

namespace {

GtkAppHostImpl* hostOf(gpointer data) { return static_cast<GtkAppHostImpl*>(data); }

// The sizes of the application icon handed to the window manager.
constexpr int kAppIconSizes[] = {16, 24, 32, 48, 64, 128};

bool isEditingAction(const std::string& action) {
    return action == "cut" || action == "copy" || action == "paste" || action == "selectAll";
}

}  // namespace

GtkAppHostImpl::GtkAppHostImpl(std::shared_ptr<GtkContext> context)
    : context_(std::move(context)),
      terminate_([this] { quit(0); }, nullptr),
      instance_(G_APPLICATION(context_->app),
                AppInstance::Events{
                    [this] {
                        if (!onLaunched_) return;
                        auto launched = std::move(onLaunched_);
                        onLaunched_ = nullptr;
                        launched();
                    },
                    [this] {
                        if (reopen_) reopen_();
                    },
                    [this](const std::vector<std::string>& uris) {
                        if (openURLs_) openURLs_(uris);
                    },
                    [this](const std::string& name) {
                        if (action_) action_(name);
                    },
                    [this](QuitReason reason) { requestQuit(reason); }}) {}

GtkAppHostImpl::~GtkAppHostImpl() = default;

int GtkAppHostImpl::run(std::function<void()> onLaunched) {
    if (quit_) return exitStatus_;
    onLaunched_ = std::move(onLaunched);
    const int status = instance_.run(context_->config.openURIs);
    return instance_.primary() ? exitStatus_ : status;
}

void GtkAppHostImpl::quit(int exitStatus) {
    if (quit_) return;
    quit_ = true;
    exitStatus_ = exitStatus;
    instance_.quit();
}

void GtkAppHostImpl::activate(bool) {
    GtkWindow* window = context_->mainWindow;
    if (!window) return;
    // Focus-stealing prevention may turn this into an urgency mark; that is the desktop's call.
    gtk_window_present_with_time(window, gtk_get_current_event_time());
}

bool GtkAppHostImpl::isActive() const {
    for (GtkWindow* w : context_->windows)
        if (gtk_window_is_active(w)) return true;
    return false;
}

void GtkAppHostImpl::requestAttention(bool) {
    // Cleared by the main window when it gains the focus.
    if (context_->mainWindow) gtk_window_set_urgency_hint(context_->mainWindow, TRUE);
}

void GtkAppHostImpl::setAppIcon(const std::optional<std::filesystem::path>& image) {
    if (!image) {
        gtk_window_set_default_icon_name(kAppIconName);
        return;
    }
    // The window manager gets the image at a few sizes up to 128 pixels: loaded at its natural size, a drawing
    // is rendered large and every window hands a window manager that much larger an icon to read and scale.
    GList* icons = nullptr;
    for (int size : kAppIconSizes) {
        GError* error = nullptr;
        GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(image->c_str(), size, size, &error);
        if (!icon) {
            // A file that does not load at one size loads at none.
            logLine(std::string("[platform] the application icon did not load: ") + (error ? error->message : "unknown"));
            if (error) g_error_free(error);
            break;
        }
        icons = g_list_append(icons, icon);
    }
    if (icons && g_list_length(icons) == std::size(kAppIconSizes)) gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

bool GtkAppHostImpl::canLoadImage(const std::filesystem::path& image) const {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(image.c_str(), &error);
    if (error) g_error_free(error);
    if (!pixbuf) return false;
    g_object_unref(pixbuf);
    return true;
}

// No menu bar on Linux: each row becomes an application action ("app.menu-<n>") and its accelerator is bound
// to it, so Ctrl+Q and the zoom keys work in every window. The editing rows stay with the web view's keys.
void GtkAppHostImpl::setMainMenu(const MenuModel& menu) {
    GApplication* app = G_APPLICATION(context_->app);
    for (const auto& name : menuActionNames_) {
        const std::string detailed = "app." + name;
        const char* none[] = {nullptr};
        gtk_application_set_accels_for_action(context_->app, detailed.c_str(), none);
        g_action_map_remove_action(G_ACTION_MAP(app), name.c_str());
    }
    menuActionNames_.clear();
    mainMenu_ = menu;
    int index = 0;
    for (const MenuItem* row : mainMenu_.flatten()) {
        ++index;
        if (row->separator || row->action.empty() || isEditingAction(row->action)) continue;
        const std::string name = "menu-" + std::to_string(index);
        GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
        g_simple_action_set_enabled(action, row->enabled && !row->hidden);
        g_object_set_data_full(G_OBJECT(action), "jev-row", g_strdup(row->id.c_str()), g_free);
        g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
            hostOf(self)->menuActionActivated(static_cast<const char*>(g_object_get_data(G_OBJECT(a), "jev-row")));
        }), this);
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
        g_object_unref(action);
        menuActionNames_.push_back(name);
        if (!row->accelerator.empty()) {
            const std::string detailed = "app." + name;
            const char* accels[] = {row->accelerator.c_str(), nullptr};
            gtk_application_set_accels_for_action(context_->app, detailed.c_str(), accels);
        }
    }
}

void GtkAppHostImpl::menuActionActivated(const std::string& rowId) {
    const MenuItem* row = mainMenu_.find(rowId);
    if (!row || !menuAction_) return;
    menuAction_(MenuActivation{row->id, row->action, row->argument});
}

bool GtkAppHostImpl::activateAccelerator(const std::string& accelerator) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
    if (key == 0) return false;
    gchar* normal = gtk_accelerator_name(key, mods);
    gchar** actions = gtk_application_get_actions_for_accel(context_->app, normal);
    g_free(normal);
    bool any = false;
    for (gchar** a = actions; a && *a; ++a) {
        std::string detailed = *a;
        if (detailed.rfind("app.", 0) != 0) continue;
        const std::string name = detailed.substr(4);
        if (!g_action_group_get_action_enabled(G_ACTION_GROUP(context_->app), name.c_str())) continue;
        g_action_group_activate_action(G_ACTION_GROUP(context_->app), name.c_str(), nullptr);
        any = true;
    }
    g_strfreev(actions);
    return any;
}

}  // namespace jev
