#include "shell/script_bridge.h"

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "platform/log.h"

namespace jev {

std::string ScriptBridge::apiPort() const { return app_.envValue("JEV_DOMO_API_PORT").value_or("8111"); }

void ScriptBridge::receive(const ScriptMessage& message) {
    if (message.handler != kHandlerName) return;
    if (!frameIsTrusted(message, apiPort())) {
        logLine(untrustedFrameLine(message));
        return;
    }
    // A malformed body, or one without a text action, is dropped without a word.
    const Json body = Json::parse(message.bodyJson, nullptr, false);
    if (!body.is_object()) return;
    auto action = body.find("action");
    if (action == body.end() || !action->is_string()) return;
    const std::string name = action->get<std::string>();
    routes_.dispatch(PageCall{name, body, message});
}

void ScriptBridge::answer(std::string_view function, const Json& argument) {
    answerWithExpression(function, jsonForScript(argument));
}

void ScriptBridge::answerWithExpression(std::string_view function, const std::string& expression) {
    const std::string fn = "window." + std::string(function);
    app_.shell().evaluateInPage(fn + " && " + fn + "(" + expression + ");");
}

}  // namespace jev
