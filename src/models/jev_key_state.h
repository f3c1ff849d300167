#pragma once
// Where a push of the hosted-key state goes, and what the page hears.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace jev {

class JevKeyWait;

namespace JevKeyState {

enum class Route {
    useWith,   // the use-with page redraws its own state, and nothing else happens
    keyState,  // window.jevKeyState hears the payload
    none,      // nothing is shown
};

// The set-up page shown now, whether the current action came from Settings, and whether a main web view exists.
Route route(const std::string& currentSetupPage, bool fromSettings, bool webViewExists);

// {state, message, email, reason, code}: the code only while a link is out (a nonce is set), else "".
nlohmann::json payload(const JevKeyWait& wait, const std::string& state, const std::string& message,
                       const std::string& email, const std::string& reason);

}  // namespace JevKeyState
}  // namespace jev
