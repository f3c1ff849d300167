// The install progress on the set-up pages that draw its stepper.
#include <chrono>

#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "updates/install_progress.h"

namespace jev {

void showInstallProgressOnPages(InstallProgress& progress, JevDomoApp& app) {
    InstallProgress* p = &progress;
    JevDomoApp* a = &app;
    // Both hooks run on the main thread, from the progress itself, which the application outlives.
    progress.refreshPage = [p, a] {
        const std::string& page = a->setup().currentSetupPage();
        if (page != "installing" && page != "updating") return;
        // The timing start is taken from the system clock at reset, so elapsed time is measured on the same one.
        a->shell().evaluateInPage(p->progressScript(std::chrono::system_clock::now()));
    };
    progress.showPart = [a](const std::string& step, std::int64_t done, std::int64_t total) {
        if (a->setup().currentSetupPage() != "updating") return;
        a->shell().evaluateInPage(UpdateProgress::partScript(step, done, total));
    };
}

}  // namespace jev
