/*
 * Starts one session bus for the whole test process and polls it until a name has an owner.
 * waitForBusName starts the bus itself, but a program launched by a test finds it through the
 * environment it inherits, so usePrivateSessionBus must run before the launch.
 */
#include "support/session_bus.h"

#include <gio/gio.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace jev::test {

void usePrivateSessionBus() {
    static const bool up = [] {
        // GTestDBus clears DISPLAY along with the bus address; the display is still wanted.
        const char* display = std::getenv("DISPLAY");
        // Copied, because the text getenv points to need not outlive the change g_test_dbus_up
        // makes to the environment.
        const std::optional<std::string> keep = display ? std::optional<std::string>(display) : std::nullopt;
        static GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus);
        if (keep) setenv("DISPLAY", keep->c_str(), 1);
        return true;
    }();
    (void)up;
}

bool waitForBusName(const std::string& name, std::chrono::seconds limit) {
    usePrivateSessionBus();
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool owned = false;
    while (!owned && std::chrono::steady_clock::now() < deadline) {
        // A failed call gives null and counts as not owned yet. The deadline is checked between
        // calls, so a slow one can overrun it by up to its 5000 ms timeout.
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                      "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            gboolean has = FALSE;
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
            owned = has;
        }
        if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_object_unref(bus);
    return owned;
}

}  // namespace jev::test
