// The quit decision through the platform's terminate protocol, the 8 s and 60 s caps on the manual clock, the
// memory-work check against the real runtime server, and the set-up quit fact.
#include "support/owned_state_seam.h"
#include "wiring/app_runtime_host.h"
#include "runtime/quit_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "runtime_status_seam.h"
#include "app/clean_stop.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/files.h"
#include "app/iso_time.h"
#include "app/log.h"
#include "app/setup_facts.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "runtime/runtime.h"
#include "setup/setup_wizard.h"
#include "shell/shell.h"
#include "support/app_fixture.h"
#include "support/loopback_port.h"
#include "support/runtime_server.h"
#include "wiring/app_setup_host.h"

namespace fs = std::filesystem;
using jev::Json;
using jev::QuitReason;
using jev::test::AppFixture;
using jev::test::RuntimeServer;
using namespace std::chrono_literals;

namespace {

// The stop part of the product's runtime.
jev::RuntimeStop& stopOf(jev::JevDomoApp& app) { return dynamic_cast<jev::Runtime&>(app.runtime()).stop(); }

// "uninstall.sh" that notes its arguments and ends with `status`, after waiting for a "go" file when asked to.
std::string stopScript(int status, bool waitForGo) {
    std::string s = "#!/bin/bash\nhere=\"$(dirname \"$0\")\"\necho \"args:$*\" > \"$here/uninstall-ran\"\n";
    if (waitForGo) s += "while [ ! -f \"$here/go\" ]; do sleep 0.05; done\n";
    return s + "exit " + std::to_string(status) + "\n";
}

// The application with the real shell, wizard and runtime services over the headless platform; terminate
// requests are answered by the quit path. `deploy`: the deploy folder (none: no runtime staged).
struct QuitRig {
    explicit QuitRig(std::optional<fs::path> deploy) {
        app = &f.make([](jev::JevDomoApp& a, jev::Features& x) {
            x.setup = jev::makeWiredSetup(a);
            x.runtime = jev::makeWiredRuntime(a);
        });
        app->supportFiles().setDeployDir(deploy);
        host().onShouldTerminate([this](QuitReason r) { return app->runtime().applicationShouldTerminate(r); });
    }
    jev::AppHost& host() { return *f.platform->host; }
    jev::HeadlessRecorder& calls() { return f.script.recorder; }
    void request(QuitReason reason) {
        host().requestQuit(reason);
        jev::pumpMainPending();
    }
    std::optional<std::string> lastStop() { return jev::readFile(f.support() / "last-stop.json"); }
    std::optional<jev::CleanStopHow> lastStopHow() {
        auto text = lastStop();
        if (!text) return std::nullopt;
        auto stop = jev::CleanStop::from(Json::parse(*text, nullptr, false));
        return stop ? std::optional(stop->how) : std::nullopt;
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
        return jev::pumpMainUntil(condition, limit);
    }

    AppFixture f;
    jev::JevDomoApp* app = nullptr;
};

// A rig whose deploy folder names a port nothing answers on, with a stop script in it.
struct OfflineRig : QuitRig {
    explicit OfflineRig(const std::string& script = stopScript(0, false)) : QuitRig(std::nullopt) {
        f.stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(jev::test::unusedLoopbackPort()) + "\n");
        std::ofstream(f.deploy() / "uninstall.sh") << script;
        app->supportFiles().setDeployDir(f.deploy());
    }
    bool scriptRan() const { return fs::exists(f.deploy() / "uninstall-ran"); }
};

// A rig over the real runtime server; its deploy folder holds the stop script.
struct ServerRig {
    ServerRig() : rig(server.deployDir()) {
        std::ofstream(server.deployDir() / "uninstall.sh") << stopScript(0, false);
        server.control({{"reset", true}});
    }
    bool scriptRan() const { return fs::exists(server.deployDir() / "uninstall-ran"); }
    // The extraction status answers `body` after `delayMs`.
    void extraction(const Json& body, int delayMs = 0) {
        Json fault = {{"path", "/ingest/extraction-status"}, {"status", 200}, {"body", body.dump()}};
        if (delayMs > 0) fault["delay_ms"] = delayMs;
        server.control({{"faults", Json::array({fault})}});
    }
    RuntimeServer server;
    QuitRig rig;
};

const Json kBusy = {{"phase", "extracting"}, {"running", true}};

}  // namespace

// ---- The decision ------------------------------------------------------------------------------------------

