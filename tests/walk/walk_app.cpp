/*
 * Gives a set-up walk its own world on disk and in the environment, and runs the product in
 * process inside it. WalkWorld picks ports, makes folders and sets variables, so it has to exist
 * before a WalkApp, which reads its settings through the app's own path functions. WalkApp then
 * wires the product as main() does, runs a test body on the main loop and saves numbered pictures.
 * When the world goes, any runtime still named by a pid file is stopped.
 */
#include "walk_app.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/files.h"
#include "app/launch.h"
#include "app/paths.h"
#include "app/features/runtime_api.h"
#include "platform/app_host.h"
#include "platform/gtk/gtk_gui.h"
#include "platform/main_loop.h"
#include "support/loopback_port.h"
#include "wiring/wire_product.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace jev::test {

WalkWorld::WalkWorld() {
    apiPort = unusedLoopbackPort();
    // The first port is only picked, not held open here, so a second pick could return the same
    // number; the loop repeats until the two differ.
    do mcpPort = unusedLoopbackPort();
    while (mcpPort == apiPort);
    fs::create_directories(home());
    fs::create_directories(dir / "tools");
    // The ports must be chosen before this, because environment() writes them into the values.
    for (const auto& [name, value] : environment()) env_.push_back(std::make_unique<ScopedEnv>(name, value));
    // Names a set-up of another run could leave behind: the walk makes its own account.
    env_.push_back(std::make_unique<ScopedEnv>("JEV_ADMIN_EMAIL", std::nullopt));
    env_.push_back(std::make_unique<ScopedEnv>("JEV_ADMIN_PASSWORD", std::nullopt));
}

// The body runs before the members are destroyed, so the folder path is still there for finding
// the pid files.
WalkWorld::~WalkWorld() { stopRuntime(); }

// One list serves both this process, through the constructor, and a relaunched program that is
// handed it, so the two agree on folders and ports.
std::vector<std::pair<std::string, std::string>> WalkWorld::environment() const {
    return {{"JEV_DOMO_SUPPORT_DIR", support().string()},
            {"JEV_DOMO_HOME_DIR", home().string()},
            {"HOME", home().string()},
            {"XDG_CONFIG_HOME", config().string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)},
            {"JEV_DOMO_API_PORT", std::to_string(apiPort)},
            {"JEV_DOMO_MCP_PORT", std::to_string(mcpPort)},
            {"JEV_DOMO_SETUP_PREFLIGHT", "0"},
            // The tools' programs this computer may have are not the walk's: its tool folder is empty.
            {"JEV_DOMO_TOOL_PATH", (dir / "tools").string()}};
}

void WalkWorld::stopRuntime() {
    const fs::path run = support() / "native" / "run";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(run, ec)) {
        if (entry.path().extension() != ".pid") continue;
        // A missing or unreadable number becomes 0 and is skipped below; kill() with 0 or -1 would
        // signal a whole group of processes instead of one.
        const pid_t pid = static_cast<pid_t>(std::atoi(readFile(entry.path()).value_or("0").c_str()));
        // Signal 0 delivers nothing and only asks whether the process can be signalled, so a stale
        // pid file is passed over.
        if (pid <= 1 || ::kill(pid, 0) != 0) continue;
        ::kill(pid, SIGTERM);
        // Each process gets up to ten seconds to end by itself, looked at every 20 ms, before it
        // is killed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) ::usleep(20000);
        if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    }
}

fs::path walkOutputDir(const std::string& name) {
    // The environment variable wins over the path built in under the same name; an empty value
    // counts as unset.
    const char* build = std::getenv("JEV_TEST_BUILD_DIR");
    fs::path dir = fs::path(build && *build ? build : JEV_TEST_BUILD_DIR) / "test-output" / name;
    fs::create_directories(dir);
    return dir;
}

RealServicesConfig productServices(Defaults& defaults) {
    RealServicesConfig services;
    services.bundleIdentifier = bundleIdentifier();
    services.executablePath = fs::path(JEV_TEST_BIN_DIR) / "jevdomo";
    services.iconFolder = resourcesDir() / "icons";
    services.operatorHome = operatorHomeURL();
    // Only the address is kept, so the Defaults must outlive whatever uses this configuration.
    services.defaults = &defaults;
    return services;
}

