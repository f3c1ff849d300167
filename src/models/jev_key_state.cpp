/*
 * Chooses where a change of the hosted-key state is shown and builds the JSON object the page gets
 * for it.
 */
#include "models/jev_key_state.h"

#include <nlohmann/json.hpp>

#include "app/features/models_api.h"

namespace jev::JevKeyState {

// The use-with page is tested first, so it wins over fromSettings and needs no web view; "api-key"
// without a web view gives none.
Route route(const std::string& currentSetupPage, bool fromSettings, bool webViewExists) {
    if (currentSetupPage == "use-with") return Route::useWith;
    if ((currentSetupPage == "api-key" || fromSettings) && webViewExists) return Route::keyState;
    return Route::none;
}

nlohmann::json payload(const JevKeyWait& wait, const std::string& state, const std::string& message,
                       const std::string& email, const std::string& reason) {
    return nlohmann::json{{"state", state},
                          {"message", message},
                          {"email", email},
                          {"reason", reason},
                          {"code", wait.nonce ? wait.code : std::string()}};
}

}  // namespace jev::JevKeyState
