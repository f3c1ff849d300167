// The set-up pages' links, jevdomo://<host>: each host is a row named "jevdomo://<host>", run only for a link
// that the main frame of a trusted page followed. They walk the set-up steps, first light, restore and the
// runtime's start for set-up; a host without a row does nothing.
#include "setup/setup_routes.h"

#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/features/models_api.h"
#include "app/features/restore_api.h"
#include "app/features/setup_api.h"
#include "app/route_table.h"
#include "setup/runtime_mode_switch.h"

namespace jev {

namespace {

// "memory" and, without a pending restore, "soul": the identity page once an account is known, else the welcome.
void accountOrWelcome(SetupApi& setup) {
    if (!setup.session().adminAccountEmail.empty() && !setup.session().adminAccountPassword.empty())
        setup.loadSoulPage("");
    else
        setup.loadWelcomePage("");
}

// The runtime-mode switch: nothing without a deploy folder; on a failed write its alert and nothing else; once
// written the status text, then the runtime's start.
void switchRuntimeMode(SetupRoutesHost& host, const RuntimeModeSwitch& to) {
    const auto deploy = host.deployDir();
    if (!deploy) return;
    if (const auto alert = writeRuntimeMode(*deploy, to, host.displayName())) {
        host.showAlert(*alert);
        return;
    }
    host.setStatus(to.status);
    host.setup().startJev();
}

}  // namespace

void addSetupLinks(RouteTable& table, std::shared_ptr<SetupRoutesHost> host) {
    auto add = [&](const char* link, RouteHandler handler) {
        table.add({std::string(kLinkScheme) + "://" + link, RouteTrust::trustedPageLink, std::move(handler)});
    };
    auto addAll = [&](std::initializer_list<const char*> links, const RouteHandler& handler) {
        for (const char* link : links) add(link, handler);
    };

    // Set-up pages.
    add("welcome", [host](const PageCall&) {
        host->restore().forgetPendingRestore();
        host->setup().loadIntroducePage("");
    });
    add("intro", [host](const PageCall&) { host->setup().loadJevWelcomePage(); });
    add("memory", [host](const PageCall&) { accountOrWelcome(host->setup()); });
    add("soul", [host](const PageCall&) {
        if (host->restore().state().pendingRestoreArchive)
            host->setup().loadWelcomePage("");
        else
            accountOrWelcome(host->setup());
    });
    add("api-key", [host](const PageCall&) { host->setup().loadApiKeyPage("", false); });
    // The model page opened to replace a model that failed the reading.
    add("change-model", [host](const PageCall&) {
        host->models().enterModelRecovery();
        host->setup().loadApiKeyPage(host->models().changeModelAdvice(), false);
    });
    add("areas", [host](const PageCall&) { host->setup().loadAreasPage(); });
    // The cancelled navigation is the whole effect.
    addAll({"keep-waiting", "birth-skip-one", "birth-skip-all", "restore-unlock"}, [](const PageCall&) {});
    add("terms-accept", [host](const PageCall&) { host->setup().acceptTermsAtGate(); });
    add("terms-quit", [host](const PageCall&) { host->setup().quitAtTermsGate(); });
    addAll({"ready", "menu"}, [host](const PageCall&) { host->setup().loadReadyPage(false); });
    // First light: Meet after a stopped reading or on the first conversation's page (the waking moment asks
    // whether first light was reached), and the hello page's Open, which lands in the first view after set-up.
    add("meet", [host](const PageCall&) {
        if (host->setup().currentSetupPage() == "birth-conversation" || host->setup().mayMeetWithoutReading())
            host->setup().handleWakingMoment();
    });
    add("view-memories", [host](const PageCall&) { host->showCompactWindow(host->setup().firstLandingView(), true); });

    // The web-chat export import, from a set-up page's link (the use-with page's export control).
    add("import-export", [host](const PageCall&) { host->capture().importWebChatExport(CaptureApi::WebChatExportOrigin::setup); });
    // A fresh scan of this computer (protected folders included, not forced), then the history page.
    add("detect", [host](const PageCall&) {
        host->setup().detectSetupEnvironment(true, false);
        host->capture().loadSelectionPage("");
    });
    // The use-with page and the Telegram step. "use-with" and "submit-soul" are the pages' own buttons: their
    // scripts send the choice, and the cancelled navigation is the whole effect of the link.
    addAll({"use-with", "submit-soul"}, [](const PageCall&) {});
    addAll({"connect", "sources"}, [host](const PageCall&) {
        host->setup().detectSetupEnvironment(true, true);
        host->setup().loadUseWithPage("");
    });
    add("telegram-continue", [host](const PageCall&) { telegramContinue(*host); });
    add("telegram", [host](const PageCall&) {
        if (host->setup().telegramFeatureEnabled() && !host->onboardingComplete()) host->setup().loadTelegramPage(false);
    });

    // The tools step: the failures page's "Try again" and "Continue for now", the tools page's skip and its check
    // of a tool connected by hand.
    add("retry-surface-setup", [host](const PageCall&) { host->setup().retryOnboardingSurfaceConnections(); });
    add("continue-surface-setup", [host](const PageCall&) { host->setup().continueAfterSurfaceConnectionFailures(); });
    add("skip-surfaces", [host](const PageCall&) { host->setup().skipToolsForNow(); });
    add("verify-onboarding-surface", [host](const PageCall&) { host->setup().verifyManualOnboardingSurface(); });
    // The tools page's button. Its script sends the choice as a message instead; the link carries the choice
    // the wizard holds, for a page whose script did not take the click.
    add("connect-jev", [host](const PageCall&) {
        SetupApi& setup = host->setup();
        if (host->restore().state().pendingRestoreArchive)
            host->restore().applyRestoreSurfaces(setup.session().selectedSurfaceIDs);
        else
            setup.proceedToTelegramOrApply(setup.session().selectedImportIDs, setup.session().selectedSurfaceIDs);
    });
    // A fresh scan (protected folders included, not forced), then the tools page.
    add("surfaces", [host](const PageCall&) {
        host->setup().detectSetupEnvironment(true, false);
        host->setup().loadSurfacesPage("");
    });

    // Restore, from the welcome page and from a preview.
    add("restore-jev", [host](const PageCall&) { host->restore().loadRestoreChoosePage(); });
    add("restore-run", [host](const PageCall&) { host->restore().runPendingRestore(); });
    add("restore-setup", [host](const PageCall&) {
        RestoreApi& restore = host->restore();
        if (!restore.state().pendingRestoreArchive) {
            restore.presentRestoreProblem("There is no backup waiting to be restored.");
            return;
        }
        restore.applyRestoreIdentity();
        host->setStatus("Setting up");
        restore.loadRestoreAccountPage("");
    });
    add("restore-cancel", [host](const PageCall&) {
        const std::string origin = host->restore().state().restorePreviewOrigin;
        host->restore().forgetPendingRestore();
        host->setStatus("Ready");
        if (origin == "settings")
            host->showCompactWindow("backups", false);
        else
            host->setup().loadJevWelcomePage();
    });

    // Starting the runtime for set-up, and the set-up trouble page's links.
    addAll({"start", "install"}, [host](const PageCall&) { host->setup().startJev(); });
    add("force-update", [host](const PageCall&) {
        host->requestForceRebuild();
        host->setup().startJev();
    });
    for (const char* link : {"trouble-retry", "trouble-restage", "trouble-wifi", "trouble-storage", "trouble-privacy",
                             "trouble-write"})
        add(link, [host, link](const PageCall&) { host->setup().handleSetupTroubleLink(link); });
    add("back-to-docker", [host](const PageCall&) { switchRuntimeMode(*host, kBackToDocker); });
    add("migrate-native", [host](const PageCall&) { switchRuntimeMode(*host, kMigrateNative); });
}

}  // namespace jev
