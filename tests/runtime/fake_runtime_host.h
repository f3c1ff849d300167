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

    // The update hand-over's steps a test watches go to the hooks above.
    UpdateHandOver& updateHandOver() override { return fakeHandOver_; }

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
    void noteNightEnded() override { nightEnded ? nightEnded() : AppRuntimeHost::noteNightEnded(); }
    void installProgressChanged(const InstallProgress& progress) override {
        if (progressChanged) progressChanged(progress);
        AppRuntimeHost::installProgressChanged(progress);
    }

private:
    class FakeHandOver final : public UpdatesHandOver {
    public:
        FakeHandOver(FakeRuntimeHost& fake, UpdateHandOverHost& host) : UpdatesHandOver(host), fake_(fake) {}
        void runDeferredUpdateCheck() override {
            fake_.deferredUpdateCheck ? fake_.deferredUpdateCheck() : UpdatesHandOver::runDeferredUpdateCheck();
        }
        void startPendingUpdateWhenIdle(bool force, std::optional<int> episode) override {
            fake_.pendingUpdate ? fake_.pendingUpdate(force, episode)
                                : UpdatesHandOver::startPendingUpdateWhenIdle(force, episode);
        }

    private:
        FakeRuntimeHost& fake_;
    };
    FakeHandOver fakeHandOver_{*this, *this};
};

// The product's runtime on a fake host and the application's own core; `host` points at the host, which the
// runtime owns.
inline std::unique_ptr<Runtime> runtimeOnFakeHost(JevDomoApp& app, FakeRuntimeHost*& host) {
    auto owned = std::make_unique<FakeRuntimeHost>(app);
    host = owned.get();
    return makeRuntime(std::make_unique<AppRuntimeCore>(app), std::move(owned), app.scheduler());
}

}  // namespace jev::test
