/*
 * Serves first light from the application object, mostly by handing a call to the feature
 * concerned. Three methods do more: page() builds its answerer once and keeps it,
 * whenMainWindowOnScreen turns the shell's state notices into a single callback, and bringForward
 * activates the application before its window. Window state is read from the shell at each call
 * and not remembered here.
 */
#include "wiring/app_first_light_host.h"

#include <memory>

#include "app/features/capture_api.h"
#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/page_answer.h"
#include "platform/app_host.h"
#include "platform/platform.h"
#include "platform/sound.h"

namespace jev {

AppFirstLightHost::AppFirstLightHost(JevDomoApp& app) : app_(app) {}
AppFirstLightHost::~AppFirstLightHost() = default;

Scheduler& AppFirstLightHost::scheduler() { return app_.scheduler(); }
// Made on first use: the shell may be built after set-up's parts.
PageAnswer& AppFirstLightHost::page() {
    if (!page_) page_ = std::make_unique<ShellPageAnswer>(app_.shell());
    return *page_;
}
RuntimeApi& AppFirstLightHost::runtime() { return app_.runtime(); }
RestoreApi& AppFirstLightHost::restore() { return app_.restore(); }

void AppFirstLightHost::ensureResidentSession(bool force, std::function<void(bool)> report) {
    app_.session().ensureResidentSession(force, std::move(report));
}

void AppFirstLightHost::rebuildMenu() { app_.shell().rebuildMenu(); }
void AppFirstLightHost::sendWelcomeEmail() { app_.reports().sendWelcomeEmail(); }
bool AppFirstLightHost::mainWindowExists() { return app_.shell().mainWindowExists(); }
bool AppFirstLightHost::mainWindowOnScreen() { return app_.shell().state().windowOnScreen; }

// Notices with windowOnScreen false leave the observer in place, so it stays registered until the
// window shows. The first notice with it true removes the observer and runs `then`.
void AppFirstLightHost::whenMainWindowOnScreen(std::function<void()> then) {
    ShellApi& shell = app_.shell();
    // The observer needs its own id, which is known only once onStateChanged returns. The lambda
    // therefore captures a shared cell that is filled afterwards and that outlives this method.
    auto id = std::make_shared<std::size_t>(0);
    *id = shell.onStateChanged([&shell, id, then = std::move(then)](const ShellState& state) {
        if (!state.windowOnScreen) return;
        // Removal comes before then(), so a state change that then() itself sets off does not run
        // it again.
        shell.removeStateObserver(*id);  // the shell walks a copy of its observers: this one finishes
        then();
    });
}
void AppFirstLightHost::ensureStatusItem() { app_.shell().ensureStatusItem(); }

void AppFirstLightHost::showCompactWindow(const std::string& view, const std::optional<std::string>& entry) {
    app_.shell().showCompactWindow(view, entry);
}

void AppFirstLightHost::stepSetupFilmAside(std::function<void()> then) { app_.shell().stepSetupFilmAside(std::move(then)); }

void AppFirstLightHost::bringForward() {
    // The application is activated even without a main window; the shell is asked to come forward
    // only when there is one.
    app_.platform().host->activate(true);
    if (app_.shell().mainWindowExists()) app_.shell().comeForward();
}

void AppFirstLightHost::loadSelectionPage(const std::string& message) { app_.capture().loadSelectionPage(message); }
void AppFirstLightHost::verifyRecordedSurfaces() { app_.surfaces().verifyRecordedSurfaces(); }
std::optional<std::filesystem::path> AppFirstLightHost::deployDir() { return app_.supportFiles().deployDir(); }
bool AppFirstLightHost::localOnly() { return app_.reports().localOnlyIsOn(); }
std::string AppFirstLightHost::bundledAppVersion() { return app_.supportFiles().bundledAppVersion(); }
Sound& AppFirstLightHost::sound() { return *app_.platform().sound; }

}  // namespace jev
