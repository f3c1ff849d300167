#pragma once
// The runtime's host for tests: the product's own host, with the steps a test watches replaced. A hook left
// empty keeps the product's step.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.h"
#include "wiring/app_runtime_host.h"

namespace jev::test {

class FakeRuntimeHost : public AppRuntimeHost {
public:
    using AppRuntimeHost::AppRuntimeHost;

    std::function<void(const SetupShellPage&)> setupPage;
    std::function<void()> finishedDuringChoice;
    std::function<void(const std::string& message, bool welcomeBack)> apiKeyPage;
    std::function<void()> gettingReady;
    std::function<std::optional<std::filesystem::path>()> restoreArchive;
    std::function<bool()> setupBusyLine;
    std::function<void()> deferredUpdateCheck;
    std::function<void()> nightEnded;

    void showSetupPage(const SetupShellPage& page) override {
        setupPage ? setupPage(page) : AppRuntimeHost::showSetupPage(page);
    }
    void installFinishedDuringChoice() override {
        finishedDuringChoice ? finishedDuringChoice() : AppRuntimeHost::installFinishedDuringChoice();
    }
    void showApiKeyPage(const std::string& message, bool welcomeBack) override {
        apiKeyPage ? apiKeyPage(message, welcomeBack) : AppRuntimeHost::showApiKeyPage(message, welcomeBack);
    }
    void pushGettingReadyState() override { gettingReady ? gettingReady() : AppRuntimeHost::pushGettingReadyState(); }
    std::optional<std::filesystem::path> pendingRestoreArchive() override {
        return restoreArchive ? restoreArchive() : AppRuntimeHost::pendingRestoreArchive();
    }
    bool setupBusy() override { return setupBusyLine ? setupBusyLine() : AppRuntimeHost::setupBusy(); }
    void runDeferredUpdateCheck() override {
        deferredUpdateCheck ? deferredUpdateCheck() : AppRuntimeHost::runDeferredUpdateCheck();
    }
    void noteNightEnded() override { nightEnded ? nightEnded() : AppRuntimeHost::noteNightEnded(); }
};

// The product's runtime on a fake host; `host` points at the host, which the runtime owns.
inline std::unique_ptr<Runtime> runtimeOnFakeHost(JevDomoApp& app, FakeRuntimeHost*& host) {
    auto owned = std::make_unique<FakeRuntimeHost>(app);
    host = owned.get();
    return std::make_unique<Runtime>(app, std::move(owned));
}

}  // namespace jev::test
