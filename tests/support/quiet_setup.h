/*
 * Overrides methods of SetupApi with bodies that do nothing, so that a test's own class has to
 * write only the few it is interested in.
 */
#pragma once
// A set-up service that does nothing: tests derive from it and override only what they watch.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/features/setup_api.h"

namespace jev::test {

class QuietSetup : public SetupApi {
public:
    void installNotificationClicks() override {}
    void loadUnfinishedSetupPage() override {}
    void loadJevWelcomePage() override {}
    void loadCurrentSetupPage() override {}
    void loadSoulPage(const std::string&) override {}
    void loadApiKeyPage(const std::string&, bool) override {}
    void loadAreasPage() override {}
    void loadWelcomePage(const std::string&) override {}
    // Answers false whatever draft it is given.
    bool restoreUseWithDraft(const Json&) override { return false; }
    void detectSetupEnvironment(bool, bool) override {}
    // The callback is dropped without being called, so a test whose code goes on only from that
    // callback has to override this and call it.
    void ensureRuntimeForSetup(std::function<void(bool)>) override {}
    void startJev() override {}
    void acceptTermsAtGate() override {}
    void quitAtTermsGate() override {}
    void renderOnboarding(const Json&) override {}
    void loadReadyPage(bool) override {}
    void loadUpdatingPage() override {}
    void landAfterUpdate() override {}

protected:
    void setupPageChanged(const std::string&, const std::string&) override {}
};

}  // namespace jev::test
