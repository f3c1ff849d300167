#pragma once
// The tray item of resident mode: its glyph, its menu rebuilt whole from the owners' state on every change, the
// glyph's breathing, the power rows and the playbooks switch, the unread-activity count, and the commands that
// live with the menu. Main thread only.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/life_token.h"
#include "platform/scheduler.h"
#include "shell/status_menu.h"

namespace jev {

class ShellApi;
class StatusItemHost;
class Tray;
struct MenuActivation;

namespace StatusMenu {
// The name of record in a /jev-config reply: its "display_name" trimmed, when that leaves a text.
std::optional<std::string> nameOfRecord(const nlohmann::json& config);
// The reply's "playbooks_enabled" when it is a Boolean, else none.
std::optional<bool> playbooksOfRecord(const nlohmann::json& config);
// The reply's "count" when it is an integer, else 0.
std::int64_t unreadOfRecord(const nlohmann::json& reply);
}  // namespace StatusMenu

// The persona of record in the runtime's /jev-config/persona reply: the value to adopt, or none when "enabled" is
// missing or null (then the operator is asked).
std::optional<nlohmann::json> personaOfRecord(const nlohmann::json& reply);

class StatusItem {
public:
    StatusItem(StatusItemHost& host, ShellApi& shell);
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    // Makes the item when missing (shown when a tray host is there), paints it and rebuilds the menu.
    void ensure();
    void remove();
    bool exists() const { return exists_; }
    // Builds the whole menu from a fresh snapshot and puts it on the item; nothing without an item.
    void rebuild();
    // Paints the glyph again and starts or stops the breathing to match.
    void refreshIcon();
    // What the owners hold now, as the menu reads it.
    StatusMenuState snapshot() const;

    // Runs a row's command when it lives with the menu or with a service the shell reaches; false for a command
    // that belongs elsewhere (the wiring's quit).
    bool perform(const MenuActivation& activation);
    // The menu is about to open: the power rows follow the preference, and the playbooks value is read.
    void menuWillOpen();
    void refreshPlaybooksEnabled();
    void togglePlaybooksEnabled();
    void refreshActivityUnread();
    // The link command "copy-password": the account password to the clipboard, and a status word.
    void copyTemporaryPassword();

    std::optional<bool> playbooksEnabled() const { return playbooksEnabled_; }
    std::int64_t activityUnread() const { return activityUnread_; }
    bool breathing() const { return breathTimer_ != 0; }

private:
    void paint();
    void keepDreamBreathing();
    void breathTick();
    bool playbooksAllowed() const;
    void applyPlaybooksEnabled(std::optional<bool> value, bool onlyWhenChanged);
    void notAvailable(const std::string& action) const;

    StatusItemHost& host_;
    ShellApi& shell_;
    Tray& tray_;
    bool exists_ = false;
    bool dockerRuntime_ = false;
    TimerId breathTimer_ = 0;
    int frame_ = 0;
    std::optional<bool> playbooksEnabled_;
    std::int64_t activityUnread_ = 0;
    LifeToken life_;
};

}  // namespace jev