TEST(QuitDecision, SessionEndIsNeverRefusedAndLeavesTheRuntimeRunning) {
    struct Case {
        const char* name;
        bool firstDream, updating, askedToQuit;
    } cases[] = {
        {"plain", false, false, false},
        {"first dream", true, false, false},
        {"update in progress", false, true, false},
        {"operator asked before", false, false, true},
    };
    for (const auto& c : cases) {
        OfflineRig r;
        jev::test::presetSession(r.app->setup(), [&](jev::SetupSession& s) { s.firstDreamRunning = c.firstDream; });
        c.updating ? r.app->updates().noteUpdateStarted() : r.app->updates().noteUpdateFinished();
        jev::test::presetStatus(r.app->runtime(), [&](jev::RuntimeStatus& s) { s.operatorAskedToQuit = c.askedToQuit; });
        r.request(QuitReason::sessionEnd);
        EXPECT_TRUE(r.host().hasQuit()) << c.name;
        EXPECT_EQ(r.lastStopHow(), jev::CleanStopHow::shutdown) << c.name;
        EXPECT_EQ(r.calls().count("alert "), 0u) << c.name;
        r.f.scheduler.advance(120);
        EXPECT_FALSE(r.scriptRan()) << c.name;
    }
}

TEST(QuitDecision, FirstDreamKeepsTheApplicationAndBringsTheWindowForward) {
    OfflineRig r;
    r.app->shell().showWindow();
    jev::test::presetSession(r.app->setup(), [&](jev::SetupSession& s) { s.firstDreamRunning = true; });
    r.calls().clear();
    r.request(QuitReason::operatorQuit);
    EXPECT_FALSE(r.host().hasQuit());
    EXPECT_FALSE(r.host().terminateReplyPending());
    EXPECT_TRUE(r.calls().contains("app.shouldTerminate operatorQuit -> cancel"));
    EXPECT_TRUE(r.calls().contains("app.activate ignoringOtherApps"));
    // The headless window records a present() as "window.show".
    EXPECT_TRUE(r.calls().contains("window.deiconify"));
    EXPECT_TRUE(r.calls().contains("window.show"));
    EXPECT_FALSE(r.lastStop().has_value());
}

TEST(QuitDecision, UpdateInProgressAsksFirst) {
    struct Case {
        const char* button;
        bool firstDream;
        bool ends;
    } cases[] = {
        {"Keep updating", false, false},
        {"Quit anyway", false, true},
        {"Quit anyway", true, false},  // the first dream still keeps the application
    };
    for (const auto& c : cases) {
        OfflineRig r;
        r.app->updates().noteUpdateStarted();
        jev::test::presetSession(r.app->setup(), [&](jev::SetupSession& s) { s.firstDreamRunning = c.firstDream; });
        r.f.script.answerAlert(c.button, {}, "Jev is updating");
        r.request(QuitReason::operatorQuit);
        ASSERT_TRUE(r.waitFor([&] { return !r.host().terminateReplyPending(); })) << c.button;
        EXPECT_TRUE(r.calls().contains(std::string("alert Jev is updating -> ") + c.button));
        EXPECT_EQ(r.host().hasQuit(), c.ends) << c.button << c.firstDream;
        // Quitting during an update neither records a clean stop nor stops the runtime.
        EXPECT_FALSE(r.lastStop().has_value());
        r.f.scheduler.advance(120);
        EXPECT_FALSE(r.scriptRan());
    }
}

TEST(QuitDecision, RequestsThatAreNoQuitOfTheOperatorEndAtOnce) {
    {
        OfflineRig r;  // the application's own request (a launch refusal, the end of an uninstall)
        r.request(QuitReason::programmatic);
        EXPECT_TRUE(r.host().hasQuit());
        EXPECT_FALSE(r.lastStop().has_value());
    }
    {
        OfflineRig r;  // an update relaunch: the update driver writes its own record
        r.app->updates().noteRelaunchingForUpdate();
        r.request(QuitReason::operatorQuit);
        EXPECT_TRUE(r.host().hasQuit());
        EXPECT_FALSE(r.lastStop().has_value());
    }
}

// ---- Operator quit -----------------------------------------------------------------------------------------

TEST(QuitPath, OperatorQuitRecordsStopsTheRuntimeAndThenEnds) {
    OfflineRig r(stopScript(1, false));  // a failing stop script does not hold the quit
    jev::LogCapture log;
    r.app->shell().showWindow();
    r.request(QuitReason::operatorQuit);
    EXPECT_TRUE(r.host().terminateReplyPending());
    // The runtime does not answer, so it is not busy: the stop starts without waiting for the 8 s cap.
    ASSERT_TRUE(r.waitFor([&] { return r.lastStop().has_value(); }));
    EXPECT_EQ(r.lastStop(), jev::CleanStop::serialized(jev::CleanStopHow::quit, r.f.scheduler.now(),
                                                       r.app->supportFiles().bundledAppVersion()));
    EXPECT_TRUE(r.app->runtime().status().userInitiatedStop);
    EXPECT_TRUE(r.calls().contains("window.hide"));
    EXPECT_TRUE(r.waitFor([&] { return log.contains("[status] Stopping"); }));
    EXPECT_FALSE(r.scriptRan());  // the script starts 1.5 s later

    r.f.scheduler.advance(1.5);
    ASSERT_TRUE(r.waitFor([&] { return r.host().hasQuit(); }));
    EXPECT_EQ(jev::readFile(r.f.deploy() / "uninstall-ran"), "args:\n");  // no purge: the data stays
    EXPECT_EQ(r.calls().count("app.replyToTerminate true"), 1u);
}

