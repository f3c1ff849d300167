/*
 * Shows the updating page and, after an update, decides where the user lands. The landing choice
 * is made from four facts: completed onboarding, a pending entry, a token and the page the main
 * window shows. Each outcome then acts through a different service, and exactly one branch runs
 * for the chosen kind.
 */
#include "wiring/app_update_landing.h"

#include <nlohmann/json.hpp>

#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/support_files.h"
#include "platform/scheduler.h"
#include "shell/last_view.h"
#include "setup/update_landing.h"
#include "wiring/app_runtime_host.h"

namespace jev {

void AppUpdateLanding::loadUpdatingPage() {
    // Tells the runtime that the startup page is gone before the updating page takes its place.
    app_.runtime().noteStartupPageLeft();
    SupportFiles& files = app_.supportFiles();
    const Json payload = updatingPagePayload(files.applicationSupportURL(), launchSurfacesSnapshot(app_),
                                             files.bundledAppVersion(), resourcesDir(), files.domoRuntimeMode(),
                                             app_.updates().updateTimingPayloadForPage(), app_.setup().session().jevName);
    // A missing resource does not stop the page: updatingPageHTML still runs with the fallback
    // text and the payload.
    const std::string resource = app_.shell().bundledText("updating-page", "html").value_or("");
    app_.shell().showPage(UpdatingPage{updatingPageHTML(resource, payload)});
}

void AppUpdateLanding::landAfterUpdate() {
    SupportFiles& files = app_.supportFiles();
    // A reference into the runtime's status, not a copy, so it must be read before
    // clearPendingEntry changes that status.
    const auto& pending = app_.runtime().status().pendingEntry;
    switch (chooseUpdateLanding(files.onboardingComplete(), pending.has_value(), files.mcpToken().has_value(),
                                app_.shell().mainPageURI())) {
    case UpdateLandingKind::Lantern: {
        // The way in is worked out first, because it reads the pending entry and receives the
        // defaults. Clearing the entry or removing the key earlier would change what it sees.
        const auto entry = LanternWayIn::wayIn(pending, app_.defaults(), app_.scheduler().now());
        app_.runtime().clearPendingEntry();
        app_.defaults().remove(LanternLastView::kNightEndedAtKey);
        logLine("[update] landed: memories");
        // The view is fixed as "memories"; the second argument is the first part of the way in, or
        // nullopt when there is none.
        app_.shell().showCompactWindow("memories", entry ? std::optional<std::string>(entry->first) : std::nullopt);
        return;
    }
    case UpdateLandingKind::SetupPage:
        // The page is set before loading because loadCurrentSetupPage takes no argument. With no
        // saved stage the current page becomes "surfaces"; a saved one is used as it stands.
        app_.setup().setCurrentSetupPage(savedOnboardingStage(files.deployDir()).value_or("surfaces"));
        logLine("[update] landed: set-up page " + app_.setup().currentSetupPage());
        app_.setup().loadCurrentSetupPage();
        return;
    case UpdateLandingKind::VerifyOnly:
        logLine("[update] landed: the web interface stays");
        // No page is loaded in this branch, so what the main window shows is kept and just the
        // recorded surfaces are verified.
        app_.surfaces().verifyRecordedSurfaces();
        return;
    case UpdateLandingKind::Ready:
        logLine("[update] landed: ready");
        app_.setup().loadReadyPage(false);
        return;
    }
}

}  // namespace jev
