#include "runtime/quit_path.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "app/clean_stop.h"
#include "app/features/reports_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/setup_facts.h"
#include "platform/alerts.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "runtime/script_runner.h"

namespace fs = std::filesystem;

namespace jev {

namespace QuitTexts {
std::string updatingTitle(const std::string& name) { return name + " is updating"; }
std::string updatingText(const std::string& name) {
    return "Quitting now can leave this app and " + name +
           "'s services on different versions. The update finishes on its own in a few minutes.\n\n" + kPauseNote;
}
std::string stillWorkingTitle(const std::string& name) { return name + " is still working"; }
std::string stillWorkingText(const std::string& name) {
    return name +
           " is dreaming or reading an import. An import picks up where it stopped, but a dream starts again from "
           "the top next time, and the work it has done so far is lost.\n\n" +
           kPauseNote;
}
std::string keepRunningButton(const std::string& name) { return "Keep " + name + " running"; }
}  // namespace QuitTexts

namespace {

void writeCleanStop(JevDomoApp& app, CleanStopHow how) {
    // Failures are silent: the record only helps the health report.
    CleanStop::write(how, app.scheduler().now(), app.bundledAppVersion(), app.applicationSupportURL());
}

void reply(JevDomoApp& app, bool terminate) { app.platform().host->replyToTerminate(terminate); }

// Runs `fn` on the main thread while the application object lives (the runtime's services go with it).
std::function<void(std::function<void()>)> mainWhileAlive(JevDomoApp& app) {
    const LifeToken::Weak life = app.runtime().life().weak();
    return [life](std::function<void()> fn) {
        onMain([life, fn = std::move(fn)] {
            if (life.alive()) fn();
        });
    };
}

// The first dream refuses the quit: the window comes forward and the application stays.
TerminateReply keepForFirstDream(JevDomoApp& app) {
    app.platform().host->activate(true);
    if (app.shell().mainWindowExists()) app.shell().comeForward();
    return TerminateReply::cancel;
}

// The order after the update question: the first dream, the operator's quit, else at once.
TerminateReply decideAfterUpdate(JevDomoApp& app, QuitReason reason) {
    if (app.setup().firstDreamRunning) return keepForFirstDream(app);
    UpdatesApi& updates = app.updates();
    if (!updates.updatingInFlight && !updates.sparkleRelaunching &&
        (app.runtime().status().operatorAskedToQuit || reason == QuitReason::operatorQuit)) {
        stopServicesThenTerminate(app);
        return TerminateReply::later;
    }
    return TerminateReply::now;
}

}  // namespace

void quit(JevDomoApp& app) {
    app.runtime().noteOperatorQuit();
    app.platform().host->requestQuit(QuitReason::operatorQuit);
}

TerminateReply applicationShouldTerminate(JevDomoApp& app, QuitReason reason) {
    // The session is going away and will not wait for a question: record the clean stop and end, whatever
    // else is going on (an update, the first dream). The runtime's services are left running.
    if (reason == QuitReason::sessionEnd) {
        writeCleanStop(app, CleanStopHow::shutdown);
        return TerminateReply::now;
    }
    if (app.updates().updatingInFlight) {
        const std::string name = app.displayName();
        app.platform().host->activate(true);
        AlertSpec alert;
        alert.title = QuitTexts::updatingTitle(name);
        alert.text = QuitTexts::updatingText(name);
        alert.style = AlertStyle::warning;
        alert.buttons = {QuitTexts::kKeepUpdating, QuitTexts::kQuitAnyway};
        alert.safeButton = 0;
        alert.activateFirst = true;
        JevDomoApp* a = &app;
        auto later = mainWhileAlive(app);
        app.platform().alerts->show(alert, [a, reason, later](const AlertAnswer& answer) {
            later([a, reason, button = answer.button] {
                if (button != 1) {
                    a->shell().routeToWindowOwner("");
                    reply(*a, false);
                    return;
                }
                TerminateReply next = decideAfterUpdate(*a, reason);
                if (next != TerminateReply::later) reply(*a, next == TerminateReply::now);
            });
        });
        return TerminateReply::later;
    }
    return decideAfterUpdate(app, reason);
}

void stopServicesThenTerminate(JevDomoApp& app) {
    auto decided = std::make_shared<bool>(false);
    JevDomoApp* a = &app;
    const LifeToken::Weak life = app.runtime().life().weak();
    app.scheduler().after(kQuitBusyCheckCap, [a, life, decided] {
        if (!life.alive() || *decided) return;
        *decided = true;
        stopServicesAndReply(*a);
    });
    auto later = mainWhileAlive(app);
    memoryWorkActive(app, [a, decided, later](bool busy) {
        later([a, decided, busy] {
            if (*decided) return;  // the 8 s cap has already started the stop
            *decided = true;
            if (!busy) {
                stopServicesAndReply(*a);
                return;
            }
            const std::string name = a->displayName();
            a->platform().host->activate(true);
            AlertSpec alert;
            alert.title = QuitTexts::stillWorkingTitle(name);
            alert.text = QuitTexts::stillWorkingText(name);
            alert.style = AlertStyle::warning;
            alert.buttons = {QuitTexts::keepRunningButton(name), QuitTexts::kQuitAnyway};
            alert.safeButton = 0;
            alert.activateFirst = true;
            auto afterAlert = mainWhileAlive(*a);
            a->platform().alerts->show(alert, [a, afterAlert](const AlertAnswer& answer) {
                afterAlert([a, button = answer.button] {
                    if (button == 1) {
                        stopServicesAndReply(*a);
                        return;
                    }
                    a->runtime().withdrawOperatorQuit();
                    reply(*a, false);
                });
            });
        });
    });
}

void stopServicesAndReply(JevDomoApp& app) {
    app.runtime().noteOperatorStop();
    writeCleanStop(app, CleanStopHow::quit);
    app.shell().hideMainWindow();
    app.shell().setStatus("Stopping");

    auto answered = std::make_shared<bool>(false);
    JevDomoApp* a = &app;
    auto replyOnce = [a, answered] {
        if (*answered) return;
        *answered = true;
        reply(*a, true);
    };
    const std::optional<fs::path> deploy = app.supportFiles().deployDir();
    if (!deploy) {
        replyOnce();
        return;
    }
    const LifeToken::Weak life = app.runtime().life().weak();
    // The fallback when the stop script hangs.
    app.scheduler().after(kQuitStopCap, [life, replyOnce] {
        if (life.alive()) replyOnce();
    });
    noteSetupQuitDuringInstall(app);
    app.reports().sendBetaHeartbeat();
    app.scheduler().after(kQuitStopDelay, [a, life, folder = *deploy, replyOnce] {
        if (!life.alive()) return;
        runStopScript(*a, folder, replyOnce);
    });
}

void noteSetupQuitDuringInstall(JevDomoApp& app) {
    if (!app.shell().busy() || app.supportFiles().mcpToken() || app.updates().updatingInFlight || app.supportFiles().onboardingComplete()) return;
    std::string at;
    if (!app.supportFiles().deployDir()) {
        at = "unpack";
    } else {
        int index = app.updates().installProgressIndex;
        const int last = static_cast<int>(SetupReportFacts::installStages.size()) - 1;
        if (index < 0) index = 0;
        if (index > last) index = last;
        at = SetupReportFacts::installStages[static_cast<std::size_t>(index)];
    }
    setupFacts().recordStopIfNone(SetupReportFacts::Stop{at, "quit"});
}

void memoryWorkActive(JevDomoApp& app, std::function<void(bool)> completion) {
    JevDomoApp* a = &app;
    auto done = std::make_shared<std::function<void(bool)>>(std::move(completion));
    app.checkHealth([a, done](bool healthy) {
        if (!healthy) {
            (*done)(false);
            return;
        }
        a->requestJSON("/ingest/extraction-status", "GET", Json::object(), std::nullopt, 20, false,
                       [a, done](Result<Json> status) {
                           if (status.ok()) {
                               const Json& body = status.value();
                               std::string phase = "idle";
                               if (auto p = body.find("phase"); p != body.end() && p->is_string())
                                   phase = p->get<std::string>();
                               auto running = body.find("running");
                               bool isRunning = running != body.end() && running->is_boolean() &&
                                                running->get<bool>();
                               if (isRunning || phase == "extracting" || phase == "linking") {
                                   (*done)(true);
                                   return;
                               }
                           }
                           a->requestJSON("/jev/state?scope=all", "GET", Json::object(), std::nullopt, 20, false,
                                          [done](Result<Json> state) {
                                              bool dreaming = false;
                                              if (state.ok()) {
                                                  auto d = state.value().find("dreaming");
                                                  dreaming = d != state.value().end() && d->is_boolean() &&
                                                             d->get<bool>();
                                              }
                                              (*done)(dreaming);
                                          });
                       });
    });
}

void runStopScript(JevDomoApp& app, const fs::path& deployFolder, std::function<void()> done) {
    auto runner = std::make_shared<ScriptRunner>(app);
    auto later = mainWhileAlive(app);
    ScriptRunner* r = runner.get();
    r->runScript("uninstall.sh", {}, deployFolder, {}, nullptr,
                 [runner, later, done = std::move(done)](std::int32_t, const std::string&) mutable {
                     // The runner goes on the main thread, after the run's log has been written there.
                     later([runner, done] { done(); });
                 });
}

}  // namespace jev
