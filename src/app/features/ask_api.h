#pragma once
// Services of the ask-anywhere panel.
#include <nlohmann/json_fwd.hpp>

#include <string>

#include "app/log.h"

namespace jev {

class AskApi {
public:
    virtual ~AskApi() = default;
    // On: registers the global hot key and leaves the file-manager link token; off: the reverse, and hides the
    // panel. Then updates the selection actions and the menu.
    virtual void apply(bool enabled) = 0;
    // Becomes the provider of the "ask about / remember the selection" actions.
    virtual void installSelectionActions() = 0;
    // Stores "askAnywhereEnabled" when it changes and applies it.
    virtual void setOn(bool enabled) = 0;
    // The page's hot-key message (record, cancel, reset or report); answers the page.
    virtual void shortcutMessage(const nlohmann::json& body) { (void)body; }
    // The tray menu's "Talk to" row: opens the ask panel (under the tray item when the desktop tells where it is).
    virtual void showFromMenu() { logLine("[ask-anywhere] the ask panel is not built"); }
    // A jevdomo://ask link handed over by the desktop (the file manager's extension sends act, path, token).
    virtual void handle(const std::string& url) { (void)url; }
};

}  // namespace jev