TEST(QuitPath, QuitActionAndTermsQuitAreOperatorQuits) {
    {
        OfflineRig r;
        r.app->runtime().quit();
        jev::pumpMainPending();
        EXPECT_TRUE(r.app->runtime().status().operatorAskedToQuit);
        EXPECT_TRUE(r.host().terminateReplyPending());
    }
    {
        OfflineRig r;
        jev::LogCapture log;
        r.app->setup().quitAtTermsGate();
        jev::pumpMainPending();
        EXPECT_TRUE(log.contains("[terms] declined 2026-12-06; quitting"));
        EXPECT_TRUE(r.calls().contains("app.requestQuit programmatic"));
        EXPECT_TRUE(r.host().terminateReplyPending());  // the services are stopped before the end
        ASSERT_TRUE(r.waitFor([&] { return r.lastStop().has_value(); }));
        r.f.scheduler.advance(1.5);
        EXPECT_TRUE(r.waitFor([&] { return r.host().hasQuit(); }));
        EXPECT_TRUE(r.scriptRan());
        auto state = Json::parse(*jev::readFile(r.f.deploy() / ".jev-domo-state.json"));
        EXPECT_EQ(state["terms_declined_version"], "2026-12-06");
        EXPECT_TRUE(jev::parseIso8601(state["terms_declined_at"].get<std::string>()).has_value());
    }
}

TEST(QuitPath, StopScriptThatHangsIsCutAt60SecondsAndAnsweredOnce) {
    OfflineRig r(stopScript(0, true));
    r.request(QuitReason::operatorQuit);
    ASSERT_TRUE(r.waitFor([&] { return r.lastStop().has_value(); }));
    r.f.scheduler.advance(1.5);
    ASSERT_TRUE(r.waitFor([&] { return r.scriptRan(); }));
    r.f.scheduler.advance(58.4);
    EXPECT_FALSE(r.host().hasQuit());
    r.f.scheduler.advance(0.1);
    EXPECT_TRUE(r.host().hasQuit());

    // The script's own end later does not answer a second time.
    std::ofstream(r.f.deploy() / "go") << "";
    jev::pumpMainUntil([] { return false; }, 600ms);
    EXPECT_EQ(r.calls().count("app.replyToTerminate"), 1u);
}

TEST(QuitPath, WithoutADeployFolderTheRecordIsWrittenAndTheAnswerGivenAtOnce) {
    QuitRig r(std::nullopt);
    r.request(QuitReason::operatorQuit);
    r.f.scheduler.advance(8);  // whatever the memory check says, the cap starts the stop
    EXPECT_EQ(r.lastStopHow(), jev::CleanStopHow::quit);
    EXPECT_TRUE(r.host().hasQuit());
}

// ---- Memory work, against the real runtime -----------------------------------------------------------------

TEST(QuitPath, BusyRuntimeAsksAndKeepRunningCancelsUntilTheNextQuit) {
    ServerRig s;
    QuitRig& r = s.rig;
    s.extraction(kBusy, 3000);
    r.f.script.answerAlert("Keep Jev running", {}, "Jev is still working");
    r.request(QuitReason::operatorQuit);
    ASSERT_TRUE(r.waitFor([&] { return !r.host().terminateReplyPending(); }, 20s));
    EXPECT_TRUE(r.calls().contains("alert Jev is still working -> Keep Jev running"));
    EXPECT_FALSE(r.host().hasQuit());
    EXPECT_FALSE(r.app->runtime().status().operatorAskedToQuit);
    EXPECT_FALSE(r.lastStop().has_value());
    r.f.scheduler.advance(120);  // the 8 s cap of that quit is spent
    EXPECT_FALSE(s.scriptRan());
    EXPECT_FALSE(r.host().hasQuit());

    // A later quit asks again.
    s.extraction(kBusy);
    r.f.script.answerAlert("Quit anyway", {}, "Jev is still working");
    r.request(QuitReason::operatorQuit);
    ASSERT_TRUE(r.waitFor([&] { return r.lastStop().has_value(); }, 20s));
    EXPECT_EQ(r.calls().count("alert Jev is still working"), 2u);
    r.f.scheduler.advance(1.5);
    EXPECT_TRUE(r.waitFor([&] { return r.host().hasQuit(); }));
    EXPECT_TRUE(s.scriptRan());
}

