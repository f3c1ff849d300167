// The shell's own rows (the window's features and ask anywhere's shortcut) reach their operations with their
// values read leniently, and the product's one table holds every owner's rows once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "bridge_fixture.h"
#include "history/capture_routes.h"
#include "models/models_routes.h"
#include "reports/reports_routes.h"
#include "restore/restore_routes.h"
#include "restore/restore_service.h"
#include "runtime/runtime_routes.h"
#include "setup/setup_routes.h"
#include "shell/route_rig.h"
#include "shell/shell.h"
#include "shell/shell_routes.h"
#include "surfaces/surface_routes.h"
#include "updates/updates_routes.h"
#include "wiring/app_shell_host.h"
#include "wiring/app_setup_routes_host.h"

using Json = nlohmann::json;
using namespace jev::test;

namespace {

// Puts the window's rows into the rig's table, with the real shell host over an application whose
// neighbours record. A posted body goes through the table to its row, and the operation the row
// reaches is written to the rig's call list. The base constructor builds the application first, so
// `host` and the rows can refer to it.
struct WindowRig : RouteRig {
    jev::AppShellHost host{*app};
    WindowRig() { jev::addWindowRoutes(table, host, app->shell()); }
};

TEST(ShellRoutes, EachWindowMessageReachesItsOperation) {
    WindowRig f;
    // What a missing value becomes depends on the row: no "item" gives an empty text, while no
    // "show" or "section" is passed on as none. An empty "view" makes no call at all. The shortcut
    // row hands over the whole body, its "action" included, and the last two rows share one
    // operation with different view names.
    expectCalls(f, {
        {{{"action", "openWebSettings"}, {"item", "backups"}}, {"openWebSettings backups"}},
        {{{"action", "openWebSettings"}}, {"openWebSettings "}},
        {{{"action", "dockIcon"}, {"show", true}}, {"answerDockIcon true"}},
        {{{"action", "dockIcon"}}, {"answerDockIcon (none)"}},
        {{{"action", "openAtLogin"}, {"open", false}}, {"answerOpenAtLogin false"}},
        {{{"action", "askAnywhereShortcut"}, {"code", 49}}, {R"(shortcutMessage {"action":"askAnywhereShortcut","code":49})"}},
        {{{"action", "lanternView"}, {"view", "chat"}}, {"rememberLanternView chat"}},
        {{{"action", "lanternView"}, {"view", ""}}, {}},
        {{{"action", "lanternSection"}, {"section", "people"}}, {"rememberLanternSection people"}},
        {{{"action", "lanternSection"}}, {"rememberLanternSection (none)"}},
        {{{"action", "lanternLastViews"}, {"views", "a,b"}}, {"rememberLanternLastViews a,b"}},
        {{{"action", "openDreamProgress"}}, {"showCompactWindow dreaming (none)"}},
        {{{"action", "feedback"}}, {"showCompactWindow feedback (none)"}},
    });
}

TEST(ShellRoutes, LeavingTheDreamScreenIsNotedOnlyWhileImportingOrDreaming) {
    struct Case {
        jev::JevState state;
        const char* view;
        bool left;
    } cases[] = {
        {jev::JevState::dreaming, "chat", true},   {jev::JevState::importing, "memories", true},
        {jev::JevState::dreaming, "dreaming", false}, {jev::JevState::healthy, "chat", false},
    };
    // Both conditions are needed: dreaming with "chat" sets the mark, but dreaming with "dreaming"
    // has not left the screen, and healthy with "chat" has no dream to leave.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(jev::jevStateName(c.state)) + " " + c.view);
        // A new rig for each case, so a mark set by an earlier one cannot carry over.
        WindowRig f;
        f.runtime->set([&](jev::RuntimeStatus& s) { s.jevState = c.state; });
        f.post({{"action", "lanternView"}, {"view", c.view}});
        EXPECT_EQ(f.runtime->status().leftDreamScreenThisCycle, c.left);
    }
}

TEST(ShellRoutes, TheWindowsRows) {
    WindowRig f;
    // Both lists are sorted, so the order of adding does not matter; duplicates are kept, so an
    // extra name fails as a missing one does.
    EXPECT_EQ(f.names(), sortedNames({"openWebSettings", "dockIcon", "openAtLogin", "askAnywhereShortcut", "lanternView",
                                      "lanternSection", "lanternLastViews", "openDreamProgress", "feedback"}));
}

// The product's table is every owner's rows, each name once: nothing is refused as a second route and nothing
// is left out.
TEST(ShellRoutes, TheProductTableHoldsEveryOwnersRowsOnce) {
    // Capturing starts before the fixture is built, so a refusal logged while the product fills
    // its table is seen.
    jev::LogCapture log;
    BridgeFixture f;
    EXPECT_FALSE(log.contains("[bridge] refused a second route"));
    // A second table filled by hand from each owner's own function. Only names are compared and no
    // row is run, so an owner left out of the product's table shows up as a difference.
    jev::RouteTable owners;
    jev::PageAnswer& toPage = f.shell->pageAnswer();
    jev::addShellRoutes(owners, f.shell->hosts().routesHost(), *f.shell);
    // One host is shared by the set-up messages and the set-up links.
    const auto setupHost = std::make_shared<jev::AppSetupRoutesHost>(*f.app, f.shell);
    jev::addSetupRoutes(owners, setupHost, toPage);
    jev::addSetupLinks(owners, setupHost);
    jev::addRuntimeRoutes(owners, f.app->runtime());
    jev::addSurfaceRoutes(owners, f.app->surfaces(), toPage);
    jev::addCaptureRoutes(owners, f.app->capture(), toPage);
    jev::addModelsRoutes(owners, f.app->models());
    jev::addUpdatesRoutes(owners, f.app->updates());
    jev::addReportsRoutes(owners, f.app->reports(), toPage);
    jev::addRestoreRoutes(owners, dynamic_cast<jev::RestoreService&>(f.app->restore()));
    EXPECT_EQ(sortedNames(f.shell->bridge().routes().names()), sortedNames(owners.names()));
}

}  // namespace
