// The install progress on the set-up pages that draw its stepper.
#include <chrono>

#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "updates/install_progress.h"

namespace jev {

void showInstallProgressOnPages(
    InstallProgress& progress, JevDomoApp& app, std::function<void()> pushGettingReady,
    std::function<void(const std::string& step, std::int64_t done, std::int64_t total)> gettingReadyPart) {
    InstallProgress* p = &progress;
    JevDomoApp* a = &app;
    // Both hooks run on the main thread, from the progress itself, which the application outlives.
    progress.refreshPage = [p, a, pushGettingReady = std::move(pushGettingReady)] {
        const std::string& page = a->setup().currentSetupPage();
        if (page == "getting-ready") {
            if (pushGettingReady) pushGettingReady();
            return;
        }
        if (page != "installing" && page != "updating") return;
        // The timing start is taken from the system clock at reset, so elapsed time is measured on the same one.
        a->shell().evaluateInPage(p->progressScript(std::chrono::system_clock::now()));
    };
    progress.showPart = [a, gettingReadyPart = std::move(gettingReadyPart)](const std::string& step,
                                                                            std::int64_t done, std::int64_t total) {
        if (a->setup().currentSetupPage() == "updating") {
            a->shell().evaluateInPage(UpdateProgress::partScript(step, done, total));
            return;
        }
        if (gettingReadyPart) gettingReadyPart(step, done, total);
    };
}

}  // namespace jev
