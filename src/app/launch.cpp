// The application object's construction, the launch sequence and the reopen rules.
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/features/ask_api.h"
#include "app/features/capture_api.h"
#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/uuid.h"
#include "platform/app_host.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/session_events.h"

namespace fs = std::filesystem;

namespace jev {
Features::Features() = default;
Features::Features(Features&&) noexcept = default;
Features& Features::operator=(Features&&) noexcept = default;
Features::~Features() = default;

JevDomoApp::JevDomoApp(Platform& platform, Scheduler& scheduler, Defaults& defaults)
    : keepAwake(*platform.idleInhibitor, *platform.powerSource),
      platform_(platform),
      scheduler_(scheduler),
      defaults_(defaults) {}

JevDomoApp::~JevDomoApp() = default;

void JevDomoApp::wire(Features features) {
    features_ = std::move(features);

    knownSurfaceIDs_ = {"codex", "claude-code", "cursor", "vscode", "gemini", "qwen",
                        "anythingllm", "codewhale", "antigravity", "opencode", "dsh"};
    for (const auto& id : features_.surfaces->registrySurfacesWithMcp()) knownSurfaceIDs_.push_back(id);

    // Initial values of the other groups that the launch and the set-up road rely on.
    SetupApi& s = *features_.setup;
    s.setAccount(seededEnv("JEV_DOMO_SEED_ACCOUNT_EMAIL"), seededEnv("JEV_DOMO_SEED_ACCOUNT_PASSWORD"));
    s.assignCurrentSetupPageQuietly("welcome");
    ModelsApi& m = *features_.models;
    std::string seededProvider = seededEnv("JEV_DOMO_SEED_PROVIDER");
    m.chooseProvider(seededProvider.empty() ? "jev" : seededProvider, seededEnv("JEV_DOMO_SEED_API_KEY"),
                     seededEnv("JEV_DOMO_SEED_BASE_URL"), seededEnv("JEV_DOMO_SEED_MODEL"));
    m.noteActiveModelProbe(uuidV4());
}

ShellApi& JevDomoApp::shell() { return *features_.shell; }
RuntimeApi& JevDomoApp::runtime() { return *features_.runtime; }
SurfacesApi& JevDomoApp::surfaces() { return *features_.surfaces; }
CaptureApi& JevDomoApp::capture() { return *features_.capture; }
SetupApi& JevDomoApp::setup() { return *features_.setup; }
ModelsApi& JevDomoApp::models() { return *features_.models; }
AskApi& JevDomoApp::ask() { return *features_.ask; }
UpdatesApi& JevDomoApp::updates() { return *features_.updates; }
ReportsApi& JevDomoApp::reports() { return *features_.reports; }
RestoreApi& JevDomoApp::restore() { return *features_.restore; }

bool JevDomoApp::rigGuardRefuses(const std::string& bundleIdentifier) {
    const std::string rig = "com.jev.domo.birthrig";
    const bool isRig = bundleIdentifier == rig || bundleIdentifier.rfind(rig + ".", 0) == 0;
    if (!isRig) return false;
    auto present = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    const char* flag = std::getenv("JEV_DOMO_BIRTH_RIG");
    const bool flagOk = flag && std::string(flag) == "1";
    return !(flagOk && present("JEV_DOMO_SUPPORT_DIR") && present("JEV_DOMO_HOME_DIR"));
}

MenuModel JevDomoApp::mainMenu() {
    MenuModel menu;
    auto item = [](std::string title, std::string action, std::string accel) {
        MenuItem i;
        i.id = action;
        i.title = std::move(title);
        i.action = std::move(action);
        i.accelerator = std::move(accel);
        return i;
    };
    MenuItem app;
    app.submenuTitle = "Jev";
    app.submenu = {item("Quit Jev", "quit", "<Ctrl>q")};
    MenuItem edit;
    edit.submenuTitle = "Edit";
    edit.submenu = {item("Cut", "cut", "<Ctrl>x"), item("Copy", "copy", "<Ctrl>c"), item("Paste", "paste", "<Ctrl>v"),
                    item("Select All", "selectAll", "<Ctrl>a")};
    MenuItem view;
    view.submenuTitle = "View";
    view.submenu = {item("Bigger Text", "zoomTextIn", "<Ctrl>plus"), item("Smaller Text", "zoomTextOut", "<Ctrl>minus"),
                    item("Actual Size", "zoomTextReset", "<Ctrl>0")};
    menu.items = {app, edit, view};
    return menu;
}

void JevDomoApp::applicationDidFinishLaunching() {
    appLaunchedAt = scheduler_.now();
    setup().installNotificationClicks();

    if (rigGuardRefuses(bundleIdentifierForTesting ? bundleIdentifierForTesting() : bundleIdentifier())) {
        logLine("[birth-rig] refusing launch without an isolated support directory and home");
        platform_.host->requestQuit(QuitReason::programmatic);
        return;
    }

    platform_.host->setMainMenu(mainMenu());
    ask().installSelectionActions();
    ask().apply(defaults_.boolValue("askAnywhereEnabled").value_or(false));
    registerForLaunchAtLoginIfPossible();
    startMirroringCarriedPreferences();
    // Each wake is noted by a task of its own on the main thread, and only while this object exists (the session
    // events may outlive it).
    platform_.sessionEvents->onWake(apiLife_.guard([this] {
        onMainWhileAlive([this] { lastWakeAt = scheduler_.now(); });
    }));

    ensureSupportFolder();
    deployDir = updates().prepareRuntime(true);
    reports().noteLocalOnlyConfiguration(envValue("JEV_LOCAL_ONLY"), envValue("JEV_HOME"));
    mcpToken = readSavedMcpToken();
    platform_.host->setAppIcon(jevAppIconImage());

    if (heldForTerms()) {
        holdForTerms();
        return;
    }
    if (mcpToken) {
        continueLaunch();
        return;
    }
    clearOnboardingIdentity();
    onboardingComplete = false;
    enterSetupMode();
    shell().showWindow();
    if (hasUnfinishedInstall()) {
        shell().setStatus("Setup unfinished");
        setup().loadUnfinishedSetupPage();
        return;
    }
    checkHealth([this](bool answered) {
        onMain([this, answered] {
            shell().setStatus(answered ? "Healthy" : "Not installed");
            setup().loadJevWelcomePage();
        });
    });
}

bool JevDomoApp::applicationShouldHandleReopen() {
    if (heldForTerms()) {
        showTermsGate();
        return true;
    }
    if (setup().session().helloOnScreen && shell().mainWindowExists()) {
        shell().showWindow();
        return true;
    }
    const std::string view = shell().lastViewToRestore(defaults_);
    if (shell().routeToWindowOwner(view)) return true;
    if (mcpToken && onboardingComplete) {
        shell().showCompactWindow(view, std::nullopt);
        return true;
    }
    if (shell().mainWindowExists() && shell().mainWebViewHasPage()) {
        shell().showWindow();
        return true;
    }
    shell().showWindow();
    shell().applyClassicChrome();
    setup().loadCurrentSetupPage();
    return true;
}

void JevDomoApp::enterSetupMode() {
    if (shell().hasStatusItem()) shell().removeStatusItem();
    if (platform_.host->activationPolicy() != ActivationPolicy::regular)
        platform_.host->setActivationPolicy(ActivationPolicy::regular);
}

bool JevDomoApp::hasUnfinishedInstall() const {
    if (!deployDir) return false;
    std::error_code ec;
    return fs::exists(*deployDir / ".env", ec);
}

std::optional<fs::path> JevDomoApp::jevAppIconImage() {
    std::vector<fs::path> candidates;
    const fs::path resources = resourcesDir();
    std::error_code ec;
    if (fs::is_directory(resources, ec)) {
        candidates.push_back(resources / "jev-app-icon.png");
        candidates.push_back(resources / "jev-app-icon.svg");
    }
    if (auto repoDeploy = updates().locateRepoDeployDir())
        candidates.push_back(repoDeploy->parent_path().parent_path() / "img" / "brand" / "jev-app-icon.svg");
    for (const auto& c : candidates) {
        if (!fs::is_regular_file(c, ec)) continue;
        if (platform_.host->canLoadImage(c)) return c;
    }
    return std::nullopt;
}

ProcessOutcome JevDomoApp::runProcessSync(const fs::path& executable, const std::vector<std::string>& arguments,
                                          double timeout) {
    return jev::runProcessSync(executable, arguments, timeout);
}

}  // namespace jev
