/*
 * Builds the whole application for a benchmark process inside a scratch folder under /tmp and
 * takes it down again: environment first, then platform, scheduler and defaults, then the
 * application that refers to all three.
 */
#include "bench_app.h"

#include <unistd.h>

#include <cstdlib>

#include "wiring/wire_product.h"

namespace fs = std::filesystem;

namespace jev::bench {

BenchApp::BenchApp(GtkGuiConfig config) {
    char scratch[] = "/tmp/jev-bench.XXXXXX";
    if (mkdtemp(scratch)) scratch_ = scratch;
    fs::create_directories(scratch_ / "home");
    setenv("JEV_DOMO_SUPPORT_DIR", (scratch_ / "support").c_str(), 1);
    setenv("JEV_DOMO_HOME_DIR", (scratch_ / "home").c_str(), 1);
    // With pid 4321 the id ends in p4321; the letter matters because no part of a GApplication id
    // may begin with a digit.
    config.applicationId = "com.jev.domo.bench.p" + std::to_string(getpid());
    RealServicesConfig services;
    services.bundleIdentifier = config.applicationId;
    platform = std::make_unique<Platform>(makeGtkGui(config), makeRealServices(services));
    scheduler = makeGlibScheduler();
    defaults = std::make_unique<Defaults>(scratch_ / "config" / "defaults.json");
    app = std::make_unique<JevDomoApp>(*platform, *scheduler, *defaults);
    wireProduct(*app);
    shell = &dynamic_cast<Shell&>(app->shell());
}

BenchApp::~BenchApp() {
    // The application goes before the platform it refers to, and the folder last, once neither can
    // use it.
    app.reset();
    platform.reset();
    std::error_code ignored;
    if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
}

}  // namespace jev::bench
