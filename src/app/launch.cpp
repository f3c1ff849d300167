// The launch sequence, set-up mode and the reopen rules.
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/features/ask_api.h"
#include "app/features/capture_api.h"
#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/launch.h"
#include "app/log.h"
#include "app/paths.h"
#include "platform/app_host.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/session_events.h"

namespace fs = std::filesystem;

namespace jev {
Launch::Launch(JevDomoApp& app) : app_(app) {}

// Tied to this object's own life token, so a task still queued when the Launch is destroyed is
// dropped.
void Launch::onMainWhileAlive(std::function<void()> fn) const { onMain(life_.guard(std::move(fn))); }

bool Launch::rigGuardRefuses(const std::string& bundleIdentifier) {
    const std::string rig = "com.jev.domo.birthrig";
    // Matches the identifier itself or one continued by a dot: "com.jev.domo.birthrig.a" is a rig,
    // "com.jev.domo.birthrigs" is not.
    const bool isRig = bundleIdentifier == rig || bundleIdentifier.rfind(rig + ".", 0) == 0;
    if (!isRig) return false;
    auto present = [](const char* name) {
        const char* v = std::getenv(name);
        // A variable that is set but empty counts as absent.
        return v && *v;
    };
    const char* flag = std::getenv("JEV_DOMO_BIRTH_RIG");
    const bool flagOk = flag && std::string(flag) == "1";
    // A rig runs only with the flag exactly "1" and both directories named; one missing condition
    // refuses it.
    return !(flagOk && present("JEV_DOMO_SUPPORT_DIR") && present("JEV_DOMO_HOME_DIR"));
}

MenuModel Launch::mainMenu() {
    MenuModel menu;
    auto item = [](std::string title, std::string action, std::string accel) {
        MenuItem i;
        // The id is copied from action before action is moved from below; the other order would
        // leave the id unspecified.
        i.id = action;
        i.title = std::move(title);
        i.action = std::move(action);
        i.accelerator = std::move(accel);
        return i;
    };
    MenuItem app;
    app.submenuTitle = "Jev";
    app.submenu = {item("Quit Jev", "quit", "<Ctrl>q")};
    MenuItem edit;
    edit.submenuTitle = "Edit";
    edit.submenu = {item("Cut", "cut", "<Ctrl>x"), item("Copy", "copy", "<Ctrl>c"), item("Paste", "paste", "<Ctrl>v"),
                    item("Select All", "selectAll", "<Ctrl>a")};
    MenuItem view;
    view.submenuTitle = "View";
    view.submenu = {item("Bigger Text", "zoomTextIn", "<Ctrl>plus"), item("Smaller Text", "zoomTextOut", "<Ctrl>minus"),
                    item("Actual Size", "zoomTextReset", "<Ctrl>0")};
    menu.items = {app, edit, view};
    return menu;
}

void Launch::applicationDidFinishLaunching() {
    noteLaunchedAt(app_.scheduler().now());
    app_.setup().installNotificationClicks();

    // Judged before this function creates the support folder or prepares the runtime. The return
    // matters, since requestQuit alone would not keep the steps below from running.
    if (rigGuardRefuses(bundleIdentifierForTesting_ ? bundleIdentifierForTesting_() : bundleIdentifier())) {
        logLine("[birth-rig] refusing launch without an isolated support directory and home");
        app_.platform().host->requestQuit(QuitReason::programmatic);
        return;
    }

    app_.platform().host->setMainMenu(mainMenu());
    app_.ask().installSelectionActions();
    // A setting that is absent counts as off.
    app_.ask().apply(app_.defaults().boolValue("askAnywhereEnabled").value_or(false));
    app_.desktop().registerForLaunchAtLoginIfPossible();
    app_.desktop().startMirroringCarriedPreferences();
    // Each wake is noted by a task of its own on the main thread, and only while this object exists (the session
    // events may outlive it).
    app_.platform().sessionEvents->onWake(life_.guard([this] {
        onMainWhileAlive([this] { noteWokeAt(app_.scheduler().now()); });
    }));

    ensureSupportFolder();
    // Must precede hasUnfinishedInstall(), which looks for .env in the directory stored here.
    app_.supportFiles().setDeployDir(app_.updates().prepareRuntime(true));
    app_.reports().noteLocalOnlyConfiguration(app_.supportFiles().envValue("JEV_LOCAL_ONLY"),
                                              app_.supportFiles().envValue("JEV_HOME"));
    // Read once and stored, because the choice between resident launch and set-up below asks
    // supportFiles() for the token.
    app_.supportFiles().setMcpToken(app_.readSavedMcpToken());
    app_.shell().rearmModelStepReminder();
    app_.platform().host->setAppIcon(jevAppIconImage());

    // Comes before the token test, so a held launch stops here even when a token is saved.
    if (app_.terms().heldForTerms()) {
        app_.terms().holdForTerms();
        return;
    }
    if (app_.supportFiles().mcpToken()) {
        continueLaunch();
        return;
    }
    // Without a token, set-up starts over: the remembered identity is cleared and set-up is marked
    // unfinished before set-up mode begins.
    app_.clearOnboardingIdentity();
    app_.supportFiles().setOnboardingComplete(false);
    enterSetupMode();
    // Made now and shown by the first page's drawing, once that page has begun to load.
    app_.shell().prepareWindow();
    if (hasUnfinishedInstall()) {
        app_.shell().setStatus("Setup unfinished");
        app_.setup().loadUnfinishedSetupPage();
        return;
    }
    // The welcome page does not depend on the runtime's answer, so it is drawn at once: the first paint does not
    // wait for the health check. The answer then only sets the status, unless the operator's first steps set one
    // meanwhile (a runtime that holds its port without answering keeps the check waiting for seconds). The check
    // starts behind the status changes already queued, so that it compares against the latest one.
    app_.setup().loadJevWelcomePage();
    onMainWhileAlive([this] {
        // The capture of before happens when this task runs, not when it was queued. The answer
        // then hops to the main thread to compare: if the status has changed from before to other
        // text by then, the answer is discarded.
        app_.api().checkHealth([this, before = app_.shell().statusText()](bool answered) {
            onMainWhileAlive([this, before, answered] {
                if (app_.shell().statusText() == before) app_.shell().setStatus(answered ? "Healthy" : "Not installed");
            });
        });
    });
}

// The tests run from the most binding to the most general, and the first match decides: the terms
// hold, the greeting on screen, a view owned by another window, the compact window, the existing
// page, and last a redraw of the current set-up page.
bool Launch::applicationShouldHandleReopen() {
    if (app_.terms().heldForTerms()) {
        app_.terms().showTermsGate();
        return true;
    }
    if (app_.setup().session().helloOnScreen && app_.shell().mainWindowExists()) {
        app_.shell().showWindow();
        return true;
    }
    const std::string view = app_.shell().lastViewToRestore(app_.defaults());
    if (app_.shell().routeToWindowOwner(view)) return true;
    // Both are required: a token saved while set-up is still unfinished must lead back to the
    // set-up window, not to the compact one.
    if (app_.supportFiles().mcpToken() && app_.supportFiles().onboardingComplete()) {
        app_.shell().showCompactWindow(view, std::nullopt);
        return true;
    }
    // A window without a page does not qualify, as showing it would bring up an empty window; it
    // falls through to the redraw below.
    if (app_.shell().mainWindowExists() && app_.shell().mainWebViewHasPage()) {
        app_.shell().showWindow();
        return true;
    }
    app_.shell().showWindow();
    app_.shell().applyClassicChrome();
    app_.setup().loadCurrentSetupPage();
    return true;
}

void Launch::enterSetupMode() {
    // Both steps test the present state first, so entering set-up mode again changes nothing.
    if (app_.shell().hasStatusItem()) app_.shell().removeStatusItem();
    if (app_.platform().host->activationPolicy() != ActivationPolicy::regular)
        app_.platform().host->setActivationPolicy(ActivationPolicy::regular);
}

// The .env file in the deploy directory is the sign of a begun install. No deploy directory means
// false, and the error_code overload makes a failed lookup false as well instead of throwing.
bool Launch::hasUnfinishedInstall() const {
    const auto deployDir = app_.supportFiles().deployDir();
    if (!deployDir) return false;
    std::error_code ec;
    return fs::exists(*deployDir / ".env", ec);
}

std::optional<fs::path> Launch::jevAppIconImage() {
    // Order is preference: the bundled PNG, the bundled SVG, then the repository's SVG.
    std::vector<fs::path> candidates;
    const fs::path resources = resourcesDir();
    std::error_code ec;
    if (fs::is_directory(resources, ec)) {
        candidates.push_back(resources / "jev-app-icon.png");
        candidates.push_back(resources / "jev-app-icon.svg");
    }
    // The deploy directory lies two levels below the root that holds img: "/work/jev/a/b" leads to
    // "/work/jev/img/brand/jev-app-icon.svg".
    if (auto repoDeploy = app_.updates().locateRepoDeployDir())
        candidates.push_back(repoDeploy->parent_path().parent_path() / "img" / "brand" / "jev-app-icon.svg");
    for (const auto& c : candidates) {
        if (!fs::is_regular_file(c, ec)) continue;
        // A file that exists but that the host cannot load is passed over for the next candidate;
        // with none left the result is none.
        if (app_.platform().host->canLoadImage(c)) return c;
    }
    return std::nullopt;
}

}  // namespace jev
