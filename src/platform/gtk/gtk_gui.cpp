// Assembles the gtk GUI half of the platform.
#include <cstdlib>

#include "platform/gtk/gtk_backend.h"
#include "platform/log.h"

namespace jev {

namespace {

// A variable set to the empty string counts as unset: DISPLAY="" gives false, just as a missing
// DISPLAY does.
bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

}  // namespace

bool gtkDisplayAvailable() {
    // Leaving before the static below is reached keeps this answer open: a later call with a
    // variable set still tries GTK.
    if (!named("DISPLAY") && !named("WAYLAND_DISPLAY")) return false;
    // GTK is tried once per process and the result kept, so a failed opening stays false on later
    // calls. gtk_init_check reports failure where gtk_init would end the program.
    static const bool opened = gtk_init_check(nullptr, nullptr);
    return opened;
}

PlatformGui makeGtkGui(const GtkGuiConfig& config) {
    auto context = std::make_shared<GtkContext>();
    // Set before loadFrames(), which takes no arguments, so that the frameStore path is already in
    // the context.
    context->config = config;
    context->loadFrames();
    context->app = gtk_application_new(config.applicationId.c_str(), G_APPLICATION_HANDLES_OPEN);
    // The default icon theme belongs to the default screen, so GTK must be initialised by now.
    if (!config.iconFolder.empty()) gtk_icon_theme_prepend_search_path(gtk_icon_theme_get_default(), config.iconFolder.c_str());
    gtk_window_set_default_icon_name(kAppIconName);
    PlatformGui gui;
    gui.host = std::make_unique<GtkAppHostImpl>(context);
    gui.windows = makeGtkWindowSystem(context);
    gui.screens = makeGtkScreens();
    gui.tray = makeGtkTray(context);
    gui.alerts = makeGtkAlerts(context);
    gui.filePanels = makeGtkFilePanels(context);
    gui.clipboard = makeGtkClipboard();
    gui.hotKey = makeGtkHotKey();
    gui.keyCapture = makeGtkKeyCapture(context);
    // Every object holds the context; the application object and the web contexts go with the last of them.
    gui.backendState = context;
    return gui;
}

void gtkSnapshotPNG(WebView& view, const std::filesystem::path& png, std::function<void(bool ok)> done) {
    auto* impl = dynamic_cast<GtkWebViewImpl*>(&view);
    // A view of another backend fails at once: done(false) runs inside this call, not later from
    // the main loop.
    if (!impl) {
        if (done) done(false);
        return;
    }
    impl->snapshotPNG(png, std::move(done));
}

void gtkOnFirstPaint(WebView& view, std::function<void()> handler) {
    // For any other kind of view the handler is dropped and never runs.
    if (auto* impl = dynamic_cast<GtkWebViewImpl*>(&view)) impl->onFirstPaint(std::move(handler));
}

bool gtkActivateAccelerator(AppHost& host, const std::string& accelerator) {
    auto* impl = dynamic_cast<GtkAppHostImpl*>(&host);
    return impl && impl->activateAccelerator(accelerator);
}

bool gtkInTaskBar(MainWindow& window) {
    auto* impl = dynamic_cast<GtkMainWindowImpl*>(&window);
    // False also for a window that is not GTK's, so false alone does not prove the hint is set.
    return impl && !gtk_window_get_skip_taskbar_hint(impl->window());
}

bool gtkDecorated(MainWindow& window) {
    auto* impl = dynamic_cast<GtkMainWindowImpl*>(&window);
    return impl && gtk_window_get_decorated(impl->window());
}

}  // namespace jev
