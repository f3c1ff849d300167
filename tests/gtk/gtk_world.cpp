/*
 * Gives the gtk tests a private session bus, an application of their own and a web view whose
 * asynchronous answers can be waited for. gtkTestSetUp comes first, because later bus connections
 * look up the session bus address. GtkWorld then runs a test body inside its application, where a
 * Page records load events and pumps the main loop until an answer arrives.
 */
#include "gtk_world.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "support/session_bus.h"

namespace jev::test {

bool gtkTestSetUp() {
    // The initialiser runs once per process, so repeated calls get the first answer.
    static const bool ready = [] {
        usePrivateSessionBus();
        markMainThread();
        return gtkDisplayAvailable();
    }();
    return ready;
}

std::filesystem::path testOutputDir() {
    const char* build = std::getenv("JEV_TEST_BUILD_DIR");
    std::filesystem::path dir = std::filesystem::path(build && *build ? build : ".") / "test-output" / "gtk";
    std::filesystem::create_directories(dir);
    return dir;
}

GDBusConnection* newBusConnection() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Built from the address, this connection is separate from the shared one g_bus_get_sync hands
    // out; the caller owns the reference.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return connection;
}

FakeTrayHost::FakeTrayHost() : bus_(newBusConnection()) {
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

void FakeTrayHost::leave() {
    if (!bus_) return;
    // Closing the connection makes the bus release its name; the null set below turns the
    // destructor's second call into a no-op.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
}

GtkWorld::GtkWorld(GtkGuiConfig config) {
    static int count = 0;
    // Replaces any id the caller passed. In process 4711 the second world gets
    // com.jev.domo.gtktest.p4711n2.
    config.applicationId = "com.jev.domo.gtktest.p" + std::to_string(getpid()) + "n" + std::to_string(++count);
    gui = makeGtkGui(config);
}

GtkWorld::~GtkWorld() = default;

int GtkWorld::run(const std::function<void()>& body) {
    return gui.host->run([this, &body] {
        body();
        gui.host->quit(0);
    });
}

Page::Page(GtkWorld& world, Size size) {
    window = world.gui.windows->createMainWindow(MainWindowSpec{"Jev test", size, std::nullopt});
    // As the shell does: the view is in the window when it is first shown, and so has the keyboard.
    view = &window->createWebView(WebViewOptions{});
    window->present();
    // These callbacks hold this Page's address, so it must not be moved while the view can still
    // report.
    view->onLoadFinished([this](const std::string& uri) { finished.push_back(uri); });
    view->onLoadCommitted([this](const std::string& uri) { committed.push_back(uri); });
    view->onLoadFailed([this](const std::string& uri, const std::string& error) { failed.push_back(uri + ": " + error); });
}

bool Page::loadHTML(const std::string& html, const std::string& base) {
    // Counting from here keeps an earlier page's finish from passing for this one's.
    const std::size_t before = finished.size();
    view->loadHTML(html, base);
    return pumpMainUntil([&] { return finished.size() > before || !failed.empty(); }) && finished.size() > before;
}

ScriptResult Page::eval(const std::string& script) {
    std::optional<ScriptResult> result;
    view->evaluate(script, [&](const ScriptResult& r) { result = r; });
    pumpMainUntil([&] { return result.has_value(); });
    return result.value_or(ScriptResult::failure("no answer in time"));
}

}  // namespace jev::test
