/*
 * Carries out the install step's requests by passing each to the runtime, the support files, the
 * updates, the terms or the shell. It adds no checks and keeps no state, so the order of the calls
 * is up to the install step.
 */
#include "wiring/app_install_host.h"

#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/terms_gate.h"
#include "platform/platform.h"

namespace jev {

RuntimeApi& AppInstallHost::runtime() { return app_.runtime(); }
std::optional<std::filesystem::path> AppInstallHost::deployDir() { return app_.supportFiles().deployDir(); }
void AppInstallHost::setDeployDir(const std::filesystem::path& dir) { app_.supportFiles().setDeployDir(dir); }
// Staged for set-up, not held for an update.
std::optional<std::filesystem::path> AppInstallHost::prepareRuntime() { return app_.updates().prepareRuntime(false); }
std::optional<std::string> AppInstallHost::installedAppVersion() { return app_.updates().installedAppVersion(); }
std::string AppInstallHost::bundledAppVersion() { return app_.supportFiles().bundledAppVersion(); }
std::filesystem::path AppInstallHost::applicationSupportDir() { return app_.supportFiles().applicationSupportURL(); }
void AppInstallHost::showTermsGate() { app_.terms().showTermsGate(); }
void AppInstallHost::noteUpdateStarted() { app_.updates().noteUpdateStarted(); }
// The work is handed to the updates service, which decides when it runs, so it must not rely on
// anything local to the caller.
void AppInstallHost::whenHoldPainted(std::function<void()> work) { app_.updates().whenHoldPainted(std::move(work)); }
// The view is looked up in the defaults first, and the result is given to the hold.
void AppInstallHost::holdForStartup() { app_.shell().holdForStartup(app_.shell().lastViewToRestore(app_.defaults())); }
void AppInstallHost::setBusy(bool busy) { app_.shell().setBusy(busy); }
void AppInstallHost::showWindow() { app_.shell().showWindow(); }
bool AppInstallHost::mainWindowExists() { return app_.shell().mainWindowExists(); }
// Both workspace calls need the platform's workspace to be set, as the pointer is followed
// directly.
void AppInstallHost::openURL(const std::string& url) { app_.platform().workspace->openURL(url); }
void AppInstallHost::openSettingsPane(SettingsPane pane) { app_.platform().workspace->openSettingsPane(pane); }

}  // namespace jev
