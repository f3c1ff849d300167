// Process entry: builds the platform, the application object and its subsystems, then runs the main loop.
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/paths.h"
#include "platform/app_host.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/scheduler.h"
#include "setup/setup_wizard.h"
#include "shell/shell.h"

namespace {

void printUsage() {
    std::cout << "Usage: jevdomo [--headless]\n"
                 "  --headless  run without windows: every window call and page load is logged as a\n"
                 "              \"[headless] ...\" line; SIGINT quits as the operator would, SIGTERM ends\n"
                 "              the session.\n";
}

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--headless") {
            headless = true;
        } else if (arg == "--help" || arg == "-h") {
            printUsage();
            return 0;
        } else if (arg.rfind("jevdomo:", 0) == 0) {
            // A link handed over by the desktop; routed once the link router exists.
        } else {
            std::cerr << "jevdomo: unknown argument " << arg << "\n";
            printUsage();
            return 2;
        }
    }
    jev::markMainThread();

    if (!headless) {
        // The windowed front end arrives with the window work; until then the application runs headless.
        jev::logLine("[launch] no windowed front end in this build yet; running headless");
        headless = true;
    }

    jev::RealServicesConfig services;
    services.bundleIdentifier = jev::bundleIdentifier();
    services.executablePath = jev::executablePath();
    auto platform = std::make_unique<jev::Platform>(jev::makeHeadlessGui(), jev::makeRealServices(services));
    auto scheduler = jev::makeGlibScheduler();
    jev::Defaults defaults(jev::userConfigHome() / "Jev Domo" / "defaults.json");
    jev::JevDomoApp app(*platform, *scheduler, defaults);
    jev::Features features;
    features.shell = jev::makeShell(app);
    features.setup = jev::makeSetupWizard(app);
    app.wire(std::move(features));

    // Until the quit path exists, every terminate request is answered at once.
    platform->host->onShouldTerminate([](jev::QuitReason) { return jev::TerminateReply::now; });

    platform->host->onReopen([&app] { app.applicationShouldHandleReopen(); });
    return platform->host->run([&app] { app.applicationDidFinishLaunching(); });
}
