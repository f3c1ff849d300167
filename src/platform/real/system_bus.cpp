/*
 * Opens a private bus connection without blocking and reports through a single callback. That
 * callback sits on the heap while GIO holds it as a raw pointer, and the completion handler takes
 * it back into a unique_ptr, so it is freed on success and on failure.
 */
#include "platform/real/system_bus.h"

#include <memory>

namespace jev::systembus {

// The text is copied before the error is freed, so the caller must not use the pointer afterwards.
std::string takeError(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

void connect(const std::string& address, std::function<void(GDBusConnection*, const std::string&)> done) {
    std::string target = address;
    if (target.empty()) {
        // For the system bus this only reads DBUS_SYSTEM_BUS_ADDRESS or answers the well-known socket: no I/O.
        GError* error = nullptr;
        gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (!found) {
            // This failure is reported before connect returns, whereas results of the connection
            // attempt arrive later from the main context.
            done(nullptr, takeError(error));
            return;
        }
        target = found;
        g_free(found);
    }
    using Done = std::function<void(GDBusConnection*, const std::string&)>;
    auto* pending = new Done(std::move(done));
    g_dbus_connection_new_for_address(
        target.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> finish(static_cast<Done*>(data));
            GError* error = nullptr;
            GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
            if (!connection) {
                (*finish)(nullptr, takeError(error));
                return;
            }
            // With exit-on-close set, GLib would end the process when the bus drops the
            // connection.
            g_dbus_connection_set_exit_on_close(connection, FALSE);
            (*finish)(connection, "");
        },
        pending);
}

}  // namespace jev::systembus
