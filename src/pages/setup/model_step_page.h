#pragma once
// The model step ("api-key"): the providers to choose from with the chosen one selected, the hosted model's part,
// the price note, and the script's submit address, first-reading phrase and local model host.
#include <string>

#include "app/features/models_api.h"
#include "app/features/page_models.h"

namespace jev::Pages {

struct ModelStepView {
    std::string jev;
    bool welcomeBack = false;
    std::string message;      // "" for none
    std::string provider;     // the chosen provider's id
    std::string modelChoice;  // the choice panel it opens on
    std::string providerBaseURL;
    std::string providerKey;  // the operator's own entry, back in its field after a refusal
    bool installs = false;    // leaving the step installs the runtime (a restore without one)
    bool recoveryMode = false;
    HostedModelView hosted;
    std::string firstLightPhrase;
    std::string localModelHost;
    bool operator==(const ModelStepView&) const = default;
};

SetupShellPage modelStepPage(const ModelStepView& view);

// `escapedName` is already HTML-escaped.
std::string modelStepLead(const std::string& escapedName, bool welcomeBack);

}  // namespace jev::Pages
