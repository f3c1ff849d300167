/*
 * Carries the Telegram step's requests to the session, support files, platform and shell, keeping
 * no state between calls.
 */
#include "wiring/app_telegram_host.h"

#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "platform/app_host.h"
#include "platform/platform.h"
#include "platform/workspace.h"

namespace jev {

void AppTelegramHost::ensureFreshSession(std::function<void(bool)> done) {
    // The step continues from done, whose bool says whether the session is ready.
    app_.session().ensureFreshResidentSession(std::move(done));
}

Scheduler& AppTelegramHost::scheduler() { return app_.scheduler(); }
std::filesystem::path AppTelegramHost::operatorHome() { return app_.supportFiles().operatorHomeURL(); }
void AppTelegramHost::reveal(const std::filesystem::path& file) { app_.platform().workspace->reveal(file); }

void AppTelegramHost::bringMainWindowForward() {
    // The application is activated before its window is shown, so the window appears in an
    // application that already has been asked to come forward.
    app_.platform().host->activate(true);
    app_.shell().showWindow();
}

}  // namespace jev
