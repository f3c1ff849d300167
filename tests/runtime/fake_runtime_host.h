#pragma once
// The runtime's host for tests: the product's own host, with the steps a test watches replaced. A hook left
// empty keeps the product's step.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/jev_domo_app.h"
#include "runtime/runtime.h"
#include "wiring/app_runtime_host.h"

namespace jev::test {

class FakeRuntimeHost : public AppRuntimeHost {
public:
    using AppRuntimeHost::AppRuntimeHost;

    std::function<void(const RuntimePage&)> runtimePage;
    std::function<void()> finishedDuringChoice;
    std::function<void(const std::string& message, bool welcomeBack)> apiKeyPage;
    std::function<void()> gettingReady;
    std::function<std::optional<std::filesystem::path>()> restoreArchive;
    std::function<bool()> setupBusyLine;
    std::function<void()> deferredUpdateCheck;
    std::function<void()> nightEnded;
    std::function<void(const InstallProgress&)> progressChanged;
    std::function<void(bool force, std::optional<int> episode)> pendingUpdate;

    void showRuntimePage(const RuntimePage& page) override {
        runtimePage ? runtimePage(page) : AppRuntimeHost::showRuntimePage(page);
    }
    void installFinishedDuringChoice() override {
        finishedDuringChoice ? finishedDuringChoice() : AppRuntimeHost::installFinishedDuringChoice();
    }
    void showApiKeyPage(const std::string& message, bool welcomeBack) override {
        apiKeyPage ? apiKeyPage(message, welcomeBack) : AppRuntimeHost::showApiKeyPage(message, welcomeBack);
    }
    void pushGettingReadyState() override { gettingReady ? gettingReady() : AppRuntimeHost::pushGettingReadyState(); }
    // The wizard's install pages follow an install in the product; these tests keep the page they set.
    void showInstallingOrChoosing() override {}
    std::optional<std::filesystem::path> pendingRestoreArchive() override {
        return restoreArchive ? restoreArchive() : AppRuntimeHost::pendingRestoreArchive();
    }
    bool setupBusy() override { return setupBusyLine ? setupBusyLine() : AppRuntimeHost::setupBusy(); }
    void runDeferredUpdateCheck() override {
        deferredUpdateCheck ? deferredUpdateCheck() : AppRuntimeHost::runDeferredUpdateCheck();
    }
    void noteNightEnded() override { nightEnded ? nightEnded() : AppRuntimeHost::noteNightEnded(); }
    void installProgressChanged(const InstallProgress& progress) override {
        if (progressChanged) progressChanged(progress);
        AppRuntimeHost::installProgressChanged(progress);
    }
    void startPendingUpdateWhenIdle(bool force, std::optional<int> episode) override {
        pendingUpdate ? pendingUpdate(force, episode) : AppRuntimeHost::startPendingUpdateWhenIdle(force, episode);
    }
};

// The product's runtime on a fake host and the application's own core; `host` points at the host, which the
// runtime owns.
inline std::unique_ptr<Runtime> runtimeOnFakeHost(JevDomoApp& app, FakeRuntimeHost*& host) {
    auto owned = std::make_unique<FakeRuntimeHost>(app);
    host = owned.get();
    return makeRuntime(std::make_unique<AppRuntimeCore>(app), std::move(owned), app.scheduler());
}

}  // namespace jev::test
