// Revival: bring a runtime that went down back without the operator's help. Wait briefly for an answer, then rerun
// install.sh (which installs and starts, and may run any number of times), then wait up to three minutes; the
// outcome reaches the status line, the menu, the start-up page (put up in the window when the operator has it on
// screen) and, on failure, the down notice.
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "platform/main_loop.h"
#include "runtime/runtime_core.h"
#include "runtime/watch_host.h"
#include "updates/update_hand_over.h"
#include "runtime/runtime_watch.h"
#include "runtime/script_runner.h"
#include "updates/update_progress.h"

namespace jev {

namespace {

constexpr int kReviveFirstChecks = 15;      // about 30 s
constexpr int kReviveAnswerChecks = 90;     // about three minutes
constexpr int kSetupResumeChecks = 120;     // about four minutes

}  // namespace

void RuntimeWatch::reviveStack(bool alreadyBusy) {
    const LifeToken::Weak life = life_.weak();
    auto run = [this, life, alreadyBusy] {
        if (!life.alive()) return;
        if (!alreadyBusy) host_.setBusy(true);
        host_.setStatus("Waking " + core_.displayName());
        advanceStartup(StartupStep::services);
        showRevivalToTheWatcher();
        health_.wait(kReviveFirstChecks, nullptr, [this, life](bool healthy) {
            if (!life.alive()) return;
            if (healthy) {
                settleAfterRevive(true, std::nullopt);
                return;
            }
            const auto deploy = core_.deployDir();
            if (!deploy) {
                settleAfterRevive(false, std::nullopt);
                return;
            }
            rerunInstallForRevival(*deploy);
        });
    };
    if (isMainThread())
        run();
    else
        onMain(run);
}

void RuntimeWatch::showRevivalToTheWatcher() {
    // An operator looking at the window would otherwise watch a dead page for the half minute or more a revival
    // takes: the start-up page shows its steps, and the view they were in comes back once the runtime answers.
    // During set-up the wizard's own pages stay (they say themselves that the runtime is starting).
    if (!host_.mainWindowShown() || !core_.onboardingComplete() || self_.status().startupPageShowing) return;
    host_.holdForStartup();
}

void RuntimeWatch::rerunInstallForRevival(const std::filesystem::path& deploy) {
    std::map<std::string, std::string> extraEnv;
    if (auto installed = updates_.installedAppVersion()) extraEnv["JEV_APP_VERSION"] = *installed;
    const LifeToken::Weak life = life_.weak();
    // The run's own line buffer: only its notes matter here, as the detail line of the current step.
    auto buffer = std::make_shared<UpdateProgress::LineBuffer>();
    auto onOutput = [this, life, buffer](const std::string& chunk) {
        for (const auto& line : buffer->feed(chunk)) {
            auto e = UpdateProgress::event(line);
            if (!e || e->kind != UpdateProgress::Event::Kind::note) continue;
            onMain([this, life, text = e->text] {
                if (life.alive()) noteStartup(text);
            });
        }
    };
    const std::string name = core_.displayName();
    scripts_.runScript(
        "install.sh", {}, deploy, extraEnv, onOutput, [this, life, name](std::int32_t status, const std::string&) {
            onMain([this, life, name, status] {
                if (!life.alive()) return;
                if (status != 0) {
                    settleAfterRevive(false, name + "'s services did not start");
                    return;
                }
                advanceStartup(StartupStep::answering);
                health_.wait(kReviveAnswerChecks, nullptr, [this, life, name](bool healthy) {
                    if (!life.alive()) return;
                    settleAfterRevive(healthy, name + " started but did not answer within three minutes");
                });
            });
        });
}

void RuntimeWatch::settleAfterRevive(bool healthy, const std::optional<std::string>& failure) {
    host_.setBusy(false);
    host_.setStatus(healthy ? "Healthy" : "Not running");
    endStartup(healthy, failure ? *failure : core_.displayName() + " did not come back after the restart", false);
    if (healthy) {
        host_.verifyRecordedSurfaces();
        return;
    }
    postDownNoticeUnlessRecent();
}

void RuntimeWatch::continueAfterDockerWait(bool dockerUp) {
    if (dockerUp) {
        reviveStack(true);
        return;
    }
    host_.setBusy(false);
    host_.setStatus("Not running");
    endStartup(false, std::string("Docker did not start within two minutes"), true);
    postDownNoticeUnlessRecent();
}

// ---- Set-up resumed while the runtime is stopped ----------------------------------------------------------------

void RuntimeWatch::ensureRuntimeForSetup(std::function<void(bool)> completion) {
    auto finish = [completion](bool ok) {
        if (completion) completion(ok);
    };
    if (!core_.mcpToken() || !updates_.installedAppVersion()) {
        onMain([finish] { finish(false); });
        return;
    }
    const LifeToken::Weak life = life_.weak();
    health_.wait(1, nullptr, [this, life, finish](bool healthy) {
        if (!life.alive()) return;
        if (healthy) {
            core_.ensureFreshResidentSession([finish](bool) { finish(true); });
            return;
        }
        const std::string name = core_.displayName();
        if (!setupResumeStarting) {
            setupResumeStarting = true;
            logLine("[setup] resumed with the services stopped; starting them");
            host_.pushJevKeyState("starting", "Starting " + name + "\xE2\x80\xA6");
            if (!host_.busy()) self_.api().clearAutoReviveAttempt();
            core_.attemptAutoRevive(true);
        }
        health_.wait(kSetupResumeChecks, nullptr, [this, life, finish, name](bool up) {
            if (!life.alive()) return;
            if (setupResumeStarting) {
                setupResumeStarting = false;
                if (up)
                    host_.pushJevKeyState("started", "");
                else
                    host_.pushJevKeyState("starting", name + " did not start. Quit and open it again.");
            }
            if (up)
                core_.ensureFreshResidentSession([finish](bool) { finish(true); });
            else
                finish(false);
        });
    });
}

}  // namespace jev