TEST(QuitPath, AnAnswerAfterTheEightSecondCapChangesNothing) {
    ServerRig s;
    QuitRig& r = s.rig;
    s.extraction(kBusy, 1500);
    r.request(QuitReason::operatorQuit);
    r.f.scheduler.advance(8);
    EXPECT_TRUE(r.lastStop().has_value());  // the stop began without an answer
    // Let the late "busy" answer arrive.
    jev::pumpMainUntil([] { return false; }, 2500ms);
    EXPECT_EQ(r.calls().count("alert "), 0u);
    r.f.scheduler.advance(1.5);
    EXPECT_TRUE(r.waitFor([&] { return r.host().hasQuit(); }));
}

TEST(MemoryWork, ReadsTheExtractionStatusThenTheDreamState) {
    ServerRig s;
    auto ask = [&] {
        auto answer = std::make_shared<std::optional<bool>>();
        stopOf(*s.rig.app).memoryWorkActive([answer](bool busy) { jev::onMain([answer, busy] { *answer = busy; }); });
        EXPECT_TRUE(jev::pumpMainUntil([&] { return answer->has_value(); }, 20s));
        return answer->value_or(false);
    };
    auto fault = [&](const std::string& path, int status, const Json& body) {
        s.server.control({{"faults", Json::array({Json{{"path", path}, {"status", status}, {"body", body.dump()}}})}});
    };

    EXPECT_FALSE(ask());  // the real runtime, idle: signed in, status and state read
    fault("/ingest/extraction-status", 200, {{"phase", "linking"}, {"running", false}});
    EXPECT_TRUE(ask());
    fault("/ingest/extraction-status", 200, {{"phase", "done"}, {"running", true}});
    EXPECT_TRUE(ask());
    fault("/ingest/extraction-status", 200, {{"phase", "synthesis"}});
    EXPECT_FALSE(ask());
    fault("/jev/state", 200, {{"dreaming", true}});
    EXPECT_TRUE(ask());
    // A failed status call falls through to the state.
    s.server.control({{"faults", Json::array({Json{{"path", "/ingest/extraction-status"}, {"status", 500}},
                                              Json{{"path", "/jev/state"}, {"status", 200},
                                                   {"body", Json{{"dreaming", true}}.dump()}}})}});
    EXPECT_TRUE(ask());
    s.server.stop();
    EXPECT_FALSE(ask());
}

// ---- Set-up quit fact --------------------------------------------------------------------------------------

TEST(SetupQuitFact, RecordsWhereAFirstInstallWasQuitOnce) {
    struct Case {
        int index;
        bool deploy;
        const char* at;
    } cases[] = {{7, true, "wake"}, {-3, true, "runtime"}, {2, true, "api"}, {2, false, "unpack"}};
    for (const auto& c : cases) {
        jev::setupFacts().clear();
        OfflineRig r;
        if (!c.deploy) r.app->supportFiles().setDeployDir(std::nullopt);
        r.app->supportFiles().setOnboardingComplete(false);
        r.app->updates().noteInstallProgress(c.index);
        r.app->shell().setBusy(true);
        jev::pumpMainPending();
        stopOf(*r.app).noteSetupQuitDuringInstall();
        ASSERT_TRUE(jev::setupFacts().stop().has_value()) << c.at;
        EXPECT_EQ(*jev::setupFacts().stop(), (jev::SetupReportFacts::Stop{c.at, "quit"}));

        // A second quit fact never replaces the first.
        r.app->updates().noteInstallProgress(0);
        stopOf(*r.app).noteSetupQuitDuringInstall();
        EXPECT_EQ(jev::setupFacts().stop()->at, c.at);
    }

    // Nothing is recorded unless a first install is running.
    struct Not {
        bool busy, token, updating, complete;
    } nots[] = {{false, false, false, false}, {true, true, false, false}, {true, false, true, false},
                {true, false, false, true}};
    for (const auto& n : nots) {
        jev::setupFacts().clear();
        OfflineRig r;
        r.app->supportFiles().setOnboardingComplete(n.complete);
        if (n.token) r.app->supportFiles().setMcpToken("tok");
        n.updating ? r.app->updates().noteUpdateStarted() : r.app->updates().noteUpdateFinished();
        r.app->shell().setBusy(n.busy);
        jev::pumpMainPending();
        stopOf(*r.app).noteSetupQuitDuringInstall();
        EXPECT_FALSE(jev::setupFacts().stop().has_value());
    }
    jev::setupFacts().clear();
}
