// The set-up pages' links, jevdomo://<host>: each host is a row named "jevdomo://<host>", run only for a link
// that the main frame of a trusted page followed. They walk the set-up steps, first light, restore and the
// runtime's start for set-up; a host without a row does nothing.
#include "setup/setup_routes.h"

#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/features/models_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/route_table.h"
#include "platform/platform.h"
#include "platform/scheduler.h"
#include "setup/runtime_mode_switch.h"
#include "shell/last_view.h"
#include "shell/shell.h"

namespace jev {

namespace {

// "memory" and, without a pending restore, "soul": the identity page once an account is known, else the welcome.
void accountOrWelcome(JevDomoApp& app) {
    if (!app.setup().session().adminAccountEmail.empty() && !app.setup().session().adminAccountPassword.empty())
        app.setup().loadSoulPage("");
    else
        app.setup().loadWelcomePage("");
}

// The runtime-mode switch: nothing without a deploy folder; on a failed write its alert and nothing else; once
// written the status text, then the runtime's start.
void switchRuntimeMode(JevDomoApp& app, const RuntimeModeSwitch& to) {
    const auto deploy = app.supportFiles().deployDir();
    if (!deploy) return;
    if (const auto alert = writeRuntimeMode(*deploy, to, app.displayName())) {
        app.platform().alerts->show(*alert, [](const AlertAnswer&) {});
        return;
    }
    app.shell().setStatus(to.status);
    app.setup().startJev();
}

}  // namespace

void addSetupLinks(RouteTable& table, JevDomoApp& app, Shell& shell) {
    auto add = [&](const char* host, RouteHandler handler) {
        table.add({std::string(kLinkScheme) + "://" + host, RouteTrust::trustedPageLink, std::move(handler)});
    };
    auto addAll = [&](std::initializer_list<const char*> hosts, const RouteHandler& handler) {
        for (const char* host : hosts) add(host, handler);
    };

    // Set-up pages.
    add("welcome", [&app](const PageCall&) {
        app.restore().forgetPendingRestore();
        app.setup().loadIntroducePage("");
    });
    add("intro", [&app](const PageCall&) { app.setup().loadJevWelcomePage(); });
    add("memory", [&app](const PageCall&) { accountOrWelcome(app); });
    add("soul", [&app](const PageCall&) {
        if (app.restore().state().pendingRestoreArchive)
            app.setup().loadWelcomePage("");
        else
            accountOrWelcome(app);
    });
    add("api-key", [&app](const PageCall&) { app.setup().loadApiKeyPage("", false); });
    // The model page opened to replace a model that failed the reading.
    add("change-model", [&app](const PageCall&) {
        app.models().enterModelRecovery();
        app.setup().loadApiKeyPage(app.models().changeModelAdvice(), false);
    });
    add("areas", [&app](const PageCall&) { app.setup().loadAreasPage(); });
    // The cancelled navigation is the whole effect.
    addAll({"keep-waiting", "birth-skip-one", "birth-skip-all", "restore-unlock"}, [](const PageCall&) {});
    add("terms-accept", [&app](const PageCall&) { app.setup().acceptTermsAtGate(); });
    add("terms-quit", [&app](const PageCall&) { app.setup().quitAtTermsGate(); });
    addAll({"ready", "menu"}, [&app](const PageCall&) { app.setup().loadReadyPage(false); });
    // First light: Meet after a stopped reading, Meet on the first conversation's page, and the hello page's
    // Open, which lands in the first view after set-up.
    add("meet", [&app](const PageCall&) {
        if (app.setup().mayMeetWithoutReading()) app.setup().handleWakingMoment();
    });
    add("birth-meet", [&app](const PageCall&) { app.setup().meetAfterFirstConversation(); });
    add("view-memories", [&app, &shell](const PageCall&) {
        const std::string view = app.setup().firstLandingView();
        std::optional<LanternEntry> pending = app.runtime().takePendingEntry();
        const auto entry = LanternWayIn::takeWayIn(pending, app.defaults(), app.scheduler().now());
        shell.compact().showCompactWindow(view, entry);
    });

    // The web-chat export import, from a set-up page's link (the use-with page's export control).
    add("import-export", [&app](const PageCall&) { app.capture().importWebChatExport(CaptureApi::WebChatExportOrigin::setup); });
    // A fresh scan of this computer (protected folders included, not forced), then the history page.
    add("detect", [&app](const PageCall&) {
        app.setup().detectSetupEnvironment(true, false);
        app.capture().loadSelectionPage("");
    });
    // The use-with page and the Telegram step. "use-with" and "submit-soul" are the pages' own buttons: their
    // scripts send the choice, and the cancelled navigation is the whole effect of the link.
    addAll({"use-with", "submit-soul"}, [](const PageCall&) {});
    addAll({"connect", "sources"}, [&app](const PageCall&) {
        app.setup().detectSetupEnvironment(true, true);
        app.setup().loadUseWithPage("");
    });
    add("telegram-continue", [&app](const PageCall&) { telegramContinue(app); });
    add("telegram", [&app](const PageCall&) {
        if (app.setup().telegramFeatureEnabled() && !app.supportFiles().onboardingComplete()) app.setup().loadTelegramPage(false);
    });

    // The tools step: the failures page's "Try again" and "Continue for now", the tools page's skip and its check
    // of a tool connected by hand.
    add("retry-surface-setup", [&app](const PageCall&) { app.setup().retryOnboardingSurfaceConnections(); });
    add("continue-surface-setup", [&app](const PageCall&) { app.setup().continueAfterSurfaceConnectionFailures(); });
    add("skip-surfaces", [&app](const PageCall&) { app.setup().skipToolsForNow(); });
    add("verify-onboarding-surface", [&app](const PageCall&) { app.setup().verifyManualOnboardingSurface(); });
    // The tools page's button. Its script sends the choice as a message instead; the link carries the choice
    // the wizard holds, for a page whose script did not take the click.
    add("connect-jev", [&app](const PageCall&) {
        SetupApi& setup = app.setup();
        if (app.restore().state().pendingRestoreArchive)
            app.restore().applyRestoreSurfaces(setup.session().selectedSurfaceIDs);
        else
            setup.proceedToTelegramOrApply(setup.session().selectedImportIDs, setup.session().selectedSurfaceIDs);
    });
    // A fresh scan (protected folders included, not forced), then the tools page.
    add("surfaces", [&app](const PageCall&) {
        app.setup().detectSetupEnvironment(true, false);
        app.setup().loadSurfacesPage("");
    });

    // Restore, from the welcome page and from a preview.
    add("restore-jev", [&app](const PageCall&) { app.restore().loadRestoreChoosePage(); });
    add("restore-run", [&app](const PageCall&) { app.restore().runPendingRestore(); });
    add("restore-setup", [&app](const PageCall&) {
        RestoreApi& restore = app.restore();
        if (!restore.state().pendingRestoreArchive) {
            restore.presentRestoreProblem("There is no backup waiting to be restored.");
            return;
        }
        restore.applyRestoreIdentity();
        app.shell().setStatus("Setting up");
        restore.loadRestoreAccountPage("");
    });
    add("restore-cancel", [&app, &shell](const PageCall&) {
        const std::string origin = app.restore().state().restorePreviewOrigin;
        app.restore().forgetPendingRestore();
        app.shell().setStatus("Ready");
        if (origin == "settings")
            shell.compact().showCompactWindow("backups", std::nullopt);
        else
            app.setup().loadJevWelcomePage();
    });

    // Starting the runtime for set-up, and the set-up trouble page's links.
    addAll({"start", "install"}, [&app](const PageCall&) { app.setup().startJev(); });
    add("force-update", [&app](const PageCall&) {
        app.runtime().requestForceRebuild();
        app.setup().startJev();
    });
    for (const char* host : {"trouble-retry", "trouble-restage", "trouble-wifi", "trouble-storage", "trouble-privacy",
                             "trouble-write"})
        add(host, [&app, host](const PageCall&) { app.setup().handleSetupTroubleLink(host); });
    add("back-to-docker", [&app](const PageCall&) { switchRuntimeMode(app, kBackToDocker); });
    add("migrate-native", [&app](const PageCall&) { switchRuntimeMode(app, kMigrateNative); });
}

}  // namespace jev
