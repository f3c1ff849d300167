#include "gtk_world.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace jev::test {

bool gtkTestSetUp() {
    static const bool ready = [] {
        // GTestDBus clears DISPLAY along with the bus address; the display is still wanted.
        const char* display = std::getenv("DISPLAY");
        const std::optional<std::string> keep = display ? std::optional<std::string>(display) : std::nullopt;
        static GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus);
        if (keep) setenv("DISPLAY", keep->c_str(), 1);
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
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return connection;
}

GtkWorld::GtkWorld() {
    static int count = 0;
    GtkGuiConfig config;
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

}  // namespace jev::test
