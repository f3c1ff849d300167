#include "setup/runtime_mode_switch.h"

#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/env_lines.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/alerts.h"
#include "platform/platform.h"

namespace jev {

void switchRuntimeMode(JevDomoApp& app, const RuntimeModeSwitch& to) {
    if (!app.supportFiles().deployDir()) return;
    const auto failure = rewriteEnvLines(*app.supportFiles().deployDir() / ".env", {{"JEV_DOMO_RUNTIME", to.mode},
                                                                  {"JEV_MIGRATE_FROM_DOCKER", to.migrateFlag}});
    if (failure) {
        logLine(std::string("[nav] runtime mode switch to ") + to.mode + " failed: " + *failure);
        AlertSpec alert;
        alert.title = to.failureTitle;
        alert.text = app.displayName() + to.failureSentence + *failure;
        alert.style = AlertStyle::warning;
        app.platform().alerts->show(alert, [](const AlertAnswer&) {});
        return;
    }
    app.shell().setStatus(to.status);
    app.setup().startJev();
}

}  // namespace jev
