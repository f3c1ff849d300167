/*
 * Builds a complete application for a test on a headless window system and fake services, inside
 * the test's own directories. The constructor redirects the support and home directories before it
 * creates the platform and defaults; a test may then stage deploy files and call make. Services
 * the test supplies replace the product's own during wiring.
 */
#include "support/app_fixture.h"

#include <fstream>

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
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "wiring/wire_product.h"

namespace fs = std::filesystem;

namespace jev::test {

AppFixture::AppFixture() {
    fs::create_directories(home());
    supportEnv_ = std::make_unique<ScopedEnv>("JEV_DOMO_SUPPORT_DIR", support().string());
    homeEnv_ = std::make_unique<ScopedEnv>("JEV_DOMO_HOME_DIR", home().string());
    platform = std::make_unique<Platform>(makeHeadlessGui(script), makeFakeServices());
    defaults = std::make_unique<Defaults>(root / "config" / "defaults.json");
}

AppFixture::~AppFixture() {
    // Work the application queued must not outlive it.
    pumpMainPending();
    app.reset();
}

void AppFixture::stageDeploy(const std::string& env) {
    fs::create_directories(deploy());
    // An empty text creates the directory but no .env file.
    if (!env.empty()) std::ofstream(deploy() / ".env") << env;
}

void AppFixture::writeState(const std::string& json) {
    fs::create_directories(deploy());
    std::ofstream(deploy() / ".jev-domo-state.json") << json;
}

namespace {

// Each service the test built becomes the override of its subsystem; the rest are the product's own.
template <class Api>
void takeOver(std::unique_ptr<Api>& given, Overrides::Build<Api>& slot) {
    if (!given) return;
    // The shared holder keeps the lambda copyable although the service is move-only. The service
    // can be handed over once; a second call would return an empty pointer.
    auto held = std::make_shared<std::unique_ptr<Api>>(std::move(given));
    slot = [held](JevDomoApp&) { return std::move(*held); };
}

Overrides overridesFrom(Features& f) {
    Overrides o;
    eachService([&](const char*, auto builder, auto slot) { takeOver(f.*slot, o.*builder); });
    return o;
}

}  // namespace

JevDomoApp& AppFixture::make(Features features) {
    app = std::make_unique<JevDomoApp>(*platform, scheduler, *defaults);
    wireProduct(*app, overridesFrom(features));
    return *app;
}

JevDomoApp& AppFixture::make(const std::function<void(JevDomoApp&, Features&)>& build) {
    // The application exists before the callback runs, so services can be built against it; wiring
    // follows once they are chosen.
    app = std::make_unique<JevDomoApp>(*platform, scheduler, *defaults);
    Features features;
    build(*app, features);
    wireProduct(*app, overridesFrom(features));
    return *app;
}

}  // namespace jev::test
