// The model choice: the one place it changes and tells its observers.
#include "app/features/models_api.h"

#include <ostream>

namespace jev {

void ModelsApi::chooseProvider(const std::string& provider, const std::string& key, const std::string& baseURL,
                               const std::string& model) {
    changeChoice([&](ModelChoice& c) {
        c.provider = provider;
        c.providerKey = key;
        c.providerBaseURL = baseURL;
        c.chosenModel = model;
    });
}

void ModelsApi::restoreSavedValues(const std::optional<std::string>& provider,
                                   std::optional<double> modelCheckSeconds) {
    changeChoice([&](ModelChoice& c) {
        if (provider) c.provider = *provider;
        if (modelCheckSeconds && *modelCheckSeconds > 0) c.modelCheckSeconds = *modelCheckSeconds;
    });
}

void ModelsApi::noteActiveModelProbe(const std::string& probeID) {
    changeChoice([&](ModelChoice& c) { c.activeModelProbeID = probeID; });
}

void ModelsApi::noteAvailableModels(std::vector<std::string> models) {
    changeChoice([&](ModelChoice& c) { c.availableModels = std::move(models); });
}

void ModelsApi::startModelListing(const std::string& probeID) {
    changeChoice([&](ModelChoice& c) {
        c.providerKeyVerified = false;
        c.verifiedModelProbe.reset();
        c.activeModelProbeID = probeID;
    });
}

std::ostream& operator<<(std::ostream& out, const ModelChoice& c) {
    return out << "ModelChoice{provider=\"" << c.provider << "\" providerKey="
               << (c.providerKey.empty() ? "empty" : "set") << " providerBaseURL=\"" << c.providerBaseURL
               << "\" chosenModel=\"" << c.chosenModel << "\" modelCheckSeconds=" << c.modelCheckSeconds
               << " activeModelProbeID=\"" << c.activeModelProbeID << "\" availableModels="
               << c.availableModels.size() << " providerKeyVerified=" << c.providerKeyVerified
               << " verifiedModelProbe=" << (c.verifiedModelProbe ? "set" : "none")
               << " modelRecoveryMode=" << c.modelRecoveryMode << "}";
}

}  // namespace jev
