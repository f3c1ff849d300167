#pragma once
// The set-up wizard at its least: the welcome page drawn in the set-up shell, the page for a set-up that did
// not finish, and the wizard's fields. The wizard's pages and steps grow here.
#include <memory>

#include "app/features/setup_api.h"

namespace jev {

class JevDomoApp;

class SetupWizard final : public SetupApi {
public:
    explicit SetupWizard(JevDomoApp& app) : app_(app) {}

    void installNotificationClicks() override {}
    void loadUnfinishedSetupPage() override;
    void loadJevWelcomePage() override;
    void loadCurrentSetupPage() override;
    void loadWelcomePage(const std::string& message) override;
    void loadSoulPage(const std::string& message) override;
    void loadApiKeyPage(const std::string& message, bool welcomeBack) override;
    void loadAreasPage() override;
    bool restoreUseWithDraft(const Json& state) override;
    void detectSetupEnvironment(bool, bool) override {}
    void ensureRuntimeForSetup(std::function<void(bool)> completion) override;
    void startJev() override;
    void acceptTermsAtGate() override;
    void quitAtTermsGate() override;
    void renderOnboarding(const Page& page) override;
    void loadReadyPage(bool) override {}
    void loadUpdatingPage() override {}
    void landAfterUpdate() override {}

protected:
    void setupPageChanged(const std::string&, const std::string&) override {}

private:
    JevDomoApp& app_;
};

std::unique_ptr<SetupApi> makeSetupWizard(JevDomoApp& app);

}  // namespace jev
