// The click on the model-step reminder: back to the unfinished set-up. Clicks on any other notification are
// not set-up's.
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/launch.h"
#include "platform/main_loop.h"
#include "platform/notifier.h"
#include "platform/platform.h"
#include "setup/setup_wizard.h"
#include "shell/model_reminder.h"

namespace jev {

void SetupWizard::installNotificationClicks() {
    if (notificationClicksInstalled_) return;
    notificationClicksInstalled_ = true;
    app_.platform().notifier->onClick([this, life = life_.weak()](const std::string& id) {
        if (id != ModelStepReminder::kIdentifier) return;
        onMain([this, life] {
            if (life.alive()) openModelStepFromReminder();
        });
    });
}

void SetupWizard::openModelStepFromReminder() {
    if (!app_.supportFiles().tokenSaved() || app_.supportFiles().onboardingComplete()) return;
    ShellApi& shell = app_.shell();
    if (shell.mainWindowExists() && shell.mainWindowVisible() && shell.mainWebViewHasPage()) {
        shell.showWindow();
        return;
    }
    app_.launch().enterSetupMode();
    shell.showWindow();
    loadCurrentSetupPage();
}

}  // namespace jev
