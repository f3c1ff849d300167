// Process entry: builds the platform and the application object, wires the product's services into it, then runs
// the main loop.
#include <unistd.h>

#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/memory_policy.h"
#include "app/paths.h"
#include "app/support_files.h"
#include "pages/design_tokens.h"
#include "platform/app_host.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/scheduler.h"
#include "updates/appcast_updater.h"
#include "updates/update_settings.h"
#include "wiring/wire_product.h"
#ifdef JEV_HAVE_GTK
#include "platform/gtk/gtk_gui.h"
#endif

namespace {

void printUsage() {
    std::cout << "Usage: jevdomo [--headless] [--ask-selection | --remember-selection]\n"
                 "  --headless  run without windows: every window call and page load is logged as a\n"
                 "              \"[headless] ...\" line; SIGINT quits as the operator would, SIGTERM ends\n"
                 "              the session. Set-up needs the window: on a computer where Jev Domo is not\n"
                 "              set up yet, run jevdomo without --headless first.\n"
                 "  --ask-selection, --remember-selection\n"
                 "              ask about, or keep, what is selected now (files first, else the text)\n";
}

// Said once when a headless run finds set-up waiting on its pages, which nobody can answer without a window.
constexpr const char* kHeadlessNeedsSetUp =
    "[headless] Jev Domo is not set up on this computer yet, and set-up asks its questions on pages that need a "
    "window. Run jevdomo without --headless on this computer's desktop to set it up; once it is set up, jevdomo "
    "--headless runs it without windows.";

// Logs kHeadlessNeedsSetUp the first time a set-up page comes on screen before set-up has finished.
void sayWhenSetUpNeedsTheWindow(jev::JevDomoApp& app) {
    app.setup().onSessionChanged([&app, said = false](const jev::SetupSession& session) mutable {
        if (said || session.currentSetupPage.empty() || app.supportFiles().onboardingComplete()) return;
        said = true;
        jev::logLine(kHeadlessNeedsSetUp);
    });
}

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    std::vector<std::string> links;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--headless") {
            headless = true;
        } else if (arg == "--help" || arg == "-h") {
            printUsage();
            return 0;
        } else if (arg == "--ask-selection" || arg == "--remember-selection") {
            // What is selected now, asked about or kept by the running instance (this one, once launched).
            links.push_back(arg);
        } else if (arg.rfind("jevdomo:", 0) == 0) {
            // A link handed over by the desktop: it reaches the running instance (or this one, once launched).
            links.push_back(arg);
        } else {
            std::cerr << "jevdomo: unknown argument " << arg << "\n";
            printUsage();
            return 2;
        }
    }
    jev::markMainThread();
    jev::returnLargeBuffersToTheSystem();

#ifdef JEV_HAVE_GTK
    if (!headless && !jev::gtkDisplayAvailable()) {
        std::cerr << "jevdomo: no display found; run jevdomo --headless to run without windows.\n";
        return 1;
    }
    // The fonts this computer has, which the pages' font lists name first, are read while the window gets ready,
    // off the main thread: fontconfig's first start would otherwise hold up the first page.
    if (!headless) jev::runInBackground([] { (void)jev::DesignTokens::localFontsElement(); });
#else
    if (!headless) {
        jev::logLine("[launch] this build has no windowed front end; running headless");
        headless = true;
    }
#endif

    jev::RealServicesConfig services;
    services.bundleIdentifier = jev::bundleIdentifier();
    services.executablePath = jev::executablePath();
    services.iconFolder = jev::resourcesDir() / "icons";
    // Our folders get their ownership marker before anything writes into them, so that an uninstall may remove them.
    jev::ensureFoldersBesideSupport(!headless);
    jev::Defaults defaults(jev::settingsFolder() / "defaults.json");
    services.operatorHome = jev::operatorHomeURL();
    services.defaults = &defaults;
    jev::PlatformGui gui;
#ifdef JEV_HAVE_GTK
    if (!headless) {
        jev::GtkGuiConfig windowed;
        windowed.applicationId = jev::bundleIdentifier();
        windowed.openURIs = links;
        windowed.frameStore = jev::settingsFolder() / "window-frames.json";
        windowed.iconFolder = services.iconFolder;
        gui = jev::makeGtkGui(windowed);
    }
#endif
    if (!gui.host) gui = jev::makeHeadlessGui(jev::bundleIdentifier(), links);
    auto platform = std::make_unique<jev::Platform>(std::move(gui), jev::makeRealServices(services));
    auto scheduler = jev::makeGlibScheduler();
    // The application's own updates: after an install, the clean quit, then the new program in this process's place.
    std::optional<std::filesystem::path> relaunchInto;
    {
        jev::AppcastUpdaterConfig updates;
        updates.feedURL = jev::UpdateSettings::feedURL();
        updates.publicKeyBase64 = jev::UpdateSettings::publicKeyBase64();
        const char* appImage = std::getenv("APPIMAGE");
        updates.form = jev::detectInstallForm(appImage ? std::optional<std::string>(appImage) : std::nullopt,
                                              jev::executablePath());
        jev::Platform* p = platform.get();
        updates.relaunch = [p, &relaunchInto](const std::filesystem::path& program) {
            relaunchInto = program;
            p->host->requestQuit(jev::QuitReason::programmatic);
        };
        platform->updater = std::make_unique<jev::AppcastUpdater>(std::move(updates), *scheduler, *platform->alerts);
    }
    jev::JevDomoApp app(*platform, *scheduler, defaults);
    jev::wireProduct(app);
    if (headless) sayWhenSetUpNeedsTheWindow(app);

    platform->host->onShouldTerminate([&app](jev::QuitReason r) { return app.runtime().applicationShouldTerminate(r); });

    platform->host->onReopen([&app] { app.launch().applicationShouldHandleReopen(); });
    const int status = platform->host->run([&app] { app.launch().applicationDidFinishLaunching(); });
    if (relaunchInto) {
        jev::logLine("[update] starting the new version: " + relaunchInto->string());
        argv[0] = const_cast<char*>(relaunchInto->c_str());
        ::execv(relaunchInto->c_str(), argv);
        jev::logLine(std::string("[update] the new version did not start: ") + std::strerror(errno));
    }
    return status;
}
