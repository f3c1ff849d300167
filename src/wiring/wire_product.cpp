// The product's services, built in subsystem order and handed to the application object.
#include "wiring/wire_product.h"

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
#include "app/log.h"
#include "wiring/app_reports_host.h"
#include "wiring/app_restore_host.h"
#include "restore/restore_routes.h"
#include "restore/restore_service.h"
#include "wiring/app_ask_host.h"
#include "wiring/app_runtime_host.h"
#include "wiring/app_shell_host.h"
#include "wiring/app_surfaces_host.h"
#include "wiring/app_history_host.h"
#include "wiring/app_models_host.h"
#include "platform/app_host.h"
#include "platform/menu_model.h"
#include "platform/platform.h"
#include "history/capture_routes.h"
#include "models/models_routes.h"
#include "reports/reports_routes.h"
#include "runtime/runtime_routes.h"
#include "setup/setup_routes.h"
#include "shell/shell.h"
#include "shell/shell_routes.h"
#include "surfaces/surface_routes.h"
#include "updates/updates_routes.h"
#include "wiring/app_setup_host.h"
#include "wiring/app_setup_routes_host.h"
#include "wiring/stand_ins.h"
#include "wiring/status_menu_wiring.h"

namespace jev {

namespace {

// The services of the subsystems that are built. `shell` is set to the product's shell when it is built (a test
// may put its own in its place); the services built after it are given it by its real type.
Overrides builtServices(Shell*& shell) {
    Overrides b;
    b.shell = [&shell](JevDomoApp& app) -> std::unique_ptr<ShellApi> {
        auto made = makeWiredShell(app);
        shell = made.get();
        return made;
    };
    b.runtime = [](JevDomoApp& app) { return makeWiredRuntime(app); };
    b.surfaces = [](JevDomoApp& app) { return makeWiredSurfaces(app); };
    b.capture = [&shell](JevDomoApp& app) { return makeWiredCapture(app, shell); };
    b.setup = [](JevDomoApp& app) { return makeWiredSetup(app); };
    b.models = [](JevDomoApp& app) { return makeWiredModels(app); };
    b.reports = [](JevDomoApp& app) { return makeWiredReports(app); };
    b.restore = [](JevDomoApp& app) { return makeWiredRestore(app); };
    b.ask = [&shell](JevDomoApp& app) { return makeWiredAsk(app, shell); };
    // A payload that cannot be staged puts up the runtime's unpack trouble page.
    b.updates = [](JevDomoApp& app) {
        return makeWiredUpdates(app, [&app](const std::string& description) { app.runtime().loadStagingTrouble(description); });
    };
    return b;
}

template <class Api>
std::unique_ptr<Api> build(JevDomoApp& app, const char* name, const Overrides::Build<Api>& override,
                           const Overrides::Build<Api>& built, const Overrides::Build<Api>& standIn) {
    if (override) return override(app);
    if (built) return built(app);
    logLine(std::string("[wiring] stand-in: ") + name);
    return standIn(app);
}

// Every owner's page actions and links, in the one table of the shell's bridge: a name is taken once.
void addEveryOwnersRoutes(JevDomoApp& app, Shell& shell) {
    RouteTable& table = shell.bridge().routes();
    PageAnswer& toPage = shell.pageAnswer();
    addShellRoutes(table, shell.hosts().routesHost(), shell);
    auto setupHost = std::make_shared<AppSetupRoutesHost>(app, &shell);
    addSetupRoutes(table, setupHost, toPage);
    addSetupLinks(table, setupHost);
    addRuntimeRoutes(table, app.runtime());
    addSurfaceRoutes(table, app.surfaces(), toPage);
    addCaptureRoutes(table, app.capture(), toPage);
    addModelsRoutes(table, app.models());
    addUpdatesRoutes(table, app.updates());
    addReportsRoutes(table, app.reports(), toPage);
    // A test may put its own restore service in place of the product's: its links are then not routed.
    if (auto* restore = dynamic_cast<RestoreService*>(&app.restore())) addRestoreRoutes(table, *restore);
}

// The page actions of every subsystem, and the main menu's rows: Quit (the operator's quit) and the View menu's
// text zoom. The platform keeps one menu handler, so every row is here. A shell that a test put in place of the
// product's own has no bridge: no page action is routed then.
void wireRoutes(JevDomoApp& app, Shell* shell) {
    if (shell) {
        addEveryOwnersRoutes(app, *shell);
        // Links given on the command line or handed over by a second launch.
        app.platform().host->onOpenURLs([shell](const std::vector<std::string>& urls) { shell->openSystemURLs(urls); });
    }
    JevDomoApp* a = &app;
    app.platform().host->onMenuAction([a, shell](const MenuActivation& activation) {
        if (activation.action == "quit") a->runtime().quit();
        if (!shell) return;
        if (activation.action == "zoomTextIn") shell->zoomTextIn();
        else if (activation.action == "zoomTextOut") shell->zoomTextOut();
        else if (activation.action == "zoomTextReset") shell->zoomTextReset();
    });
}

}  // namespace

void wireProduct(JevDomoApp& app, Overrides overrides) {
    Shell* shell = nullptr;
    const Overrides built = builtServices(shell);
    const Overrides standIn = standIns();
    Features features;
    eachService([&](const char* name, auto builder, auto slot) {
        features.*slot = build(app, name, overrides.*builder, built.*builder, standIn.*builder);
    });
    app.wire(std::move(features));
    wireRoutes(app, shell);
    wireStatusMenu(app, shell);
    // The tray menu shows the runtime's state: it is rebuilt whenever that state changes. The machine is held
    // awake while the engine imports or dreams.
    JevDomoApp* a = &app;
    auto lastState = std::make_shared<JevState>(app.runtime().status().jevState);
    app.runtime().onStatusChanged([a, shell, lastState](const RuntimeStatus& status) {
        // A dream that ends while the operator is away leaves its mark for the way into the lantern.
        if (*lastState == JevState::dreaming && status.jevState != JevState::dreaming && shell) shell->noteNightEnded();
        *lastState = status.jevState;
        a->desktop().holdAwakeForWork(status.jevState);
        a->shell().rebuildMenu();
    });
}

}  // namespace jev
