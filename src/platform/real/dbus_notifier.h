#pragma once
// The desktop's notification server (org.freedesktop.Notifications) over GDBus. Every call is one
// asynchronous D-Bus call with a timeout, so a hung or missing server never blocks the main loop; without a
// server the notifier logs once and carries on.
#include <memory>
#include <string>

#include "platform/notifier.h"

namespace jev {

struct DBusNotifierConfig {
    std::string appName = "Jev";
    // Names the application's desktop entry, so servers show its icon and group its notifications.
    std::string desktopEntry = "com.jev.domo";
    // The notices' icon: a name in the icon theme or a file:// URI.
    std::string appIcon = "com.jev.domo";
    // How long one call may wait for the server's answer.
    int callTimeoutMs = 5000;
};

std::unique_ptr<Notifier> makeDBusNotifier(const DBusNotifierConfig& config = {});

}  // namespace jev
