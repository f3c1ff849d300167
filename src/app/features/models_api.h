#pragma once
// Services of the model providers and the hosted model key, with the model choice other subsystems read.
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "app/features/owned_state.h"

namespace jev {

// The model choice, owned by the models service: others read it through choice() and are told of each change
// through onChoiceChanged; they change it only through the service's methods.
struct ModelChoice {
    std::string provider = "jev";
    // The provider's key is a secret: it is never logged or shown.
    std::string providerKey;
    std::string providerBaseURL;
    std::string chosenModel;
    double modelCheckSeconds = 0;
    std::string activeModelProbeID;

    bool operator==(const ModelChoice&) const = default;
};

// For test failures and debugging: every member but the key, whose presence alone is shown.
std::ostream& operator<<(std::ostream& out, const ModelChoice& choice);

class ModelsApi {
public:
    virtual ~ModelsApi() = default;

    // ---- The model choice (main thread) ----
    const ModelChoice& choice() const { return choice_.value(); }
    using ChoiceObserver = OwnedState<ModelChoice>::Observer;
    std::size_t onChoiceChanged(ChoiceObserver fn) { return choice_.observe(std::move(fn)); }
    void removeChoiceObserver(std::size_t id) { choice_.remove(id); }

    // The provider with its key, base URL and model (the model step's answer, or the seeded one).
    void chooseProvider(const std::string& provider, const std::string& key, const std::string& baseURL,
                        const std::string& model);
    // Takes back what the state file holds (launch): the provider when it names one, the model check's
    // duration when it is positive.
    void restoreSavedValues(const std::optional<std::string>& provider, std::optional<double> modelCheckSeconds);
    // The model probe now running.
    void noteActiveModelProbe(const std::string& probeID);

    // This machine's device id (state file, else user defaults, else a new UUID stored in both).
    virtual std::string jevDeviceID() = 0;
    // Asks the runtime for the connector state and applies it (menu line, free-place check).
    virtual void refreshModelState() = 0;
    virtual void pushJevKeyState(const std::string& state, const std::string& message, const std::string& email,
                                 const std::string& reason) = 0;

protected:
    // The service's own changes of its choice.
    void changeChoice(const std::function<void(ModelChoice&)>& change) { choice_.change(change); }

private:
    OwnedState<ModelChoice> choice_;
};

}  // namespace jev
