#pragma once
// The ask page's messages to the application, read as values, and the panel's trace line.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace jev {

using Json = nlohmann::json;

// One message posted to the "ask" handler: its type and the whole body (an object).
struct AskMessage {
    std::string type;
    Json body;
};

// None when the body is not a JSON object or has no text `type`.
std::optional<AskMessage> askMessageFrom(const std::string& bodyJson);

// A field of a message body: the text, else `fallback` (missing or of another type).
std::string textOr(const Json& body, const char* key, const std::string& fallback = {});
std::optional<std::string> textIfAny(const Json& body, const char* key);

// One line of the trace log: the time in ISO 8601 (UTC, seconds, "Z"), a space, the text and a line feed.
std::string traceLineText(std::chrono::system_clock::time_point when, const std::string& text);

}  // namespace jev
