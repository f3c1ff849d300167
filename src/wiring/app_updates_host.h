/*
 * Declares two adapters through which the update driver and the update wait reach the application
 * without knowing JevDomoApp themselves. Each implements an abstract host interface by way of one
 * reference to the application, and their definitions pick the service that answers.
 */
#pragma once
// The application around the update flow: the driver of the application's own updates and the runtime's wait
// for a quiet moment.
#include "updates/update_driver.h"
#include "updates/update_wait.h"

namespace jev {

// A forward declaration is enough here, as the classes hold only a reference to it.
class JevDomoApp;

class AppUpdateDriverHost final : public UpdateDriverHost {
public:
    explicit AppUpdateDriverHost(JevDomoApp& app) : app_(app) {}
    Updater& updater() override;
    Alerts& alerts() override;
    Defaults& defaults() override;
    bool onboardingComplete() override;
    std::string bundledAppVersion() override;
    bool localOnlyIsOn() override;
    std::string productSiteHost() override;
    std::string appToken() override;
    JevState jevState() override;
    bool firstDreamRunning() override;
    std::string jevName() override;
    void comeForward() override;

private:
    // Not owned: the application object must outlive this host.
    JevDomoApp& app_;
};

class AppPendingUpdateHost final : public PendingUpdateHost {
public:
    explicit AppPendingUpdateHost(JevDomoApp& app) : app_(app) {}
    bool heldForTerms() override;
    // `completion` hears the answer as a bool, so this question need not be settled when the call
    // returns.
    void memoryWorkActive(std::function<void(bool)> completion) override;
    void recordUpdateFailure(const std::string& kind, const std::string& detail) override;
    void setStatus(const std::string& text) override;
    bool runtimeWebUIInFront() override;
    void showUpdateWaitingPage(const UpdateWaitingView& view) override;
    void showStackSkewPage(const StackSkewView& view) override;
    void startJevForUpdate() override;
    void requestForceRebuild() override;
    std::string jevName() override;
    std::string bundledAppVersion() override;
    std::string domoRuntimeMode() override;
    std::string lastScriptLogTail(int lines) override;
    Scheduler& scheduler() override;

private:
    JevDomoApp& app_;
};

}  // namespace jev
