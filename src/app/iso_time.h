#pragma once
// Times written and read as ISO 8601 text.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace jev {

// ISO 8601 in UTC with a "Z": "2026-12-16T03:02:39Z".
std::string iso8601(std::chrono::system_clock::time_point when);
std::string iso8601Now();
// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; none when it is not such a text.
std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text);
// The same with the whole second only: a fraction after the seconds is dropped first, and a text that holds a
// point anywhere else is none.
std::optional<std::chrono::system_clock::time_point> parseIso8601WholeSecond(std::string_view text);

}  // namespace jev
