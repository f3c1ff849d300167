#pragma once
// Services of the model providers and the hosted model key, with the model fields other subsystems use.
#include <string>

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
};

}  // namespace jev