bool waitMain(const std::function<bool()>& pred, std::chrono::milliseconds limit) { return pumpMainUntil(pred, limit); }

// As main() builds the program, with an application id of the test's own so that a relaunched program (with the
// product's id) is an instance of its own.
WalkApp::WalkApp(const WalkWorld& world)
    : page([this]() -> WebView* { return shell ? shell->webView() : nullptr; }) {
    static int count = 0;
    defaults = std::make_unique<Defaults>(userConfigHome() / "Jev Domo" / "defaults.json");
    const RealServicesConfig services = productServices(*defaults);
    GtkGuiConfig windowed;
    // The process id and the counter keep ids apart: the second WalkApp in process 4242 ends in
    // ".walk.p4242n2".
    windowed.applicationId = bundleIdentifier() + ".walk.p" + std::to_string(getpid()) + "n" + std::to_string(++count);
    windowed.frameStore = userConfigHome() / "Jev Domo" / "window-frames.json";
    windowed.iconFolder = services.iconFolder;
    platform = std::make_unique<Platform>(makeGtkGui(windowed), makeRealServices(services));
    scheduler = makeGlibScheduler();
    app = std::make_unique<JevDomoApp>(*platform, *scheduler, *defaults);
    wireProduct(*app);
    // Null if the app's shell is of another type, which is why the page's lambda and picture()
    // test it first.
    shell = dynamic_cast<Shell*>(&app->shell());
    JevDomoApp* a = app.get();
    platform->host->onShouldTerminate([a](QuitReason r) { return a->runtime().applicationShouldTerminate(r); });
    platform->host->onReopen([a] { a->launch().applicationShouldHandleReopen(); });
    setPictureFolder(walkOutputDir("setup-walk"));
    (void)world;
}

void WalkApp::setPictureFolder(fs::path folder) {
    // The pictures of an earlier run go: the folder shows this walk's steps only.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".png") fs::remove(entry.path(), ec);
    pictureFolder_ = std::move(folder);
}

// Work already queued runs while the app still exists; the app then goes before the platform it
// holds a reference to.
WalkApp::~WalkApp() {
    pumpMainPending();
    app.reset();
    platform.reset();
}

// The body runs inside the host's loop once launching is done. A failed ASSERT in it only returns
// from the body, so quit(0) still follows: a zero status does not mean the steps passed.
int WalkApp::run(const std::function<void()>& body) {
    return platform->host->run([&] {
        app->launch().applicationDidFinishLaunching();
        body();
        platform->host->quit(0);
    });
}

void WalkApp::picture(const std::string& name) {
    // The page's entrance (a fade and rise) has ended once no animation with an end runs any more; endless
    // ones (the breathing glyph, the sky) never end and do not count.
    page.waitFor("document.getAnimations().filter(function (a) { return a.playState === 'running' && "
                 "isFinite(a.effect.getComputedTiming().endTime); }).length === 0",
                 std::chrono::seconds(5));
    // The predicate is never true, so this turns the main loop for the whole 150 ms.
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(150));
    char number[8];
    // With four pictures kept, the next file starts with "05-".
    std::snprintf(number, sizeof number, "%02zu-", pictures_.size() + 1);
    const fs::path png = pictureFolder_ / (number + name + ".png");
    std::error_code ec;
    fs::remove(png, ec);
    WebView* view = shell ? shell->webView() : nullptr;
    if (!view) return;
    // Empty means no answer yet, which the wait below can tell apart from a snapshot that answered
    // false.
    std::optional<bool> written;
    gtkSnapshotPNG(*view, png, [&](bool ok) { written = ok; });
    pumpMainUntil([&] { return written.has_value(); }, std::chrono::seconds(10));
    // A picture that failed is not counted, so the next one takes its number.
    if (written.value_or(false)) pictures_.push_back(png);
}

}  // namespace jev::test
