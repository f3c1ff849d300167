#pragma once
// A private connection to the system bus for the logind services (our own connection, so that the bus going
// away never ends the process, as GLib's shared bus connection would).
#include <gio/gio.h>

#include <functional>
#include <string>

namespace jev::systembus {

// Connects asynchronously to the system bus, or to `address` when it is not empty. `done` runs on the calling
// thread's main context with a connection it owns, or with null and the reason.
void connect(const std::string& address, std::function<void(GDBusConnection* connection, const std::string& error)> done);

// The text of a GError, which it frees.
std::string takeError(GError* error);

}  // namespace jev::systembus
