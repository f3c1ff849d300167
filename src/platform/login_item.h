#pragma once
// Starting at login (an XDG autostart file $XDG_CONFIG_HOME/autostart/<bundle id>.desktop in the real
// service).
// Not on Linux: approval by the operator and a missing registration (requiresApproval and notFound never
// happen there; only the fake produces them); a settings pane for login items.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace jev {

enum class LoginItemStatus { enabled, notRegistered, requiresApproval, notFound, unknown };

struct LoginItemState {
    LoginItemStatus status = LoginItemStatus::notRegistered;
    int rawValue = 0;  // for unknown: the raw status, as logged
    bool operator==(const LoginItemState&) const = default;
};

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual LoginItemState status() const = 0;
    // Both answer an error description on failure.
    virtual std::optional<std::string> registerItem() = 0;
    virtual std::optional<std::string> unregisterItem() = 0;
    // Shows where the operator manages start-up programs (the autostart folder on Linux).
    virtual void openSettings() = 0;
};

// The XDG autostart entry $XDG_CONFIG_HOME/autostart/<bundleIdentifier>.desktop that starts `executable`
// (XDG_CONFIG_HOME is read at each call). Absent, Hidden=true or X-GNOME-Autostart-enabled=false (the operator
// switched it off in the desktop's start-up settings) read as notRegistered, anything else as enabled.
std::unique_ptr<LoginItem> makeAutostartLoginItem(std::string bundleIdentifier, std::filesystem::path executable);

}  // namespace jev
