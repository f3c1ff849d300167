/*
 * Decides whether the application may end now, not at all, or later, and in the last case gives
 * the platform its answer through reply. Session end is handled first, then a running update, the
 * first dream, and last whether the operator asked to quit. An operator's quit first asks the
 * probes about memory work, puts a question if there is some, then runs the stop script and
 * replies. Answers from alerts, probes and scripts return to the main thread and are dropped once
 * this object is gone. Where an answer races a timer, a shared flag lets only the first one act.
 */
#include "runtime/quit_path.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "app/clean_stop.h"
#include "app/log.h"
#include "app/setup_facts.h"
#include "platform/alerts.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/scheduler.h"
#include "runtime/runtime_core.h"
#include "runtime/stop_host.h"
#include "updates/update_hand_over.h"
#include "runtime/runtime_stop.h"
#include "runtime/script_runner.h"
#include "runtime/stack_probes.h"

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

void writeCleanStop(RuntimeCore& core, Scheduler& scheduler, CleanStopHow how) {
    // Failures are silent: the record only helps the health report.
    CleanStop::write(how, scheduler.now(), core.bundledAppVersion(), core.applicationSupportURL());
}

}  // namespace

RuntimeStop::RuntimeStop(const RuntimeContext& context, StopHost& host, StackProbes& probes)
    : RuntimePart(context, host),
      probes_(probes) {}

RuntimeStop::~RuntimeStop() = default;

// Settles a request that was answered with TerminateReply::later; the now and cancel answers need
// no call.
void RuntimeStop::reply(bool terminate) { core_.platform().host->replyToTerminate(terminate); }

// The returned function holds only the weak token, not `this`, so callbacks that outlive the
// object may keep copies of it. Life is tested when the work runs on the main thread, not when it
// is posted.
std::function<void(std::function<void()>)> RuntimeStop::mainWhileAlive() {
    const LifeToken::Weak life = life_.weak();
    return [life](std::function<void()> fn) {
        onMain([life, fn = std::move(fn)] {
            if (life.alive()) fn();
        });
    };
}

// The first dream refuses the quit: the window comes forward and the application stays.
TerminateReply RuntimeStop::keepForFirstDream() {
    core_.platform().host->activate(true);
    host_.comeForward();
    return TerminateReply::cancel;
}

// The order after the update question: the first dream, the operator's quit, else at once.
TerminateReply RuntimeStop::decideAfterUpdate(QuitReason reason) {
    if (host_.firstDreamRunning()) return keepForFirstDream();
    // Services are stopped only for the operator's own quit, and not while an update or its
    // relaunch is under way; otherwise the application ends and leaves them running. So "quit
    // anyway" during an update that is still in flight gives now, without the stop script.
    if (!updates_.updatingInFlight() && !updates_.sparkleRelaunching() &&
        (self_.status().operatorAskedToQuit || reason == QuitReason::operatorQuit)) {
        stopServicesThenTerminate();
        return TerminateReply::later;
    }
    return TerminateReply::now;
}

void RuntimeStop::quit() {
    // Noted before the request goes out, because decideAfterUpdate reads the operator's wish from
    // the status when the platform asks back.
    self_.api().noteOperatorQuit();
    core_.platform().host->requestQuit(QuitReason::operatorQuit);
}

TerminateReply RuntimeStop::applicationShouldTerminate(QuitReason reason) {
    // The session is going away and will not wait for a question: record the clean stop and end, whatever
    // else is going on (an update, the first dream). The runtime's services are left running.
    if (reason == QuitReason::sessionEnd) {
        writeCleanStop(core_, scheduler_, CleanStopHow::shutdown);
        return TerminateReply::now;
    }
    if (updates_.updatingInFlight()) {
        const std::string name = core_.displayName();
        core_.platform().host->activate(true);
        AlertSpec alert;
        alert.title = QuitTexts::updatingTitle(name);
        alert.text = QuitTexts::updatingText(name);
        alert.style = AlertStyle::warning;
        alert.buttons = {QuitTexts::kKeepUpdating, QuitTexts::kQuitAnyway};
        alert.safeButton = 0;
        alert.activateFirst = true;
        auto later = mainWhileAlive();
        core_.platform().alerts->show(alert, [this, reason, later](const AlertAnswer& answer) {
            later([this, reason, button = answer.button] {
                // Only the second button, index 1, goes on with the quit; any other answer keeps
                // the application open.
                if (button != 1) {
                    host_.routeToWindowOwner();
                    reply(false);
                    return;
                }
                // Decided afresh, since the update may have ended or the first dream begun while
                // the alert was open.
                TerminateReply next = decideAfterUpdate(reason);
                // Now becomes true and cancel becomes false. For later, the stop path sends its
                // own reply, and one from here would answer the platform twice.
                if (next != TerminateReply::later) reply(next == TerminateReply::now);
            });
        });
        return TerminateReply::later;
    }
    return decideAfterUpdate(reason);
}

