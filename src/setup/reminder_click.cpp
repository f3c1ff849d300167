// The click on the model-step reminder: back to the unfinished set-up. Clicks on any other notification are
// not set-up's.
#include "platform/main_loop.h"
#include "setup/setup_wizard.h"
#include "shell/model_reminder.h"

namespace jev {

void SetupWizard::installNotificationClicks() {
    if (notificationClicksInstalled_) return;
    notificationClicksInstalled_ = true;
    core_.onNotificationClick([this, life = life_.weak()](const std::string& id) {
        if (id != ModelStepReminder::kIdentifier) return;
        onMain([this, life] {
            if (life.alive()) openModelStepFromReminder();
        });
    });
}

void SetupWizard::openModelStepFromReminder() {
    if (!host_.tokenSaved() || host_.onboardingComplete()) return;
    if (core_.mainWindowShowsPage()) {
        core_.showWindow();
        return;
    }
    core_.enterSetupMode();
    core_.showWindow();
    loadCurrentSetupPage();
}

}  // namespace jev
