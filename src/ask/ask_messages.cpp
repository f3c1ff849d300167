/*
 * Turns the JSON text the page posts into checked values, reporting malformed or missing input as
 * none or a fallback, and formats one trace line.
 */
#include "ask/ask_messages.h"

#include "app/iso_time.h"

namespace jev {

std::optional<AskMessage> askMessageFrom(const std::string& bodyJson) {
    // The false argument turns parse exceptions off: bad JSON becomes a discarded value, which
    // fails the object test.
    Json body = Json::parse(bodyJson, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    const auto type = textIfAny(body, "type");
    if (!type) return std::nullopt;
    return AskMessage{*type, std::move(body)};
}

std::optional<std::string> textIfAny(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string textOr(const Json& body, const char* key, const std::string& fallback) {
    return textIfAny(body, key).value_or(fallback);
}

std::string traceLineText(std::chrono::system_clock::time_point when, const std::string& text) {
    return iso8601(when) + " " + text + "\n";
}

}  // namespace jev
