#include "support/app_fixture.h"

#include <fstream>

#include "platform/headless/headless.h"
#include "platform/main_loop.h"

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
    if (!env.empty()) std::ofstream(deploy() / ".env") << env;
}

void AppFixture::writeState(const std::string& json) {
    fs::create_directories(deploy());
    std::ofstream(deploy() / ".jev-domo-state.json") << json;
}

JevDomoApp& AppFixture::make(Features features) {
    app = std::make_unique<JevDomoApp>(*platform, scheduler, *defaults);
    app->wire(std::move(features));
    return *app;
}

JevDomoApp& AppFixture::make(const std::function<void(JevDomoApp&, Features&)>& build) {
    app = std::make_unique<JevDomoApp>(*platform, scheduler, *defaults);
    Features features;
    build(*app, features);
    app->wire(std::move(features));
    return *app;
}

}  // namespace jev::test
