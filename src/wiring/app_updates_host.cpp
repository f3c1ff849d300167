/*
 * Carries the update code's questions and commands to the application, mostly by forwarding them
 * to the service of JevDomoApp that owns the matter. Neither host keeps anything but its reference
 * to the application, so an answer is read anew at every call and may differ from the one before.
 * The first host mainly supplies facts and platform objects; the second also acts, by putting up
 * pages, setting the status text and starting work in the setup and runtime services.
 */
#include "wiring/app_updates_host.h"

#include "app/features/reports_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/settings.h"
#include "app/support_files.h"
#include "app/terms.h"
#include "app/terms_gate.h"
#include "app/text.h"
#include "pages/updates/update_pages.h"
#include "platform/app_host.h"
#include "platform/platform.h"
#include "updates/update_settings.h"

namespace jev {

// ---- The driver of the application's own updates ------------------------------------------------------------

Updater& AppUpdateDriverHost::updater() { return *app_.platform().updater; }
Alerts& AppUpdateDriverHost::alerts() { return *app_.platform().alerts; }
Defaults& AppUpdateDriverHost::defaults() { return app_.defaults(); }
bool AppUpdateDriverHost::onboardingComplete() { return app_.supportFiles().onboardingComplete(); }
std::string AppUpdateDriverHost::bundledAppVersion() { return app_.supportFiles().bundledAppVersion(); }
bool AppUpdateDriverHost::localOnlyIsOn() { return app_.reports().localOnlyIsOn(); }
// The `jev::` prefix is needed: without it the name would find this member first, and the call
// would recurse without end.
std::string AppUpdateDriverHost::productSiteHost() { return jev::productSiteHost(); }
std::string AppUpdateDriverHost::appToken() { return UpdateSettings::appToken(); }
JevState AppUpdateDriverHost::jevState() { return app_.runtime().status().jevState; }
bool AppUpdateDriverHost::firstDreamRunning() { return app_.setup().session().firstDreamRunning; }
std::string AppUpdateDriverHost::jevName() { return app_.setup().session().jevName; }
void AppUpdateDriverHost::comeForward() { app_.platform().host->activate(true); }

// ---- The runtime's wait for a quiet moment ----------------------------------------------------------------

bool AppPendingUpdateHost::heldForTerms() { return app_.terms().heldForTerms(); }
// The result comes through `completion`, not as a return value, so the caller has to continue its
// work from there.
void AppPendingUpdateHost::memoryWorkActive(std::function<void(bool)> completion) {
    app_.runtime().memoryWorkActive(std::move(completion));
}
void AppPendingUpdateHost::recordUpdateFailure(const std::string& kind, const std::string& detail) {
    app_.runtime().recordUpdateFailure(kind, detail);
}
void AppPendingUpdateHost::setStatus(const std::string& text) { app_.shell().setStatus(text); }
bool AppPendingUpdateHost::runtimeWebUIInFront() {
    // A hidden main window counts as not in front, whatever page it holds.
    if (!app_.shell().mainWindowVisible()) return false;
    const std::string uri = toLowerAscii(app_.shell().mainPageURI());
    return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0;
}
void AppPendingUpdateHost::showUpdateWaitingPage(const UpdateWaitingView& view) {
    // The waiting page goes under the setup page name "installing", set before the page is shown,
    // so that code asking for the current setup page sees it.
    app_.setup().setCurrentSetupPage("installing");
    app_.shell().showPage(Pages::updateWaitingPage(view));
    app_.shell().showWindow();
}
// Unlike the waiting page, this one does not call showWindow: it replaces the page and leaves the
// window as it is.
void AppPendingUpdateHost::showStackSkewPage(const StackSkewView& view) {
    app_.setup().setCurrentSetupPage("installing");
    app_.shell().showPage(Pages::stackSkewPage(view));
}
void AppPendingUpdateHost::startJevForUpdate() { app_.setup().startJevForUpdate(); }
void AppPendingUpdateHost::requestForceRebuild() { app_.runtime().requestForceRebuild(); }
std::string AppPendingUpdateHost::jevName() { return app_.setup().session().jevName; }
std::string AppPendingUpdateHost::bundledAppVersion() { return app_.supportFiles().bundledAppVersion(); }
std::string AppPendingUpdateHost::domoRuntimeMode() { return app_.supportFiles().domoRuntimeMode(); }
std::string AppPendingUpdateHost::lastScriptLogTail(int lines) { return app_.runtime().lastScriptLogTail(lines); }
Scheduler& AppPendingUpdateHost::scheduler() { return app_.scheduler(); }

}  // namespace jev
