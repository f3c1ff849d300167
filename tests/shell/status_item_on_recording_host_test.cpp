// The tray item on a host that records the owners' commands it reaches, with the application core and the
// runtime server real: each row reaches its owner, and the playbooks switch moves only to what the runtime
// reports after the change.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/main_loop.h"
#include "platform/menu_model.h"
#include "shell/neighbour_recorders.h"
#include "shell/status_item.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"
#include "wiring/app_shell_host.h"

using jev::Json;
using jev::test::Calls;

namespace {

// The real host over the application, except that the owners' commands are written down.
struct RecordingTrayHost final : jev::AppShellHost {
    RecordingTrayHost(jev::JevDomoApp& app, Calls& calls) : AppShellHost(app), calls(calls) {}
    Calls& calls;
    void startJev() override { calls.push_back("startJev"); }
    void promptRenameStack() override { calls.push_back("promptRenameStack"); }
    void toggleCapturePause() override { calls.push_back("toggleCapturePause"); }
    void finishUnfinishedGuidance() override { calls.push_back("finishUnfinishedGuidance"); }
    void enterSetupMode() override { calls.push_back("enterSetupMode"); }
    void loadCurrentSetupPage() override { calls.push_back("loadCurrentSetupPage"); }
    void showStartupProgress() override { calls.push_back("showStartupProgress"); }
    void openLoginItemSettings() override { calls.push_back("openLoginItemSettings"); }
    void confirmUninstall() override { calls.push_back("confirmUninstall"); }
    void talkToJev() override { calls.push_back("talkToJev"); }
    void openFreePlaceSettings() override { calls.push_back("openFreePlaceSettings"); }
    void checkForUpdatesManual() override { calls.push_back("checkForUpdatesManual"); }
};

struct TrayRig : jev::test::AppFixture {
    jev::test::RuntimeServer server;
    Calls calls;
    std::unique_ptr<RecordingTrayHost> host;
    std::unique_ptr<jev::StatusItem> item;

    TrayRig() {
        // A shell that records in place of the product's own, so that this item is the tray's only one.
        make([this](jev::JevDomoApp&, jev::Features& f) { f.shell = std::make_unique<jev::test::RecordingShell>(calls); });
        app->supportFiles().setDeployDir(server.deployDir());
        app->session().setSessionCookieHeader(server.login());
        app->supportFiles().setMcpToken("token");
        app->supportFiles().setOnboardingComplete(true);
        host = std::make_unique<RecordingTrayHost>(*app, calls);
        item = std::make_unique<jev::StatusItem>(*host, app->shell());
    }
    // Flips the switch and waits until the runtime saw `requests` more requests, then for their answers' hop.
    void toggle(std::size_t requests) {
        calls.clear();
        const std::size_t before = server.requests().size();
        item->togglePlaybooksEnabled();
        jev::pumpMainUntil([&] { return server.requests().size() >= before + requests; });
        jev::pumpMainUntil([&] { return !calls.empty(); }, std::chrono::milliseconds(300));
    }
};

TEST(StatusItemOnRecordingHost, EachRowReachesItsOwner) {
    struct Case {
        const char* action;
        const char* argument;
        Calls calls;
    } cases[] = {
        {"startJev", "", {"startJev"}},
        {"resumeOnboarding", "", {"enterSetupMode", "loadCurrentSetupPage"}},
        {"promptRenameStack", "", {"promptRenameStack"}},
        {"toggleCapturePause", "", {"toggleCapturePause"}},
        {"finishUnfinishedGuidance", "", {"finishUnfinishedGuidance"}},
        {"showStartupProgress", "", {"showStartupProgress"}},
        {"openLoginItemSettings", "", {"openLoginItemSettings"}},
        {"confirmUninstall", "", {"confirmUninstall"}},
        {"openCompactView", "", {"showCompactWindow memories (none)"}},
        {"openCompactView", "chat", {"showCompactWindow chat (none)"}},
        {"openDreamingScreen", "", {"showCompactWindow dreaming (none)"}},
        {"openFeedback", "", {"showCompactWindow feedback (none)"}},
        {"talkToJev", "", {"talkToJev"}},
        {"openFreePlaceSettings", "", {"openFreePlaceSettings"}},
        {"checkForUpdatesManual", "", {"checkForUpdatesManual"}},
    };
    TrayRig r;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.argument);
        r.calls.clear();
        EXPECT_TRUE(r.item->perform({c.action, c.action, c.argument}));
        EXPECT_EQ(r.calls, c.calls);
    }
    // The operator's quit belongs to the wiring.
    r.calls.clear();
    EXPECT_FALSE(r.item->perform({"quit", "quit", ""}));
    EXPECT_TRUE(r.calls.empty());
}

TEST(StatusItemOnRecordingHost, ThePlaybooksSwitchFollowsOnlyWhatTheRuntimeReports) {
    TrayRig r;
    // The runtime takes the change and reports it: the mark moves and the settings open.
    r.toggle(2);
    EXPECT_EQ(r.item->playbooksEnabled(), std::optional<bool>(true));
    EXPECT_EQ(r.calls, Calls{"showCompactWindow settings (none)"});

    // The runtime answers the change but reports the old value: the mark stays with the runtime.
    r.server.control(Json{{"faults", Json::array({Json{
                                         {"path", "/jev-config"}, {"method", "GET"}, {"status", 200},
                                         {"body", R"({"playbooks_enabled":true})"}}})}});
    r.toggle(2);
    EXPECT_EQ(r.item->playbooksEnabled(), std::optional<bool>(true));
    EXPECT_EQ(r.calls, Calls{"showCompactWindow settings (none)"});

    // A refused change moves nothing and opens nothing.
    r.server.control(Json{{"faults", Json::array({Json{{"path", "/jev-config"}, {"method", "PATCH"}, {"status", 500}}})}});
    r.toggle(1);
    EXPECT_EQ(r.item->playbooksEnabled(), std::optional<bool>(true));
    EXPECT_TRUE(r.calls.empty());

    // Before set-up is finished the switch asks nothing.
    r.app->supportFiles().setOnboardingComplete(false);
    const std::size_t before = r.server.requests().size();
    r.item->togglePlaybooksEnabled();
    jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(r.server.requests().size(), before);
    EXPECT_TRUE(r.calls.empty());
}

}  // namespace
