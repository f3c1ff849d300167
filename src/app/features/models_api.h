#pragma once
// Services of the model providers and the hosted model key, with the model fields other subsystems use.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/provider_policy.h"

namespace jev {

class ModelsApi {
public:
    virtual ~ModelsApi() = default;

    std::string provider = "jev";
    std::string providerKey;
    std::string providerBaseURL;
    std::string chosenModel;
    double modelCheckSeconds = 0;
    std::string activeModelProbeID;

    // This machine's device id (state file, else user defaults, else a new UUID stored in both).
    virtual std::string jevDeviceID() = 0;
    // Asks the runtime for the connector state and applies it (menu line, free-place check).
    virtual void refreshModelState() = 0;
    virtual void pushJevKeyState(const std::string& state, const std::string& message, const std::string& email,
                                 const std::string& reason) = 0;

    // ---- The model step of set-up and the model card, as pages reach them. Each operation answers the page
    // itself; the defaults do nothing until the model work replaces them. ----
    // The models the provider listed for the step, whether its key passed a check, the last model check that
    // passed, and whether the step repairs a model that failed after set-up.
    std::vector<std::string> availableModels;
    bool providerKeyVerified = false;
    std::optional<ModelProbeIdentity> verifiedModelProbe;
    bool modelRecoveryMode = false;
    virtual void discoverOnboardingModels(const std::string& provider, const std::string& key,
                                          const std::string& baseUrl) {
        (void)provider, (void)key, (void)baseUrl;
    }
    virtual void priceImportForModelStep() {}
    virtual void restartOllamaAndReprobe() {}
    virtual void findLocalModelServers() {}
    virtual void probeModelHealth(const std::string& provider, const std::string& key, const std::string& baseUrl,
                                  const std::string& model) {
        (void)provider, (void)key, (void)baseUrl, (void)model;
    }
    // The three ways of finishing the model step.
    virtual void applyModelRecovery() {}
    virtual void modelStepSubmitted() {}
    virtual void verifyKeyThenProceed(const std::string& provider, const std::string& key, const std::string& baseUrl,
                                      const std::string& model) {
        (void)provider, (void)key, (void)baseUrl, (void)model;
    }
    // Snoozes the model card for three days.
    virtual void modelCardDismissed() {}
    // The hosted-model key's page messages; the bridge offers it every name nobody else handled.
    virtual void handleJevKeyBridge(const std::string& action, const nlohmann::json& body) { (void)action, (void)body; }
};

}  // namespace jev
