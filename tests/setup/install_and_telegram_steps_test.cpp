// The install and Telegram steps over hosts that are only a record: which road a start takes (a first install,
// an update behind the start-up hold or under the start-up page already shown, no payload), and the Telegram
// sender watch on the step's own clock until the operator decides, with the held confirmation read back from the
// state file. The application core, the state file and the runtime server are real.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"
#include "setup/drawn_wizard.h"
#include "setup/road/install_step.h"
#include "setup/road/telegram_step.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "wiring/app_setup_host.h"

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace jev {
namespace {

// The runtime's side of a start, recorded; the start-up page is up when told so.
class RecordingRuntime final : public RuntimeApi {
public:
    // Kept in call order, because the tests compare the whole list: an extra, missing or reordered
    // call fails them.
    std::vector<std::string> calls;
    void stopServicesForTerms() override {}
    // Answers at once with false, so no test waits on a health check and none can pass by seeing a
    // healthy runtime.
    void waitForHealth(int, std::function<void(int)>, std::function<void(bool)> done) override { done(false); }
    void loadStagingTrouble(const std::optional<std::string>&) override { calls.push_back("staging trouble"); }
    // The update flag picks the recorded word. The update rows below expect "install", which means
    // the step passes false here even when a version is already installed.
    void stageAndRunInstall(const fs::path&, bool update) override { calls.push_back(update ? "update" : "install"); }
    void pushStartupState() override { calls.push_back("pushStartupState"); }
    // Goes through changeStatus, the same way a status change is made inside the API, instead of
    // keeping a second flag in the recorder.
    void setStartupPageUp(bool up) { changeStatus([up](RuntimeStatus& s) { s.startupPageShowing = up; }); }
};

class RecordingInstallHost final : public InstallStepHost {
public:
    // Has its own call list, separate from the host's. The order within each list is checked, but
    // not the order between a host call and a runtime call.
    RecordingRuntime runtimeRecord;
    std::vector<std::string> calls;
    // A payload is present by default; a test resets this to play the case without one. The path
    // is only a value here and need not exist on disk.
    std::optional<fs::path> deploy = fs::path("/deploy");
    std::optional<std::string> installed;
    std::function<void()> heldWork;

    RuntimeApi& runtime() override { return runtimeRecord; }
    std::optional<fs::path> deployDir() override { return deploy; }
    void setDeployDir(const fs::path& dir) override { deploy = dir; }
    // No runtime can be prepared from here, so a start with deploy reset has no second way to a
    // payload.
    std::optional<fs::path> prepareRuntime() override { return std::nullopt; }
    std::optional<std::string> installedAppVersion() override { return installed; }
    std::string bundledAppVersion() override { return "1.0"; }
    fs::path applicationSupportDir() override { return "/support"; }
    void showTermsGate() override { calls.push_back("showTermsGate"); }
    void noteUpdateStarted() override { calls.push_back("noteUpdateStarted"); }
    // Stores the work instead of running it, which lets a test look at the state between the
    // request for the hold and its painting. A later call replaces work that has not been run.
    void whenHoldPainted(std::function<void()> work) override { heldWork = std::move(work); }
    void holdForStartup() override { calls.push_back("holdForStartup"); }
    void setBusy(bool busy) override { calls.push_back(busy ? "setBusy" : "setIdle"); }
    void showWindow() override { calls.push_back("showWindow"); }
    bool mainWindowExists() override { return false; }
    void openURL(const std::string& url) override { calls.push_back("openURL " + url); }
    void openSettingsPane(SettingsPane) override { calls.push_back("openSettingsPane"); }
};

class RecordingTelegramHost final : public TelegramStepHost {
public:
    std::vector<std::string> calls;
    ManualScheduler clock;
    // Calls back before returning and always reports a fresh session, so the step goes on within
    // the same call.
    void ensureFreshSession(std::function<void(bool)> done) override {
        calls.push_back("ensureFreshSession");
        done(true);
    }
    // A clock of the step's own, which moves only when a test advances it. It is separate from the
    // fixture's scheduler, and the sender watch test depends on that difference.
    Scheduler& scheduler() override { return clock; }
    fs::path operatorHome() override { return "/home/sam"; }
    void reveal(const fs::path& file) override { calls.push_back("reveal " + file.string()); }
    void bringMainWindowForward() override { calls.push_back("bringMainWindowForward"); }
};

// The wired wizard with the two steps' hosts recorded.
struct Steps {
    // Declared first and so destroyed last. The raw pointers below point into what the fixture's
    // application owns and are good only while it lives.
    test::AppFixture f;
    JevDomoApp* app = nullptr;
    test::DrawnWizard* wizard = nullptr;
    RecordingInstallHost* install = nullptr;
    RecordingTelegramHost* telegram = nullptr;
    Steps() {
        // The recording hosts replace the wired ones before the wizard is built from the parts.
        // The pointers are taken before each move, since the unique_ptr is empty afterwards.
        app = &f.make([this](JevDomoApp& a, Features& features) {
            SetupParts parts = wiredSetupParts(a);
            auto i = std::make_unique<RecordingInstallHost>();
            auto t = std::make_unique<RecordingTelegramHost>();
            install = i.get();
            telegram = t.get();
            parts.installHost = std::move(i);
            parts.telegramHost = std::move(t);
            auto w = std::make_unique<test::DrawnWizard>(std::move(parts));
            wizard = w.get();
            features.setup = std::move(w);
        });
        // The steps run as first-time set-up. The Telegram test needs this, because an allowed
        // sender is held instead of being sent only in that phase.
        app->supportFiles().setOnboardingComplete(false);
    }
};

// Three facts choose the road: whether there is a payload, whether a token and an installed
// version mark this as an update, and whether the start-up page is already up. Without a payload
// the host is never even set busy, and the page stays "welcome".
TEST(InstallStepOnRecordingHost, AStartTakesTheRoadTheFactsAllow) {
    struct Row {
        const char* why;
        bool token;
        std::optional<std::string> installed;
        bool payload, startupPageUp;
        std::vector<std::string> hostCalls, runtimeCalls;
        const char* page;
        bool holdLeft;  // the install waits for the start-up hold to be painted
    } rows[] = {
        {"a first install starts at once", false, std::nullopt, true, false, {"setBusy"}, {"install"}, "welcome", false},
        {"an update waits for the hold", true, "0.9", true, false,
         {"setBusy", "noteUpdateStarted", "holdForStartup"}, {}, "updating", true},
        {"an update under the start-up page runs at once", true, "0.9", true, true,
         {"setBusy", "noteUpdateStarted", "showWindow"}, {"pushStartupState", "install"}, "updating", false},
        {"without a payload only the trouble shows", false, std::nullopt, false, false, {}, {"staging trouble"},
         "welcome", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        // A new application for each row, so recorded calls, the token and the current page cannot
        // carry over.
        Steps s;
        if (r.token) s.app->supportFiles().setMcpToken("tok");
        s.install->installed = r.installed;
        if (!r.payload) s.install->deploy.reset();
        // All the facts must be in place before startJev, which decides the road from them.
        s.install->runtimeRecord.setStartupPageUp(r.startupPageUp);
        s.app->setup().startJev();
        // Runs work already queued on the main loop, so that the lists are complete before they
        // are compared.
        pumpMainPending();

        EXPECT_EQ(s.install->calls, r.hostCalls);
        EXPECT_EQ(s.install->runtimeRecord.calls, r.runtimeCalls);
        EXPECT_EQ(s.app->setup().currentSetupPage(), r.page);
        // The held function is non-empty only on the road that waits. On the others the install
        // has either run already or will not run.
        EXPECT_EQ(static_cast<bool>(s.install->heldWork), r.holdLeft);
        if (r.holdLeft) {
            EXPECT_EQ(s.app->shell().statusText(), "Updating");
            // Once the hold is painted the install runs, not before.
            s.install->heldWork();
            // Before this the runtime list was empty, as the row demands. Comparing the whole list
            // also shows that the install ran once and that nothing was pushed to a start-up page.
            EXPECT_EQ(s.install->runtimeRecord.calls, (std::vector<std::string>{"install"}));
        }
    }
}

// The Telegram step against the runtime server, signed in, its sender watch on the recording host's clock.
struct Pairing {
    // Comes before the steps so that it outlives the application that talks to it.
    test::RuntimeServer server;
    Steps s;
    Pairing() {
        // The application must know the server's folder and hold its session cookie before a test
        // saves a token, since the requests that follow go to this server.
        s.app->supportFiles().setDeployDir(server.deployDir());
        s.app->session().setSessionCookieHeader(server.login());
    }
    // The method must match exactly, the path only in part, so "/pending" finds the poll whatever
    // connection id stands before it.
    int count(const std::string& method, const std::string& pathPart) const {
        int n = 0;
        for (const Json& r : server.requests())
            if (r.value("method", "") == method && r.value("path", "").find(pathPart) != std::string::npos) ++n;
        return n;
    }
    // Parsing without exceptions: unreadable text gives a discarded value, and the comparison
    // fails instead of the test aborting.
    Json stateFile() const { return Json::parse(test::readText(server.deployDir() / ".jev-domo-state.json"), nullptr, false); }
};

// The step's clock and the application's clock are moved in turn to show which one drives the
// polling. The connection must exist before either is moved, because the watch belongs to it.
TEST(TelegramStepOnRecordingHost, TheSenderWatchRunsOnTheStepsClockUntilTheOperatorAllows) {
    Pairing p;
    p.s.app->setup().saveTelegramToken("123456:tok");
    ASSERT_TRUE(pumpMainUntil([&] { return p.s.wizard->telegramConnectionID().has_value(); }));
    EXPECT_EQ(p.s.telegram->calls, (std::vector<std::string>{"ensureFreshSession"}));

    // One advance of 3 brings the first poll. The request crosses to a real server, so the test
    // pumps until it has been counted.
    p.s.telegram->clock.advance(3);
    ASSERT_TRUE(pumpMainUntil([&] { return p.count("GET", "/pending") == 1; }));
    // Three times the span that brought the first poll, but on the other clock, so the count has
    // to stay at 1.
    p.s.f.scheduler.advance(9);
    pumpMainPending();
    EXPECT_EQ(p.count("GET", "/pending"), 1) << "the application's clock does not drive the watch";

    // Allowed during first-time set-up: held in the step and the state file, nothing sent, the watch stopped.
    p.s.app->setup().resolveTelegramBinding(1, true);
    ASSERT_TRUE(p.s.wizard->heldTelegramBinding());
    EXPECT_EQ(p.stateFile()["telegram_held_binding"], (Json{{"connection", 1}, {"pending", 1}}));
    // The count is taken after the decision and compared with itself later, so the check does not
    // depend on how many polls came before.
    const int polls = p.count("GET", "/pending");
    p.s.telegram->clock.advance(9);
    pumpMainPending();
    EXPECT_EQ(p.count("GET", "/pending"), polls);
    EXPECT_EQ(p.count("POST", "/confirm"), 0);
}

// Both ids must be there as numbers, and a connection of 0 does not count. So 4 with 7 is
// restored, while 4 alone, 0 with 7, and the string "4" with 7 are not. A state that is an array
// instead of an object is passed over without an exception.
TEST(TelegramStepOnRecordingHost, OnlyAWholeHeldConfirmationIsReadBack) {
    struct Row {
        Json state;
        bool held;
    } rows[] = {
        {Json{{"telegram_held_binding", {{"connection", 4}, {"pending", 7}}}}, true},
        {Json{{"telegram_held_binding", {{"connection", 4}}}}, false},
        {Json{{"telegram_held_binding", {{"connection", 0}, {"pending", 7}}}}, false},
        {Json{{"telegram_held_binding", {{"connection", "4"}, {"pending", 7}}}}, false},
        {Json{{"telegram_held_binding", nullptr}}, false},
        {Json::array(), false},
    };
    for (const Row& r : rows) {
        // A fresh wizard holds nothing, so a held binding can only come from this row's state.
        Steps s;
        s.app->setup().restoreHeldTelegramBinding(r.state);
        EXPECT_EQ(s.wizard->heldTelegramBinding().has_value(), r.held) << r.state.dump();
    }
}

TEST(TelegramStepOnRecordingHost, FromSettingsThePageComesForwardAndIsNoSetupPage) {
    Steps s;
    // Puts a known page in place first; the later comparison then shows that opening the settings
    // left the set-up's position alone.
    s.app->setup().assignCurrentSetupPageQuietly("api-key");
    s.app->setup().openTelegramSettings();
    EXPECT_EQ(s.telegram->calls, (std::vector<std::string>{"bringMainWindowForward"}));
    EXPECT_EQ(s.app->setup().currentSetupPage(), "api-key");
    // Empty if the last page drawn was not the Telegram one, hence the assertion before it is
    // read.
    const auto view = s.wizard->lastView<Pages::TelegramView>();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->fromSettings);
    // The session keeps the same flag as the view, so the origin is still known after the page has
    // been drawn.
    EXPECT_TRUE(s.app->setup().session().telegramFromSettings);
}

}  // namespace
}  // namespace jev
