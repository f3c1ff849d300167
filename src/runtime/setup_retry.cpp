// Trying the first set-up's steps again after a trouble: the runtime may already answer (the trouble came after
// the install), else install.sh runs once more. Main thread; the health waits and the script hop back to it.
#include <map>

#include "app/log.h"
#include "platform/main_loop.h"
#include "runtime/install_run.h"
#include "runtime/runtime_core.h"
#include "runtime/install_host.h"
#include "runtime/script_runner.h"

namespace jev {

namespace STW = SetupTroubleWords;

namespace {
// The short count is for a runtime that may already be up; the long one applies after a script run
// that ended with status 0.
constexpr int kRetryFirstChecks = 15;
constexpr int kRetryAfterScriptChecks = 90;
}  // namespace

// Waits for health before anything else, so a runtime that already answers is completed with empty
// output and the script is not run again. The callbacks hold a bare this, so the life check on the
// main thread has to come before the work that uses the object.
void InstallRun::retryFirstSetupSteps(const std::optional<std::string>& installedVersion) {
    const LifeToken::Weak life = life_.weak();
    health_.wait(kRetryFirstChecks, nullptr, [this, life, installedVersion](bool healthy) {
        onMain([this, life, installedVersion, healthy] {
            if (!life.alive()) return;
            if (healthy) {
                completeNativeSetup("");
                return;
            }
            const auto deploy = core_.deployDir();
            if (!deploy) {
                // Without a deploy folder the script cannot be started, so the busy state is
                // cleared and the try ends here with no output to show.
                host_.setBusy(false);
                installDidNotAnswer("");
                return;
            }
            std::map<std::string, std::string> extra;
            // With no version known the key is left out of the map, not set to an empty value.
            if (installedVersion) extra["JEV_APP_VERSION"] = *installedVersion;
            scripts_.runScript("install.sh", {}, *deploy, extra, nullptr,
                               [this, life](std::int32_t status, const std::string& output) {
                                   onMain([this, life, status, output] {
                                       if (life.alive()) retriedInstallFinished(status, output);
                                   });
                               });
        });
    });
}

// Status 0 only says that the script ended well; the runtime must still answer before set-up
// counts as complete.
void InstallRun::retriedInstallFinished(std::int32_t status, const std::string& output) {
    if (status == 0) {
        const LifeToken::Weak life = life_.weak();
        health_.wait(kRetryAfterScriptChecks, nullptr, [this, life, output](bool healthy) {
            onMain([this, life, output, healthy] {
                if (!life.alive()) return;
                if (healthy) {
                    completeNativeSetup(output);
                    return;
                }
                host_.setBusy(false);
                installDidNotAnswer(output);
            });
        });
        return;
    }
    host_.setBusy(false);
    host_.setStatus("Needs attention");
    const std::string jev = core_.displayName();
    // installTrouble returns nothing for the migration and Docker markers, so those end up with
    // the noAnswer words here.
    const STW::Trouble trouble = STW::installTrouble(output, jev, false).value_or(STW::noAnswer(jev));
    loadSetupTrouble(trouble, output, "jevdomo://trouble-retry", false);
}

}  // namespace jev
