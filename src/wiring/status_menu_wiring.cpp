#include "wiring/status_menu_wiring.h"

#include <memory>
#include <string>

#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "platform/menu_model.h"
#include "platform/platform.h"
#include "platform/tray.h"
#include "shell/shell.h"
#include "shell/status_menu.h"

namespace jev {

void wireStatusMenu(JevDomoApp& app, Shell* shell) {
    JevDomoApp* a = &app;
    app.platform().tray->onActivate([a, shell](const MenuActivation& activation) {
        logLine("[menu] " + activation.action + (activation.argument.empty() ? "" : " " + activation.argument));
        if (activation.action == "quit") {
            a->runtime().quit();
            return;
        }
        if (!shell || !shell->statusItem().perform(activation))
            logLine("[menu] no command answers " + activation.action);
    });
    app.runtime().onStatusChanged([a](const RuntimeStatus&) { a->shell().refreshStatusIcon(); });
    // The menu also shows the assistant's name, the first dream and a running update.
    app.setup().onSessionChanged([a](const SetupSession&) { a->shell().rebuildMenu(); });
    // A runtime update starting or ending also changes the glyph (it holds still while an update runs).
    auto inFlight = std::make_shared<bool>(app.updates().status().updatingInFlight);
    app.updates().onStatusChanged([a, inFlight](const UpdateStatus& s) {
        if (s.updatingInFlight != *inFlight) {
            *inFlight = s.updatingInFlight;
            a->shell().refreshStatusIcon();
        }
        a->shell().rebuildMenu();
    });
    // The glyph and the status line show the runtime's health as the operator sees it.
    app.reports().onHealthChanged([a](const HealthReading&) {
        a->shell().refreshStatusIcon();
        a->shell().rebuildMenu();
    });
    // The status line names a model that is missing or failing.
    app.models().onChoiceChanged([a](const ModelChoice&) { a->shell().rebuildMenu(); });
    for (const char* key : {"askAnywhereEnabled", "jevFreeWaitlist", StatusMenu::kRevealPowerRowsKey})
        app.defaults().observe(key, [a](const std::string&) { a->shell().rebuildMenu(); });
}

}  // namespace jev
