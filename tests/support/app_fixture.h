#pragma once
// An application object over the headless platform, a manual clock and a private defaults file, with a
// temporary support folder, operator home and resources folder of its own.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/jev_domo_app.h"
#include "platform/defaults.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "platform/scheduler.h"
#include "support/temp_dir.h"

namespace jev::test {

class AppFixture {
public:
    AppFixture();
    ~AppFixture();

    TempDir root{"jevapp"};
    std::filesystem::path support() const { return root / "support"; }
    std::filesystem::path home() const { return root / "home"; }
    std::filesystem::path deploy() const { return support() / "runtime" / "deploy" / "domo"; }
    // Creates the staged deploy folder (so the launch finds one), optionally with a .env.
    void stageDeploy(const std::string& env = "");
    void writeState(const std::string& json);

    HeadlessScript script;
    std::unique_ptr<Platform> platform;
    ManualScheduler scheduler;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<JevDomoApp> app;

    // Builds the application object through the product wiring (call after setting the environment a test needs):
    // each service given in `features` replaces the product's own.
    JevDomoApp& make(Features features = Features{});
    // The same, for services that need the application object (for example makeRuntime(app)).
    JevDomoApp& make(const std::function<void(JevDomoApp&, Features&)>& build);

private:
    std::unique_ptr<ScopedEnv> supportEnv_;
    std::unique_ptr<ScopedEnv> homeEnv_;
};

}  // namespace jev::test
