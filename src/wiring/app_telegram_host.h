/*
 * Declares the adapter through which the Telegram step reaches the session, files and windows of
 * one JevDomoApp.
 */
#pragma once
// The Telegram step's surroundings over the application object.
#include "setup/road/telegram_step.h"

namespace jev {

class JevDomoApp;

class AppTelegramHost final : public TelegramStepHost {
public:
    // The reference is not owned, so the application must outlive the step's host.
    explicit AppTelegramHost(JevDomoApp& app) : app_(app) {}

    void ensureFreshSession(std::function<void(bool)> done) override;
    Scheduler& scheduler() override;
    std::filesystem::path operatorHome() override;
    void reveal(const std::filesystem::path& file) override;
    void bringMainWindowForward() override;

private:
    JevDomoApp& app_;
};

}  // namespace jev