void RuntimeStop::stopServicesThenTerminate() {
    auto decided = std::make_shared<bool>(false);
    // Armed before the probe is sent, so a probe that never answers cannot hold up the quit. If
    // the timer wins, the services are stopped without a question, and a late "busy" is ignored.
    scheduler_.after(kQuitBusyCheckCap, life_.guard([this, decided] {
        if (*decided) return;
        *decided = true;
        stopServicesAndReply();
    }));
    auto later = mainWhileAlive();
    memoryWorkActive([this, decided, later](bool busy) {
        later([this, decided, busy] {
            if (*decided) return;  // the 8 s cap has already started the stop
            *decided = true;
            if (!busy) {
                stopServicesAndReply();
                return;
            }
            const std::string name = core_.displayName();
            core_.platform().host->activate(true);
            AlertSpec alert;
            alert.title = QuitTexts::stillWorkingTitle(name);
            alert.text = QuitTexts::stillWorkingText(name);
            alert.style = AlertStyle::warning;
            alert.buttons = {QuitTexts::keepRunningButton(name), QuitTexts::kQuitAnyway};
            alert.safeButton = 0;
            alert.activateFirst = true;
            auto afterAlert = mainWhileAlive();
            core_.platform().alerts->show(alert, [this, afterAlert](const AlertAnswer& answer) {
                afterAlert([this, button = answer.button] {
                    if (button == 1) {
                        stopServicesAndReply();
                        return;
                    }
                    // The wish is taken back before the reply. Left standing, it would make a
                    // later quit for another reason stop the services too, as decideAfterUpdate
                    // looks at it.
                    self_.api().withdrawOperatorQuit();
                    reply(false);
                });
            });
        });
    });
}

void RuntimeStop::stopServicesAndReply() {
    self_.api().noteOperatorStop();
    // Written before the script starts, so the record exists even if the script hangs and the
    // timer ends the wait.
    writeCleanStop(core_, scheduler_, CleanStopHow::quit);
    host_.hideMainWindow();
    host_.setStatus("Stopping");

    // The script's completion and the timer both call replyOnce; whichever comes second finds the
    // flag set and does nothing.
    auto answered = std::make_shared<bool>(false);
    auto replyOnce = [this, answered] {
        if (*answered) return;
        *answered = true;
        reply(true);
    };
    const std::optional<fs::path> deploy = core_.deployDir();
    // Without a deploy folder there is no script to run, so the reply goes out at once and no
    // timer is armed.
    if (!deploy) {
        replyOnce();
        return;
    }
    // The fallback when the stop script hangs.
    scheduler_.after(kQuitStopCap, life_.guard(replyOnce));
    noteSetupQuitDuringInstall();
    host_.sendBetaHeartbeat();
    // The cap was armed before this delay and includes it, so the script has kQuitStopCap less
    // kQuitStopDelay to finish before the reply is sent without it.
    scheduler_.after(kQuitStopDelay, life_.guard([this, folder = *deploy, replyOnce] {
        runStopScript(folder, replyOnce);
    }));
}

void RuntimeStop::noteSetupQuitDuringInstall() {
    // Only a first set-up still under way is noted: the host is busy, there is no token yet, no
    // update runs and onboarding is not complete.
    if (!host_.busy() || core_.mcpToken() || updates_.updatingInFlight() || core_.onboardingComplete()) return;
    std::string at;
    if (!core_.deployDir()) {
        at = "unpack";
    } else {
        int index = updates_.installProgressIndex();
        const int last = static_cast<int>(SetupReportFacts::installStages.size()) - 1;
        // Keeps the index inside the stage list, which must not be empty: -1 becomes 0, and
        // anything past the end becomes the last stage.
        if (index < 0) index = 0;
        if (index > last) index = last;
        at = SetupReportFacts::installStages[static_cast<std::size_t>(index)];
    }
    setupFacts().recordStopIfNone(SetupReportFacts::Stop{at, "quit"});
}

void RuntimeStop::memoryWorkActive(std::function<void(bool)> completion) {
    probes_.memoryWorkActive(std::move(completion));
}

void RuntimeStop::runStopScript(const fs::path& deployFolder, std::function<void()> done) {
    auto later = mainWhileAlive();
    // The exit code and output are ignored: a script that fails still counts as done, so the quit
    // goes on.
    scripts_.runScript("uninstall.sh", {}, deployFolder, {}, nullptr,
                       [later, done = std::move(done)](std::int32_t, const std::string&) mutable {
                           // The run's log has been queued to the main thread before this completion.
                           later([done] { done(); });
                       });
}

}  // namespace jev
