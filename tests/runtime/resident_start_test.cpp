// The resident start: the three roads of continueLaunch, the chain after the launch's health answer (against the
// real runtime server), the skew outcome, the once-per-process polling and its sign-in rules, the guards of the
// automatic revival and the landing after the start-up page.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime_status_seam.h"
#include "app/features/reports_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/features/updates_api.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "runtime/resident_test_support.h"
#include "support/quiet_setup.h"
#include "support/runtime_server.h"

namespace fs = std::filesystem;
using jev::Json;
using jev::JevState;
using jev::StartupStep;
using jev::test::ResidentApp;
using jev::test::RuntimeServer;

namespace {

using Calls = std::vector<std::string>;

// The recording services append to one list that the fixture owns, so the order of calls across
// different services can be compared. They keep a reference, so the list must outlive the
// application that owns them.
class RecordingSurfaces final : public jev::SurfacesApi {
public:
    explicit RecordingSurfaces(Calls& calls) : calls_(calls) {}
    std::vector<std::string> registrySurfacesWithMcp() const override { return {}; }
    void verifyRecordedSurfaces() override { calls_.push_back("verify surfaces"); }
    void rewriteStaleHookEntries() override { calls_.push_back("hooks"); }
    void repairLauncherForRuntime() override { calls_.push_back("launcher"); }
    std::vector<std::string> recordedSurfaces() override { return {}; }

private:
    Calls& calls_;
};

// Nothing is really updated here: a request leaves an entry and returns at once. The force flag is
// part of the entry's text, so forced and plain requests can be counted apart.
class RecordingUpdates final : public jev::UpdatesApi {
public:
    explicit RecordingUpdates(Calls& calls) : calls_(calls) {}
    // What the application is told about the installed runtime; nullopt stands for never
    // installed. Tests change it after construction through the raw pointer they keep, which works
    // because it is read again at each call.
    std::optional<std::string> installed;
    std::optional<fs::path> prepareRuntime(bool) override { return std::nullopt; }
    std::optional<std::string> installedAppVersion() override { return installed; }
    std::optional<fs::path> locateRepoDeployDir() override { return std::nullopt; }
    void startUpdateChecks(bool force) override { calls_.push_back(force ? "update checks forced" : "update checks"); }
    void startPendingUpdateWhenIdle(bool force, std::optional<int>) override {
        calls_.push_back(force ? "pending update forced" : "pending update");
    }
    void loadStackSkewPage(const std::string& stack) override { calls_.push_back("skew page " + stack); }

private:
    Calls& calls_;
};

class RecordingReports final : public jev::ReportsApi {
public:
    explicit RecordingReports(Calls& calls) : calls_(calls) {}
    void sendBetaHeartbeat() override { calls_.push_back("heartbeat"); }
    void forgetHealthReportInstallID() override {}
    void refreshHealthOverall() override {}

private:
    Calls& calls_;
};

// A shell that records the window calls of the chain: where the landing goes and which pages are drawn.
class ChainShell final : public jev::ShellApi {
public:
    explicit ChainShell(Calls& calls) : calls_(calls) {}
    void showWindow() override {}
    void ensureStatusItem() override { statusItem_ = true; }
    void removeStatusItem() override { statusItem_ = false; }
    bool hasStatusItem() const override { return statusItem_; }
    void rebuildMenu() override {}
    std::string statusLineText(JevState) override { return statusText(); }
    void refreshStatusIcon() override {}
    // Returning false says that no other window took the view, so the landing goes on to open a
    // window itself. That is why the expected lists hold "route moments" followed by "compact now
    // moments".
    bool routeToWindowOwner(const std::string& view) override {
        calls_.push_back("route " + view);
        return false;
    }
    void showCompactWindow(const std::string& view, const std::optional<std::string>&) override {
        calls_.push_back("compact " + view);
    }
    void showCompactWindowNow(const std::string& view, const std::optional<std::string>&) override {
        calls_.push_back("compact now " + view);
    }
    void applyClassicChrome() override {}
    void comeForward() override {}
    bool mainWindowExists() const override { return false; }
    bool mainWebViewHasPage() const override { return false; }
    std::optional<std::string> bundledText(const std::string&, const std::string&) override { return std::nullopt; }
    std::string lanternLastViewToRestore(const std::optional<std::string>& r) override { return r.value_or("memories"); }

protected:
    // Set-up shell pages are recorded by title; another kind of page is drawn without leaving an
    // entry.
    void drawPage(const jev::Page& page) override {
        if (const auto* p = std::get_if<jev::SetupShellPage>(&page)) calls_.push_back("page " + p->title);
    }

private:
    Calls& calls_;
    bool statusItem_ = false;
};

// A set-up service that records the tool scan.
class ScanningSetup final : public jev::test::QuietSetup {
public:
    explicit ScanningSetup(Calls& calls) : calls_(calls) {}
    // The scan closes the chain, so the chain tests wait for this entry and then find the earlier
    // steps already in the list.
    void detectSetupEnvironment(bool, bool) override { calls_.push_back("scan"); }

private:
    Calls& calls_;
};

// Entries are compared whole, not by prefix: "pending update" does not count "pending update
// forced".
std::size_t countOf(const Calls& calls, const std::string& call) {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// Filters calls down to the wanted entries and keeps their order and repeats. With {"launcher",
// "hooks"}, the list launcher, heartbeat, hooks gives launcher, hooks. A name passed twice in
// wanted would be added twice for one call.
std::vector<std::string> only(const Calls& calls, std::initializer_list<const char*> wanted) {
    std::vector<std::string> out;
    for (const auto& c : calls)
        for (const char* w : wanted)
            if (c == w) out.push_back(c);
    return out;
}

class ResidentStart : public ::testing::Test {
protected:
    // The lambda runs while r is being constructed, before the body below. Ownership of the update
    // service moves to the application, so a raw pointer is kept to change its installed version
    // later.
    ResidentStart()
        : r([this](jev::JevDomoApp& app, jev::Features& f) {
              f.surfaces = std::make_unique<RecordingSurfaces>(calls);
              auto u = std::make_unique<RecordingUpdates>(calls);
              updates = u.get();
              f.updates = std::move(u);
              f.reports = std::make_unique<RecordingReports>(calls);
          }) {
        app = r.app;
        // The installed version equals the bundled one, so no update is pending. Left at nullopt,
        // the launch would hand over an update instead of running the chain after the health
        // answer.
        updates->installed = app->supportFiles().bundledAppVersion();
        // Finished set-up and accepted terms are the other conditions for the resident road; the
        // tests take one of them away to reach the other roads.
        app->supportFiles().setOnboardingComplete(true);
        app->terms().recordAcceptance(app->terms().version());
    }

    // A saved token that the runtime takes, so the resident sign-in exchanges it for a session.
    void residentOf(RuntimeServer& server) {
        app->supportFiles().setDeployDir(server.deployDir());
        app->supportFiles().setMcpToken(server.issueOwnerKey(server.login()));
    }

    // The order of these members matters. The list comes before r because the services inside r
    // refer to it, and so it is also destroyed after them.
    Calls calls;
    // Declared before r on purpose: r's constructor fills this pointer through the lambda. Placed
    // after r, its nullptr initializer would run later and wipe the value.
    RecordingUpdates* updates = nullptr;
    ResidentApp r;
    jev::JevDomoApp* app = nullptr;
};

TEST_F(ResidentStart, AHealthyLaunchRunsTheChainInItsOrder) {
    RuntimeServer server;
    residentOf(server);
    // A failure planted before the launch; its disappearance further down shows that the branch
    // without skew was reached.
    app->defaults().set("jevLastUpdateFailure", Json{{"kind", "install_failed"}});
    app->launch().continueLaunch();
    // The status item and the polling are there as soon as continueLaunch returns, before the main
    // loop has been pumped.
    EXPECT_TRUE(app->shell().hasStatusItem());
    EXPECT_TRUE(app->launch().jevStatePolling());

    // The key became a session and the first tick read the engine state.
    ASSERT_TRUE(r.drive([&] { return app->runtime().status().jevState == JevState::healthy; }));
    EXPECT_TRUE(app->session().sessionCookieHeader());
    // Polling adds entries of its own, such as heartbeats and update checks, at moments that are
    // not fixed, so the order is checked on the chain's entries alone.
    EXPECT_EQ(only(calls, {"verify surfaces", "launcher", "hooks"}),
              (std::vector<std::string>{"verify surfaces", "launcher", "hooks"}));
    // No skew: the recorded update failure is cleared and reported at once (besides the polling's heartbeat).
    ASSERT_TRUE(r.drive([&] { return !app->defaults().contains("jevLastUpdateFailure"); }));
    EXPECT_EQ(countOf(calls, "heartbeat"), 2u);
    EXPECT_EQ(countOf(calls, "pending update"), 0u);
    // A healthy answer must leave the automatic revival unused, so that it is still there for a
    // later outage.
    EXPECT_FALSE(r.rt->status().autoReviveAttempted);
}

// The statuses the launch sets, in the order they were logged.
std::vector<std::string> statuses(const jev::LogCapture& log) {
    std::vector<std::string> out;
    // The prefix must open the line and is nine characters long, so "[status] Healthy" gives
    // "Healthy".
    for (const auto& line : log.lines())
        if (line.rfind("[status] ", 0) == 0) out.push_back(line.substr(9));
    return out;
}

// Every step of the chain after the launch's health answer, in its order. The key is not one the runtime knows,
// so the resident sign-in waits on the (manual) clock and the poll cannot land the start-up page first.
class ResidentChain : public ::testing::Test {
protected:
    ResidentChain()
        : r([this](jev::JevDomoApp& a, jev::Features& f) {
              f.shell = std::make_unique<ChainShell>(calls);
              f.setup = std::make_unique<ScanningSetup>(calls);
              f.surfaces = std::make_unique<RecordingSurfaces>(calls);
              auto u = std::make_unique<RecordingUpdates>(calls);
              // Set inside the lambda because this fixture keeps no pointer to the update service.
              u->installed = a.supportFiles().bundledAppVersion();
              f.updates = std::move(u);
              f.reports = std::make_unique<RecordingReports>(calls);
          }) {
        app = r.app;
        app->supportFiles().setOnboardingComplete(true);
        app->terms().recordAcceptance(app->terms().version());
        app->supportFiles().setMcpToken("not-a-key-the-runtime-knows");
        // The start-up page was up, waiting for the runtime.
        jev::test::presetStatus(*r.rt, [&](jev::RuntimeStatus& s) { s.startupPageShowing = true; });
        // The view held here is the one the landing opens later, hence "moments" in the expected
        // route and window entries.
        app->shell().holdForStartup("moments");
    }

    Calls calls;
    ResidentApp r;
    jev::JevDomoApp* app = nullptr;
};

TEST_F(ResidentChain, AHealthyAnswerRunsEveryStepInOrder) {
    RuntimeServer server;
    app->supportFiles().setDeployDir(server.deployDir());
    // A runtime in Docker with the move offered: the offer is one of the steps.
    std::ofstream(server.envFile(), std::ios::app) << "JEV_DOMO_RUNTIME=docker\nJEV_DEDOCKER_OFFER=1\n";
    jev::LogCapture log;
    app->launch().continueLaunch();
    // The loop is pumped but the manual clock stays still, so nothing that waits on a timer can
    // run. The twenty seconds are real time, for the server's answer.
    ASSERT_TRUE(jev::pumpMainUntil([&] { return countOf(calls, "scan") == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(only(calls, {"verify surfaces", "launcher", "page Jev can now run without Docker.", "route moments",
                           "compact now moments", "hooks", "scan"}),
              (std::vector<std::string>{"verify surfaces", "launcher", "page Jev can now run without Docker.",
                                        "route moments", "compact now moments", "hooks", "scan"}));
    EXPECT_FALSE(r.rt->status().startupPageShowing);
    EXPECT_FALSE(r.rt->status().autoReviveAttempted);
    // The whole list is compared, so a second status line during the chain would fail the test
    // too.
    EXPECT_EQ(statuses(log), (std::vector<std::string>{"Healthy"}));
}

TEST_F(ResidentChain, NoAnswerAsksForOneRevivalAndStillRewritesHooksAndScans) {
    r.deployWithDeadPort();
    jev::LogCapture log;
    app->launch().continueLaunch();
    ASSERT_TRUE(jev::pumpMainUntil([&] { return countOf(calls, "scan") == 1; }, std::chrono::seconds(20)));
    // The filter also names the steps that need a healthy answer. Getting back just hooks and scan
    // proves that the surface check, the launcher repair and the landing were left out.
    EXPECT_EQ(only(calls, {"verify surfaces", "launcher", "route moments", "compact now moments", "hooks", "scan"}),
              (std::vector<std::string>{"hooks", "scan"}));
    EXPECT_TRUE(r.rt->status().autoReviveAttempted);
    ASSERT_FALSE(statuses(log).empty());
    // Just the first status is fixed: the revival that follows sets statuses of its own, such as
    // "Waking Jev".
    EXPECT_EQ(statuses(log).front(), "Not running");
}

TEST_F(ResidentStart, ASkewedRuntimeGetsOneForcedUpdateThenThePage) {
    RuntimeServer server;
    residentOf(server);
    // The runtime now reports 9.9.9 while the application carries its bundled version, which is
    // the skew under test.
    server.control(Json{{"app_version", "9.9.9"}});
    app->launch().continueLaunch();
    // The launch's own skew check asks for one forced update (the poll's self-heal may ask as well, first).
    ASSERT_TRUE(r.drive([&] { return app->launch().autoSkewRetryAttempted(); }));
    EXPECT_GE(countOf(calls, "pending update forced"), 1u);
    EXPECT_TRUE(app->updates().status().updateChainActive);

    // Later in the same process (for example after a carry-on past the terms) the skew is found again.
    app->updates().noteUpdateChainEnded();
    app->launch().continueLaunch();
    jev::LogCapture log;
    // The one forced retry was spent by the first launch, so the same skew now leads to the page
    // that names the runtime's version.
    ASSERT_TRUE(r.drive([&] { return countOf(calls, "skew page 9.9.9") == 1; }));
    ASSERT_TRUE(jev::pumpMainUntil([&] { return log.contains("[status] Update not applied"); }));
    // The polling started once, whatever the number of launches.
    EXPECT_EQ(countOf(calls, "update checks"), 1u);
}

TEST_F(ResidentStart, ARuntimeThatDoesNotAnswerGetsOneRevivalAndStillTheHooks) {
    r.deployWithDeadPort();
    // A revival needs a saved token, but its value does not matter here because nothing listens on
    // the port to check it.
    app->supportFiles().setMcpToken("a-saved-token");
    app->launch().continueLaunch();
    ASSERT_TRUE(r.drive([&] { return r.rt->status().startupStep.has_value(); }));
    EXPECT_TRUE(r.rt->status().autoReviveAttempted);
    EXPECT_EQ(r.rt->status().startupStep, StartupStep::services);
    EXPECT_EQ(only(calls, {"verify surfaces", "launcher", "hooks"}), (std::vector<std::string>{"hooks"}));
}

TEST_F(ResidentStart, UnfinishedSetUpResumesSetUpWithoutPolling) {
    r.deployWithDeadPort();
    app->supportFiles().setOnboardingComplete(false);
    app->launch().continueLaunch();
    jev::pumpMainPending();
    EXPECT_EQ(app->shell().statusText(), "Finishing setup");
    EXPECT_FALSE(app->launch().jevStatePolling());
    EXPECT_FALSE(app->shell().hasStatusItem());
    // The list is compared unfiltered: on this road there is no heartbeat, no update check and no
    // hook rewrite either.
    EXPECT_TRUE(calls.empty());
}

TEST_F(ResidentStart, AnotherInstalledVersionHandsOverTheUpdateUnlessTheTermsHold) {
    struct Case {
        const char* name;
        std::optional<std::string> installed;
        bool termsAccepted;
        // Expected number of plain update requests. One also means that the update chain must be
        // marked active, zero that it must not.
        std::size_t updates;
    };
    // The last row has the same version mismatch as the second, so the missing acceptance alone
    // explains its zero.
    const Case cases[] = {
        {"never installed", std::nullopt, true, 1},
        {"installed for another version", "0.0.1", true, 1},
        {"terms not accepted", "0.0.1", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the application of this row, whose update service refers to it until it
        // is destroyed.
        Calls seen;
        ResidentApp other([&](jev::JevDomoApp&, jev::Features& f) {
            auto u = std::make_unique<RecordingUpdates>(seen);
            u->installed = c.installed;
            f.updates = std::move(u);
        });
        other.deployWithDeadPort();
        other.app->supportFiles().setMcpToken("a-saved-token");
        other.app->supportFiles().setOnboardingComplete(true);
        if (c.termsAccepted) other.app->terms().recordAcceptance(other.app->terms().version());
        other.app->launch().continueLaunch();
        jev::pumpMainPending();
        // These two hold in all three rows: terms that are not accepted hold back the update, not
        // the status item or the polling.
        EXPECT_TRUE(other.app->shell().hasStatusItem());
        EXPECT_TRUE(other.app->launch().jevStatePolling());
        EXPECT_EQ(countOf(seen, "pending update"), c.updates);
        EXPECT_EQ(other.app->updates().status().updateChainActive, c.updates == 1);
        // The chain after health does not run on this road.
        EXPECT_FALSE(other.rt->status().startupStep);
    }
}

TEST_F(ResidentStart, WithoutCredentialsThePollStartsAtOnceAndSaysWhy) {
    r.deployWithDeadPort();
    jev::LogCapture log;
    app->launch().startStatusPolling();
    EXPECT_EQ(log.count("[compact-auth] no admin credentials stored; cannot log in"), 1u);
    EXPECT_EQ(app->session().lastAuthFailureReason(), "the app has no stored account credentials");
    EXPECT_TRUE(r.rt->status().enginePolling);
    // The tick that ran at once found nothing answering.
    ASSERT_TRUE(jev::pumpMainUntil([&] { return r.rt->status().consecutiveHealthFails == 1; }));
    // A second start must change nothing: no second log line, no second heartbeat and no extra
    // timers.
    app->launch().startStatusPolling();
    jev::pumpMainPending();
    EXPECT_EQ(log.count("no admin credentials"), 1u);
    EXPECT_EQ(countOf(calls, "heartbeat"), 1u);
    // The poll and the daily heartbeat keep their one timer each.
    r.fx.scheduler.advance(12);
    ASSERT_TRUE(jev::pumpMainUntil([&] { return r.rt->status().consecutiveHealthFails == 2; }));
    // Twelve seconds have already passed, so 12 + 86388 brings the clock to exactly one day after
    // the start, when the second heartbeat is due.
    r.fx.scheduler.advance(86400 - 12);
    jev::pumpMainPending();
    EXPECT_EQ(countOf(calls, "heartbeat"), 2u);
}

TEST_F(ResidentStart, TheRevivalGuardsEachHoldItBack) {
    struct Case {
        const char* name;
        // Runs after the row's application has been made fully ready for a revival, and breaks one
        // condition.
        std::function<void(ResidentApp&, RecordingUpdates&)> arrange;
    };
    const Case cases[] = {
        {"busy", [](ResidentApp& a, RecordingUpdates&) { a.app->shell().setBusy(true); }},
        {"an update in flight", [](ResidentApp&, RecordingUpdates& u) { u.noteUpdateStarted(); }},
        {"the first dream", [](ResidentApp& a, RecordingUpdates&) { a.app->setup().noteFirstDreamRunning(true); }},
        {"no token", [](ResidentApp& a, RecordingUpdates&) { a.app->supportFiles().setMcpToken(std::nullopt); }},
        {"never installed", [](ResidentApp&, RecordingUpdates& u) { u.installed.reset(); }},
        {"terms not accepted", [](ResidentApp& a, RecordingUpdates&) { a.app->terms().recordAcceptance(""); }},
        {"operator stop", [](ResidentApp& a, RecordingUpdates&) { a.rt->noteOperatorStop(); }},
        {"stop marker", [](ResidentApp& a, RecordingUpdates&) {
             // The marker is an empty file; its presence is enough to hold the revival back.
             std::ofstream(a.fx.support() / ".operator-stopped") << "";
         }},
        {"already tried", [](ResidentApp& a, RecordingUpdates&) { a.rt->takeAutoReviveTurn(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Calls seen;
        RecordingUpdates* u = nullptr;
        ResidentApp a([&](jev::JevDomoApp&, jev::Features& f) {
            auto made = std::make_unique<RecordingUpdates>(seen);
            u = made.get();
            f.updates = std::move(made);
        });
        a.deployWithDeadPort();
        // Without this baseline the row would count as never installed, and that guard would hide
        // the one being tested.
        u->installed = a.app->supportFiles().bundledAppVersion();
        a.app->supportFiles().setMcpToken("a-saved-token");
        a.app->supportFiles().setOnboardingComplete(true);
        a.app->terms().recordAcceptance(a.app->terms().version());
        c.arrange(a, *u);
        jev::pumpMainPending();
        // The "already tried" row starts with true and the others with false. Comparing with the
        // earlier value shows that a refused attempt does not use up the turn.
        const bool triedBefore = a.rt->status().autoReviveAttempted;
        a.app->launch().attemptAutoRevive(true);
        jev::pumpMainPending();
        EXPECT_FALSE(a.rt->status().startupStep);
        EXPECT_EQ(a.rt->status().autoReviveAttempted, triedBefore);
    }

    // With every guard clear it revives once; a second call in the same outage does nothing.
    r.deployWithDeadPort();
    // The fixture stores no token by itself, and without one the revival below would be refused.
    app->supportFiles().setMcpToken("a-saved-token");
    app->launch().attemptAutoRevive(false);
    jev::pumpMainPending();
    EXPECT_TRUE(r.rt->status().autoReviveAttempted);
    EXPECT_EQ(r.rt->status().startupStep, StartupStep::services);
    // The capture opens after the first revival has begun, so a "Waking" line in it could come
    // just from a second one.
    jev::LogCapture log;
    app->launch().attemptAutoRevive(false);
    jev::pumpMainPending();
    EXPECT_EQ(log.count("[status] Waking"), 0u);
}

TEST_F(ResidentStart, LandingAfterTheStartUpPageTakesThePendingViewOnce) {
    jev::test::presetStatus(*r.rt, [&](jev::RuntimeStatus& s) { s.startupPageShowing = true; });
    app->shell().holdForStartup("memories");
    // An update in flight holds the landing back, so the start-up page must still be showing after
    // the first call.
    app->updates().noteUpdateStarted();
    app->launch().landAfterStartup();
    EXPECT_TRUE(r.rt->status().startupPageShowing);

    app->updates().noteUpdateFinished();
    app->launch().landAfterStartup();
    EXPECT_FALSE(r.rt->status().startupPageShowing);
    // Landing consumes the held view, so a later landing cannot open it a second time.
    EXPECT_FALSE(app->shell().state().startupPendingView);
}

}  // namespace
